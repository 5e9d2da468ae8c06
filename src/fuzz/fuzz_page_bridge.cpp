// The page's messages as the web view hands them over, read and answered by the bridge: no
// crash, no exception, and every message gets exactly one reply, whether at once or later
// from a command's worker. An input whose first line starts with '#' names the caller there
// ("#LABEL PAGE-ADDRESS"); any other comes from the application's own page in the window main.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "bridge/page_bridge.hpp"
#include "bridge/page_message.hpp"
#include "qc_engine/text.hpp"

namespace {

using namespace moravel_qc;

class QuietShell final : public ShellServices {
 public:
  qc_engine::Result<std::optional<std::string>> choose_file_to_open(const FileDialog&) override {
    return std::optional<std::string>{};
  }
  qc_engine::Result<std::optional<std::string>> choose_file_to_save(const FileDialog&) override {
    return std::optional<std::string>{};
  }
  void show_message(const std::string&, const std::string&) override {}
  void open_url(const std::string&, Opened done) override { done(qc_engine::fail("no browser")); }
  qc_engine::Status emit_to_main(const std::string&) override { return qc_engine::success(); }
  bool send_progress(uint64_t, uint64_t, const std::string&) override { return true; }
  std::string app_version() override { return "0.4.0"; }
  qc_engine::Json component_settings() override { return {{"updater", {{"pubkey", "key"}}}}; }
};

// One call's replies; checked when the last holder of its responder lets go.
struct Call {
  Call(std::mutex& m, std::condition_variable& e, bool& d) : mutex(&m), ended(&e), done(&d) {}
  std::mutex* mutex;
  std::condition_variable* ended;
  bool* done;
  std::atomic<int> replies{0};
  ~Call() {
    if (replies != 1) std::abort();  // a responder dropped unanswered
    std::lock_guard lock(*mutex);
    *done = true;
    ended->notify_all();
  }
};

struct Bridge {
  SharedSession shared;
  QuietShell shell;
  WorkerPool pool{2};
  ChannelTable channels;
  DroppedPaths dropped;
  Updater updater;  // refuses, as a build without a key does
  Dispatcher dispatcher{shared, shell, pool, commands()};
  PageBridge bridge{
      dispatcher, channels, dropped, updater,
      BridgeHooks{"0.4.0", "moravel-qc://app",
                  [](const std::string& key) -> qc_engine::Result<std::string> { return "http://x/" + key; },
                  [] { return qc_engine::Status(qc_engine::fail("no restart here")); },
                  [](uint64_t, uint64_t, qc_engine::Json) {},
                  [this](std::function<void(bool)> answer) { pool.post([answer] { answer(true); }); }}};

  static LongCommands commands() {
    LongCommands c;
    c.set([](OpenMovieArgs) { return Reply::none(); });
    c.set([](ScanMovieArgs args) {
      args.progress->send(qc_engine::Json{{"frames", 1}});
      return Reply::of("scanned");
    });
    c.set([](IdentifyMovieArgs args) {
      args.progress->send(qc_engine::Json(0));
      return Reply::of("fingerprint");
    });
    c.set([](SaveReviewArgs args) { return Reply::of(!args.markdown.empty()); });
    return c;  // inspect_samples and prepare_playback stay unset: "not available"
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Bridge* host = new Bridge;  // outlives every call; its workers never stop
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Caller caller{"main", "moravel-qc://app/index.html"};
  if (text.starts_with('#')) {
    const std::string_view line = text.substr(1, text.find('\n') - 1);
    const size_t gap = line.find(' ');
    caller = Caller{std::string(line.substr(0, gap)),
                    gap == std::string_view::npos ? "" : std::string(line.substr(gap + 1))};
    text.remove_prefix(std::min(text.size(), line.size() + 2));
  }
  const auto message = read_page_message(text);
  if (!message) return 0;  // the shell replies the reading error itself
  // The one-pass reader against nlohmann's own, where the text needs no repair and every level is kept.
  if (!nested_deeper_than(*message, kMaxMessageDepth) && qc_engine::lossy_utf8(text) == text) {
    const auto standard = qc_engine::Json::parse(text, nullptr, false);
    if (!standard.is_discarded() && standard != *message) std::abort();
  }
  (void)automation_menu_id(*message);

  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  {
    auto call = std::make_shared<Call>(mutex, ended, done);
    Responder respond = [call](Reply) {
      if (++call->replies > 1) std::abort();  // a second reply
    };
    call.reset();
    host->bridge.handle(*message, caller, std::move(respond));
  }
  std::unique_lock lock(mutex);
  if (!ended.wait_for(lock, std::chrono::seconds(10), [&] { return done; })) std::abort();  // never answered
  lock.unlock();
  host->bridge.begin_page_load();
  return 0;
}
