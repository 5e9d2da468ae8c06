// Page messages as JavaScript values, held to the bounds before WebKit's writer makes text of them.
#include "shell/message_bounds.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "shell/gobject_ptr.hpp"

namespace moravel_qc {
namespace {

TEST(MessageBounds, WideValuesAreRefusedBeforeTheyAreWritten) {
  // Kept to the end of the process, as the window keeps its page's: JavaScriptCore's teardown
  // of a virtual machine releases a shared pointer that the sanitized build's own copy of the
  // standard library cannot type, and stops the run.
  static JSCContext* const context = jsc_context_new();
  const std::string keys = "(n) => { const o = {}; for (let i = 0; i < n; i++) o['k' + i] = i; return o; }";
  const struct {
    const char* script;
    std::optional<MessageExcess> excess;
    bool at_once;  // answered at once, where writing the value took seconds
  } cases[] = {
      {"({kind: 'invoke', command: 'save_review', args: {markdown: new Uint8Array(1 << 20)}})", MessageExcess::Width,
       true},
      {"({kind: 'listen', event: 'x', extra: new Array(1e9)})", MessageExcess::Width, true},
      {"({kind: 'x', a: new Array(1001).fill(0)})", MessageExcess::Width, true},
      {"({kind: 'x', extra: (KEYS)(80000)})", MessageExcess::Width, false},
      {"({kind: 'x', extra: Array.from({length: 10}, () => (KEYS)(1000))})", MessageExcess::Members, false},
      {"({kind: 'invoke', command: 'save_review', args: {markdown: 'x'.repeat(16 * 1024 * 1024 + 1)}})",
       MessageExcess::Size, true},
      // Within the bounds: the page's own messages, and depth, which the text's reader refuses.
      {"({kind: 'invoke', command: 'scan_movie', args: {method: 'automatic', progress: {__channel: 1}}})", std::nullopt,
       true},
      {"({kind: 'x', a: new Uint8Array(1000), b: new Array(1000).fill(0)})", std::nullopt, true},
      {"(() => { let v = 'x'; for (let i = 0; i < 20000; i++) v = [v]; return {kind: 'x', args: {markdown: v}}; })()",
       std::nullopt, true},
  };
  // The first check in a context compiles it.
  GObjectPtr<JSCValue> first(jsc_context_evaluate(context, "({kind: 'appVersion'})", -1));
  EXPECT_EQ(excess_of(first.get()), std::nullopt);
  for (const auto& c : cases) {
    std::string script = c.script;
    if (const auto at = script.find("KEYS"); at != std::string::npos) script.replace(at, 4, keys);
    SCOPED_TRACE(script);
    GObjectPtr<JSCValue> message(jsc_context_evaluate(context, script.c_str(), -1));
    ASSERT_TRUE(jsc_value_is_object(message.get()));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(excess_of(message.get()), c.excess);
    const auto took = std::chrono::steady_clock::now() - started;
    if (c.at_once) {
      EXPECT_LT(took, std::chrono::milliseconds(50));  // room for a collection on a loaded machine
    }
  }
}

}  // namespace
}  // namespace moravel_qc
