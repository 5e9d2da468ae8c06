// Each command's reply as the page receives it, checked against the files under
// ui/src/contract/replies/ that the page's type check and tests read: a key renamed on one side
// fails before any end-to-end case runs. MORAVEL_QC_WRITE_GOLDEN=1 rewrites the files.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

#include "commands/dispatcher.hpp"
#include "commands/long_commands.hpp"
#include "fake_shell.hpp"
#include "support/fixtures.hpp"

namespace moravel_qc {
namespace {

namespace fs = std::filesystem;
using qc_engine::Json;

const fs::path kReplies = fs::path(QC_SOURCE_DIR) / "ui/src/contract/replies";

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

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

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

  const char* write = std::getenv("MORAVEL_QC_WRITE_GOLDEN");
  const bool writing = write && std::string_view(write) == "1";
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

    const fs::path file = kReplies / (std::string(c.name) + ".json");
    if (writing) {
      fs::create_directories(kReplies);
      std::ofstream(file, std::ios::binary) << produced;
      continue;
    }
    if (!fs::exists(file)) {
      ADD_FAILURE() << file << " is missing; MORAVEL_QC_WRITE_GOLDEN=1 writes it";
      continue;
    }
    // Key order is no part of the contract.
    const auto expected = nlohmann::json::parse(read_text(file));
    const auto actual = nlohmann::json::parse(produced);
    // The patch says what differs; the whole values would bury it under the previews' data.
    EXPECT_TRUE(actual == expected)
        << file.filename().string() << " differs from the reply, as a JSON patch from file to reply:\n"
        << nlohmann::json::diff(expected, actual).dump(2)
        << "\nIf the page reads the new form, rewrite the files with MORAVEL_QC_WRITE_GOLDEN=1.";
  }

  // A file for a command that no longer exists would keep the page checking a dead reply.
  for (const auto& entry : fs::directory_iterator(kReplies)) {
    const std::string stem = entry.path().stem();
    EXPECT_NE(std::find(called.begin(), called.end(), stem), called.end()) << entry.path() << " answers no command";
  }
}

}  // namespace
}  // namespace moravel_qc
