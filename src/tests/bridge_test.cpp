/*
 * Exercises the page bridge and its helpers: channel rewriting and the channel table, the JSON
 * pushes sent to the page, dropped paths, and a PageBridge fed through a Dispatcher built with
 * three fake long commands. BridgeTest::call turns the bridge's asynchronous answer into a
 * blocking Reply. The page-message tests check how read_page_message repairs bad text and refuses
 * messages that are too deep, wide or large before walking them. Whatever it accepts, it must read
 * exactly as nlohmann's reader does.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "bridge/channels.hpp"
#include "bridge/dropped_paths.hpp"
#include "bridge/page_bridge.hpp"
#include "bridge/page_message.hpp"
#include "bridge/pushes.hpp"
#include "fake_shell.hpp"

namespace moravel_qc {
namespace {

using qc_engine::Json;

// Only an object whose sole member is __channel holding a non-negative integer is rewritten,
// through the function given: 3 becomes channel 103 with the test's n + 100. A negative number, a
// text, an extra member or the plain channel key stay as they were, at any depth.
TEST(PageChannels, OnlyTheExactChannelFormIsRewrittenWhereverItSits) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {R"({"progress":{"__channel":3}})", R"({"progress":{"channel":103}})"},
      {R"({"a":[{"__channel":0},{"b":{"__channel":5}}]})", R"({"a":[{"channel":100},{"b":{"channel":105}}]})"},
      {R"({"progress":{"__channel":-1}})", R"({"progress":{"__channel":-1}})"},
      {R"({"progress":{"__channel":"3"}})", R"({"progress":{"__channel":"3"}})"},
      {R"({"progress":{"__channel":3,"extra":1}})", R"({"progress":{"__channel":3,"extra":1}})"},
      {R"({"progress":{"channel":3}})", R"({"progress":{"channel":3}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    Json args = Json::parse(c.in);
    rewrite_channels(args, [](uint64_t n) { return n + 100; });
    EXPECT_EQ(args, Json::parse(c.out));
  }
}

// Identities are tied to the load they were opened in. Page channel 1 opened in load 1 and again
// in load 2 gets two identities. Once asked under load 2, the identity from load 1 answers
// nothing, not even under its own load. end_loads_before(3) forgets those of load 2.
TEST(PageChannels, IdentitiesOutliveNoPageLoad) {
  ChannelTable table;
  const uint64_t old_load = table.open(1, 1);
  const uint64_t new_load = table.open(2, 1);
  EXPECT_NE(old_load, new_load);  // the same page number in two loads
  EXPECT_EQ(table.page_channel(new_load, 2), 1u);
  EXPECT_EQ(table.page_channel(old_load, 2), std::nullopt);
  EXPECT_EQ(table.page_channel(old_load, 1), std::nullopt);  // dropped once seen ended
  table.end_loads_before(3);
  EXPECT_EQ(table.page_channel(new_load, 3), std::nullopt);
}

// The Over and Leave pushes carry no paths, and a byte in a dropped path that is not UTF-8 reaches
// the page as the replacement character.
TEST(Pushes, JsonFormsThePageReads) {
  EXPECT_EQ(channel_push(4, 2, R"({"frames":1})"), R"({"kind":"channel","id":4,"index":2,"message":{"frames":1}})");
  EXPECT_EQ(event_push("qc-check-for-updates"), R"({"kind":"event","event":"qc-check-for-updates","payload":null})");
  EXPECT_EQ(drag_drop_push(DragKind::Enter, {"/a.mov"}),
            R"({"kind":"dragDrop","event":{"type":"enter","paths":["/a.mov"]}})");
  EXPECT_EQ(drag_drop_push(DragKind::Over, {"/a.mov"}), R"({"kind":"dragDrop","event":{"type":"over"}})");
  EXPECT_EQ(drag_drop_push(DragKind::Drop, {"/a\xff.mov"}),
            "{\"kind\":\"dragDrop\",\"event\":{\"type\":\"drop\",\"paths\":[\"/a\xEF\xBF\xBD.mov\"]}}");
  EXPECT_EQ(drag_drop_push(DragKind::Leave, {}), R"({"kind":"dragDrop","event":{"type":"leave"}})");
}

// remember returns the text the page will see for each path and keeps the mapping. resolve turns
// that text back into the original bytes and passes any text it never handed out through
// unchanged.
TEST(DroppedPathsTest, PageTextMapsBackToTheDroppedBytes) {
  DroppedPaths dropped;
  const std::string raw = "/films/caf\xe9.mov";  // Latin-1, not UTF-8
  const auto texts = dropped.remember({raw, "/films/plain.mov"});
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], "/films/caf\xEF\xBF\xBD.mov");
  EXPECT_EQ(dropped.resolve(texts[0]), raw);
  EXPECT_EQ(dropped.resolve("/films/plain.mov"), "/films/plain.mov");
  EXPECT_EQ(dropped.resolve("/elsewhere.mov"), "/elsewhere.mov");
}

class BridgeTest : public ::testing::Test {
 protected:
  // Each fake command records what reached it. The scan also binds scan_cancel to its progress
  // channel and sends one progress message before replying.
  BridgeTest() {
    LongCommands commands;
    commands.set([this](OpenMovieArgs args) {
      opened_path = args.dropped_path;
      return Reply::none();
    });
    commands.set([this](ScanMovieArgs args) {
      scan_channel = args.progress->id();
      args.progress->bind_cancel(scan_cancel);
      args.progress->send(Json(1));
      return Reply::of("scanned");
    });
    commands.set([this](SaveReviewArgs args) {
      saved_markdown = args.markdown;
      return Reply::of(true);
    });
    dispatcher = std::make_unique<Dispatcher>(shared, shell, pool, std::move(commands));
    // The hooks give the version the page is told and the one origin answered. The others are left
    // empty; the sixth is the storage check that one test replaces.
    bridge = std::make_unique<PageBridge>(*dispatcher, channels, dropped, updater,
                                          BridgeHooks{"0.4.0", "moravel-qc://app", nullptr, nullptr, nullptr, nullptr});
  }

  Reply call(const Json& message, const Caller& caller = {"main", "moravel-qc://app/index.html"}) {
    std::promise<Reply> answer;
    auto future = answer.get_future();
    // A std::promise cannot be copied, so it is shared through a pointer that the reply callback
    // can carry. future.get then blocks until the bridge answers, from whichever thread that is.
    auto shared_answer = std::make_shared<std::promise<Reply>>(std::move(answer));
    bridge->handle(message, caller, [shared_answer](Reply r) { shared_answer->set_value(std::move(r)); });
    return future.get();
  }

  SharedSession shared;
  test::FakeShell shell;
  WorkerPool pool{2};
  ChannelTable channels;
  DroppedPaths dropped;
  Updater updater;
  std::unique_ptr<Dispatcher> dispatcher;
  std::unique_ptr<PageBridge> bridge;
  std::optional<std::string> opened_path;
  std::optional<std::string> saved_markdown;
  uint64_t scan_channel = 0;
  CancelFlag scan_cancel = make_cancel_flag();
};

TEST_F(BridgeTest, RefusesEveryCallFromAnotherWindowOrOrigin) {
  const Caller strangers[] = {
      {"other", "moravel-qc://app/index.html"},
      {"main", "https://example.com/index.html"},
      {"main", "moravel-qc://evil/index.html"},
      {"main", "about:blank"},
  };
  const char* kinds[] = {"invoke",        "appVersion",   "listen",         "unlisten", "restart",
                         "resourceClose", "updaterCheck", "updaterInstall", "mediaUrl"};
  for (const auto& caller : strangers) {
    for (const char* kind : kinds) {
      SCOPED_TRACE(caller.window_label + " " + caller.page_uri + " " + kind);
      const Reply reply = call({{"kind", kind}, {"command", "update_channel_ready"}, {"event", "x"}}, caller);
      ASSERT_TRUE(reply.is_error);
      EXPECT_NE(reply.error.find("answers only its own page"), std::string::npos) << reply.error;
    }
  }
  EXPECT_EQ(call({{"kind", "appVersion"}}, {"main", "MORAVEL-QC://app/x"}).value, "0.4.0");  // scheme case
}

TEST_F(BridgeTest, AnswersTheShellFunctions) {
  const struct {
    Json message;
    bool is_error;
    Json value;
    std::string error;
  } cases[] = {
      {{{"kind", "appVersion"}}, false, "0.4.0", ""},
      {{{"kind", "listen"}, {"event", "qc-check-for-updates"}}, false, nullptr, ""},
      {{{"kind", "invoke"}, {"command", "update_channel_ready"}}, false, false, ""},
      {{{"kind", "invoke"}, {"command", "nope"}}, true, nullptr, "command nope not found"},
      {{{"kind", "invoke"}}, true, nullptr, "The page invoked a command without a name."},
      {{{"kind", "updaterInstall"}, {"rid", 1}}, true, nullptr, "In-app updates are available in signed releases."},
      {{{"kind", "resourceClose"}, {"rid", 1}}, true, nullptr, "In-app updates are available in signed releases."},
      {{{"kind", "mediaUrl"}, {"key", "movie-1"}}, true, nullptr, "The movie server is not running."},
      {{{"kind", "restart"}}, true, nullptr, "Restart is not available."},
      {{{"kind", "teleport"}}, true, nullptr, "The page sent an unknown message kind: teleport"},
      {Json::array(), true, nullptr, "The page sent a message without a kind."},
  };
  // Each case checks the error flag, the value and the error text together, so a success must
  // carry an empty error and a failure a null value. After the listen case, the bridge listens for
  // that event until begin_page_load clears its listeners.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message.dump());
    const Reply reply = call(c.message);
    EXPECT_EQ(reply.is_error, c.is_error);
    EXPECT_EQ(reply.value, c.value);
    EXPECT_EQ(reply.error, c.error);
  }
  EXPECT_TRUE(bridge->listening("qc-check-for-updates"));
  bridge->begin_page_load();
  EXPECT_FALSE(bridge->listening("qc-check-for-updates"));
}

TEST_F(BridgeTest, PassesOnWhetherTheDataFolderTakesDataFromAnyThread) {
  // With no storage hook the bridge answers with an error. Each pass then installs a hook that
  // answers from a detached thread, and that answer must still reach call. A caller from another
  // origin is still refused.
  EXPECT_EQ(call({{"kind", "storageCheck"}}).error, "The data folder cannot be checked.");
  for (const bool held : {true, false}) {
    BridgeHooks hooks{
        "0.4.0", "moravel-qc://app",
        nullptr, nullptr,
        nullptr, [held](std::function<void(bool)> answer) { std::thread([=] { answer(held); }).detach(); }};
    bridge = std::make_unique<PageBridge>(*dispatcher, channels, dropped, updater, std::move(hooks));
    const Reply reply = call({{"kind", "storageCheck"}});
    EXPECT_FALSE(reply.is_error) << reply.error;
    EXPECT_EQ(reply.value, held);
    EXPECT_TRUE(call({{"kind", "storageCheck"}}, {"main", "https://example.com/"}).is_error);
  }
}

TEST_F(BridgeTest, ProgressOfAPageThatReloadedStopsTheCommand) {
  shared.lock()->movie = "/films/a.mov";
  const Reply reply = call({{"kind", "invoke"},
                            {"command", "scan_movie"},
                            {"args", {{"method", "automatic"}, {"progress", {{"__channel", 1}}}}}});
  ASSERT_FALSE(reply.is_error) << reply.error;
  // The page's channel 1 became scan_channel, the identity the command sees. progress_target maps
  // it back to 1, and the one progress message reached the shell under that identity.
  EXPECT_EQ(bridge->progress_target(scan_channel), 1u);
  ASSERT_EQ(shell.sent.size(), 1u);
  EXPECT_EQ(shell.sent[0].channel, scan_channel);

  // A new page load unmaps the identity, so the command's later progress has no page to go to.
  bridge->begin_page_load();
  EXPECT_EQ(bridge->progress_target(scan_channel), std::nullopt);
}

TEST_F(BridgeTest, ADroppedPathOpensWithItsOwnBytes) {
  const std::string raw = "/films/caf\xe9.mov";
  const auto texts = dropped.remember({raw});
  // The page sends back the text it was given, and the command receives the original Latin-1 bytes
  // rather than that text.
  const Reply reply = call({{"kind", "invoke"}, {"command", "open_movie"}, {"args", {{"droppedPath", texts[0]}}}});
  ASSERT_FALSE(reply.is_error) << reply.error;
  EXPECT_EQ(opened_path, raw);
}

// levels arrays around a value, as JSON text.
std::string nested(size_t levels, const std::string& inner = "1") {
  // Example: nested(2) gives [[1]].
  return std::string(levels, '[') + inner + std::string(levels, ']');
}

TEST(PageMessages, LoneSurrogatesAndStrayBytesReadAsReplacementCharacters) {
  const std::string fffd = "\xEF\xBF\xBD";
  const struct {
    std::string text;  // as the web view's JSON writer hands it over
    std::string read;  // the member "m"
  } cases[] = {
      {R"({"m":"\ud83d"})", fffd},
      {R"({"m":"a\udc00b"})", "a" + fffd + "b"},
      {R"({"m":"\ud83d\ude00"})", "\xF0\x9F\x98\x80"},               // a pair stays one character
      {R"({"m":"\ud83d\ud83d\ude00"})", fffd + "\xF0\x9F\x98\x80"},  // a high one before a pair
      {R"({"m":"\ude00\ud83d"})", fffd + fffd},                      // the wrong order
      {R"({"m":"\\ud83d"})", "\\ud83d"},                             // an escaped backslash, not an escape
      {R"({"m":"\"\ud83d"})", "\"" + fffd},
      {"{\"m\":\"caf\xE9\"}", "caf" + fffd},  // not UTF-8
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto message = read_page_message(c.text);
    ASSERT_TRUE(message) << message.error();
    EXPECT_EQ((*message)["m"], c.read);
  }
  // Empty text, an unclosed object, a truncated escape and text after a complete value all get the
  // same refusal.
  for (const std::string broken : {"", "{", R"({"m":"\ud83"})", "{\"m\":1}x"})
    EXPECT_EQ(read_page_message(broken).error(), "The page sent a message that could not be read as JSON.") << broken;
}

TEST_F(BridgeTest, AReviewWithALoneSurrogateIsSaved) {
  const auto message =
      read_page_message(R"({"kind":"invoke","command":"save_review","args":{"markdown":"# Review \ud83d\n"}})");
  ASSERT_TRUE(message) << message.error();
  const Reply reply = call(*message);
  ASSERT_FALSE(reply.is_error) << reply.error;
  EXPECT_EQ(reply.value, true);
  EXPECT_EQ(saved_markdown, "# Review \xEF\xBF\xBD\n");
}

// The limit is 64 levels: the message and args objects plus 62 arrays make 64 and reach the
// command's own type check, while 63 arrays make 65 and are refused. A deep named argument is
// refused by the command's argument decoding, which names it; depth anywhere else is refused for
// the message as a whole.
TEST_F(BridgeTest, DeepMessagesAreRefusedBeforeAnythingWalksThem) {
  const std::string deep = nested(100000);  // far beyond what a recursive walk survives
  const std::string too_deep = "nested deeper than 64 levels";
  const struct {
    std::string text;
    std::string error;  // empty: the command's own argument decoding answers
  } cases[] = {
      {R"({"kind":"invoke","command":"save_review","args":{"markdown":)" + deep + "}}",
       "invalid argument `markdown` for command `save_review`: " + too_deep},
      {R"({"kind":"invoke","command":"scan_movie","args":{"method":"automatic","progress":)" +
           nested(100000, R"({"__channel":1})") + "}}",
       "invalid argument `progress` for command `scan_movie`: " + too_deep},
      {R"({"kind":"invoke","command":"save_review","args":)" + deep + "}", "The page sent a message " + too_deep + "."},
      {R"({"kind":"listen","event":"x","extra":)" + deep + "}", "The page sent a message " + too_deep + "."},
      {deep, "The page sent a message " + too_deep + "."},
      // The deepest arguments let through: the message and the arguments are two of the levels.
      {R"({"kind":"invoke","command":"save_review","args":{"markdown":)" + nested(62) + "}}",
       "invalid argument `markdown` for command `save_review`: expected a text"},
      {R"({"kind":"invoke","command":"save_review","args":{"markdown":)" + nested(63) + "}}",
       "invalid argument `markdown` for command `save_review`: " + too_deep},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    const auto message = read_page_message(c.text);
    ASSERT_TRUE(message) << message.error();
    const Reply reply = call(*message);
    ASSERT_TRUE(reply.is_error);
    EXPECT_EQ(reply.error, c.error);
  }
  // An identity of 1 shows this is the table's first open, so the refused scan never opened a
  // channel for its deep progress argument.
  EXPECT_EQ(channels.open(bridge->page_load(), 9), 1u) << "a refused call opened a channel";
  EXPECT_EQ(saved_markdown, std::nullopt);
}

// An object of the keys "0", "1"..., as the page's JSON writer turns a typed array into one.
std::string numbered_keys(size_t keys) {
  std::string text = "{";
  // Example: numbered_keys(3) gives {"0":0,"1":0,"2":0}.
  for (size_t i = 0; i < keys; ++i) text += (i > 0 ? ",\"" : "\"") + std::to_string(i) + "\":0";
  return text + "}";
}

// The one-pass reader gives what nlohmann's own reader gives, key order and repeated keys too.
TEST(PageMessages, ReadAsTheStandardReaderReadsThem) {
  for (const std::string text : {
           R"({"kind":"invoke","command":"scan_movie","args":{"method":"automatic","progress":{"__channel":1}}})",
           R"({"b":1,"a":[true,false,null,-1,18446744073709551615,1.5e300,"\u00e9"],"c":{}})",
           R"({"a":1,"b":{"x":[],"x":[2]},"a":3,"c":4,"b":5})",
           R"([[],{},[{}],"",0])",
           R"("text")",
       }) {
    SCOPED_TRACE(text);
    const auto message = read_page_message(text);
    ASSERT_TRUE(message) << message.error();
    // Comparing the dumped text rather than the values makes key order count.
    EXPECT_EQ(message->dump(), Json::parse(text).dump());
  }
}

// A refusal takes microseconds and the widest message let through 2 ms; sanitized and unoptimised
// builds read it about thirty times slower.
#if defined(__SANITIZE_ADDRESS__) || !defined(__OPTIMIZE__)
constexpr std::chrono::milliseconds kWideReadBound{300};
#else
constexpr std::chrono::milliseconds kWideReadBound{10};
#endif

// Messages are read on the main thread: past a bound one is refused before it is read, and one
// within them is read in time that grows with its text, however wide its objects.
TEST_F(BridgeTest, WideMessagesAreAnsweredQuickly) {
  const std::string invoke_save = R"({"kind":"invoke","command":"save_review","args":{"markdown":)";
  std::string ten_wide = R"({"kind":"x")";
  // ten_wide holds a kind and nine objects of 1,000 keys. widest closes it, 9,000 keys in all, and
  // is read; too_many adds a tenth and is refused for its total, though no single object is wider.
  // An array of 1,001 members, the zeros plus a last 0, is refused for width.
  for (int i = 0; i < 9; ++i) ten_wide += ",\"k" + std::to_string(i) + "\":" + numbered_keys(1000);
  const std::string widest = ten_wide + "}";
  const std::string too_many = ten_wide + ",\"k9\":" + numbered_keys(1000) + "}";
  std::string zeros;
  for (int i = 0; i < 1000; ++i) zeros += "0,";
  const struct {
    const char* what;
    std::string text;
    std::string error;
  } cases[] = {
      {"a 1 MiB typed array", invoke_save + numbered_keys(1 << 20) + "}}", refusal_text(MessageExcess::Width)},
      {"an object of 80,000 keys", R"({"kind":"listen","event":"x","extra":)" + numbered_keys(80000) + "}",
       refusal_text(MessageExcess::Width)},
      {"an array of 1,001 members", R"({"kind":"appVersion","extra":[)" + zeros + "0]}",
       refusal_text(MessageExcess::Width)},
      {"ten objects of 1,000 keys", too_many, refusal_text(MessageExcess::Members)},
      {"a text of 16 MiB", invoke_save + '"' + std::string(kMaxMessageBytes, 'x') + "\"}}",
       refusal_text(MessageExcess::Size)},
      // The widest let through is read, and its reply is the bridge's own.
      {"nine objects of 1,000 keys", widest, "The page sent an unknown message kind: x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto started = std::chrono::steady_clock::now();
    const auto message = read_page_message(c.text);
    // A refusal comes from read_page_message itself and never reaches the bridge. It is wrapped as
    // a failed Reply so every case is checked the same way, with its time included.
    const Reply reply = message ? call(*message) : Reply::failure(message.error());
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(reply.is_error);
    EXPECT_EQ(reply.error, c.error);
    EXPECT_LT(took, kWideReadBound);
  }
}

TEST(PageMessages, AutomationMenuRequestsNeverThrow) {
  const std::pair<Json, std::optional<std::string>> cases[] = {
      {{{"kind", "automationMenu"}, {"id", "qc-about"}}, "qc-about"},
      {{{"kind", "automationMenu"}, {"id", 7}}, ""},
      {{{"kind", "automationMenu"}, {"id", {{"a", 1}}}}, ""},
      {{{"kind", "automationMenu"}}, ""},
      {{{"kind", 7}, {"id", "qc-about"}}, std::nullopt},
      {{{"kind", Json::array({"automationMenu"})}}, std::nullopt},
      {{{"kind", "invoke"}}, std::nullopt},
      {Json::array({"automationMenu"}), std::nullopt},
      {"automationMenu", std::nullopt},
  };
  // automation_menu_id answers only for an object whose kind is the text automationMenu. A missing
  // id, or one that is not a text, gives an empty id. Anything else gives no answer, and nothing
  // throws.
  for (const auto& [message, id] : cases) EXPECT_EQ(automation_menu_id(message), id) << message.dump();
}

TEST(Origins, SchemeAndHostOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {"moravel-qc://app/index.html", "moravel-qc://app"},
      {"HTTP://127.0.0.1:1422/?x", "http://127.0.0.1:1422"},
      {"moravel-qc://app", "moravel-qc://app"},
      {"about:blank", ""},
      {"", ""},
  };
  // origin_of keeps the scheme, lowercased, and the host with its port, dropping path and query. A
  // URI without a // authority, or an empty one, gives an empty origin.
  for (const auto& [uri, origin] : cases) EXPECT_EQ(origin_of(uri), origin) << uri;
}

}  // namespace
}  // namespace moravel_qc
