// Each command's reply, and each other message kind's, as the page receives it, checked against
// the files under ui/src/contract/replies/ that the page's type check and tests read: a key
// renamed on one side fails before any end-to-end case runs. MORAVEL_QC_WRITE_GOLDEN=1 rewrites
// the files.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

#include "bridge/page_bridge.hpp"
#include "commands/dispatcher.hpp"
#include "commands/long_commands.hpp"
#include "data_folder.hpp"
#include "fake_shell.hpp"
#include "reply_files.hpp"
#include "shell/loopback_media_server.hpp"
#include "support/fixtures.hpp"

namespace moravel_qc {
namespace {

namespace fs = std::filesystem;
using qc_engine::Json;

// Half a second of black, then a test picture; stereo sound whose right channel is silent: the
// scan finds one picture and one audio finding. Bit-exact, so the file's bytes (and with them
// its fingerprint and previews) do not carry the encoder's version.
std::string contract_movie() {
  return qc_test::ffmpeg_fixture("contract-reel.mov",
                                 {"-f",
                                  "lavfi",
                                  "-i",
                                  "testsrc=size=32x18:rate=10:duration=1,drawbox=t=fill:c=black:enable='lt(t,0.5)'",
                                  "-f",
                                  "lavfi",
                                  "-i",
                                  "sine=frequency=440:sample_rate=48000:duration=1",
                                  "-filter_complex",
                                  "[1:a]pan=stereo|c0=c0|c1=0*c0[a]",
                                  "-map",
                                  "0:v",
                                  "-map",
                                  "[a]",
                                  "-c:v",
                                  "prores_ks",
                                  "-profile:v",
                                  "0",
                                  "-c:a",
                                  "pcm_s16le",
                                  "-fflags",
                                  "+bitexact",
                                  "-flags:v",
                                  "+bitexact",
                                  "-flags:a",
                                  "+bitexact"});
}

// Timings differ on every run: the files hold a fixed stand-in, so that only a change of form
// or of a real value shows.
void steady(Json& value) {
  if (value.is_object()) {
    for (auto member : value.items()) {
      if ((member.key() == "elapsedMs" || member.key() == "decodeMs") && member.value().is_number())
        member.value() = 25;
      else
        steady(member.value());
    }
  } else if (value.is_array()) {
    for (auto& item : value) steady(item);
  }
}

using test::kReplyFiles;
using test::match_reply_file;

TEST(CommandReplies, MatchTheRepliesThePageIsCheckedAgainst) {
  const std::string folder = qc_test::scratch_dir("contract-replies");
  const std::string movie = folder + "/reel.mov";
  fs::copy_file(contract_movie(), movie);

  test::FakeShell shell;
  shell.save_answer = std::optional<std::string>(folder + "/reel-qc.md");
  shell.settings = Json::parse(R"({"updater":{"pubkey":"RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3"}})");
  SharedSession shared;
  MediaSteps steps = MediaSteps::standard();
  steps.ffmpeg_available = [] { return true; };
  steps.temp_folder = [folder] { return folder; };
  WorkerPool pool(2);
  Dispatcher dispatcher(shared, shell, pool, make_long_commands(shared, shell, steps));

  // One call per command, in the order a review runs them.
  const struct {
    std::string_view name;
    Json args;
  } calls[] = {
      {"open_movie", {{"droppedPath", movie}}},
      {"inspect_samples", Json::object()},
      {"scan_movie", {{"method", "builtIn"}, {"progress", {{"channel", 1}}}}},
      {"identify_movie", {{"progress", {{"channel", 2}}}}},
      {"prepare_playback", {{"progress", {{"channel", 3}}}}},
      {"save_review", {{"markdown", "# Review\n"}}},
      {"cancel_scan", Json::object()},
      {"cancel_playback_preparation", Json::object()},
      {"update_channel_ready", Json::object()},
      {"open_ffmpeg_install_help", Json::object()},
  };
  std::vector<std::string_view> called;
  for (const auto& c : calls) called.push_back(c.name);
  ASSERT_EQ(called, Dispatcher::command_names()) << "every command needs its call here and its reply file";

  for (const auto& c : calls) {
    SCOPED_TRACE(std::string(c.name));
    std::promise<Reply> promise;
    auto future = promise.get_future();
    ASSERT_TRUE(dispatcher.dispatch_command(c.name, c.args, [&](Reply r) { promise.set_value(std::move(r)); }));
    ASSERT_EQ(future.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    Reply reply = future.get();
    ASSERT_FALSE(reply.is_error) << reply.error;
    steady(reply.value);
    const std::string produced = reply.value.dump(2) + "\n";
    EXPECT_EQ(produced.find(folder), std::string::npos) << "a reply file would hold this machine's path";
    match_reply_file(c.name, produced);
  }
}

// The message kinds whose replies the page reads, through the bridge with the window's hooks:
// the movie server's address (its port and token stand in fixed) and the data folder's check.
// A command's reply is its own file above; a restart that works never replies; the updater's
// replies are written by the signed updater's own test, since the window alone links it.
TEST(CommandReplies, MessageKindsMatchTheRepliesThePageIsCheckedAgainst) {
  const std::string folder = qc_test::scratch_dir("contract-messages");
  test::FakeShell shell;
  SharedSession shared;
  WorkerPool pool(1);
  Dispatcher dispatcher(shared, shell, pool, LongCommands{});
  ChannelTable channels;
  DroppedPaths dropped;
  Updater updater;
  auto server = LoopbackMediaServer::start(shared);
  ASSERT_TRUE(server) << server.error();
  const std::string served = (*server)->url_for("");
  PageBridge bridge(
      dispatcher, channels, dropped, updater,
      BridgeHooks{"0.4.0", "moravel-qc://app",
                  [&](const std::string& key) -> qc_engine::Result<std::string> { return (*server)->url_for(key); },
                  nullptr, nullptr,
                  [folder](std::function<void(bool)> answer) { answer(folder_can_hold_data(folder)); }});

  const Json messages[] = {
      {{"kind", "appVersion"}},
      {{"kind", "listen"}, {"event", "qc-check-for-updates"}},
      {{"kind", "unlisten"}, {"event", "qc-check-for-updates"}},
      {{"kind", "mediaUrl"}, {"key", "movie-1"}},
      {{"kind", "storageCheck"}},
  };
  std::vector<std::string> covered = {"invoke", "restart", "updaterCheck", "updaterInstall", "resourceClose"};
  for (const auto& message : messages) {
    const std::string kind = message["kind"];
    SCOPED_TRACE(kind);
    std::promise<Reply> promise;
    auto future = promise.get_future();
    bridge.handle(message, {"main", "moravel-qc://app/index.html"}, [&](Reply r) { promise.set_value(std::move(r)); });
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    Reply reply = future.get();
    ASSERT_FALSE(reply.is_error) << reply.error;
    std::string produced = reply.value.dump(2) + "\n";
    if (const auto at = produced.find(served); at != std::string::npos)
      produced.replace(at, served.size(), "http://127.0.0.1:49152/token/");
    EXPECT_EQ(produced.find(folder), std::string::npos) << "a reply file would hold this machine's path";
    match_reply_file(kind, produced);
    covered.push_back(kind);
  }
  std::vector<std::string> kinds;
  for (const auto& kind : PageBridge::message_kinds()) kinds.emplace_back(kind.name);
  std::sort(covered.begin(), covered.end());
  std::sort(kinds.begin(), kinds.end());
  EXPECT_EQ(covered, kinds) << "every message kind needs its message here and its reply file, or a word above";
}

// A file for a command or message kind that no longer exists would keep the page checking a
// dead reply.
TEST(CommandReplies, EveryReplyFileAnswersACommandOrAMessageKind) {
  std::vector<std::string_view> names = Dispatcher::command_names();
  for (const auto& kind : PageBridge::message_kinds()) names.push_back(kind.name);
  for (const auto& entry : fs::directory_iterator(kReplyFiles)) {
    const std::string stem = entry.path().stem();
    EXPECT_NE(std::find(names.begin(), names.end(), stem), names.end()) << entry.path() << " answers nothing";
  }
}

}  // namespace
}  // namespace moravel_qc
