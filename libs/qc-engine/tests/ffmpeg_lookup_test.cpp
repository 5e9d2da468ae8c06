/*
 * Checks how ff::executable picks an ffmpeg program from a SearchPath: PATH entries in order, then
 * the fixed folders, taking the first entry whose ffmpeg is a regular file with any execute bit
 * set. make_file builds fixtures in a scratch folder that cover each way an entry can be unusable.
 * A second test shows that the lookup repeats its file checks on every call instead of remembering
 * an answer.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "qc_engine/scan/ffmpeg.hpp"
#include "support/fixtures.hpp"

namespace fs = std::filesystem;
namespace ff = qc_engine::scan::ffmpeg;

namespace {

// Writes a tiny script and then sets its mode with chmod, so the permission bits are exactly the
// ones asked for. The stream is a temporary, so the file is closed before chmod runs.
void make_file(const fs::path& path, mode_t mode) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/sh\n";
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

}  // namespace

TEST(FfmpegLookup, FirstUsableCandidateWins) {
  const fs::path root = qc_test::scratch_dir("ffmpeg-lookup");
  make_file(root / "good" / "ffmpeg", 0755);
  make_file(root / "other" / "ffmpeg", 0700);
  // Mode 0641 sets only the execute bit for others, so a match here shows that the owner's execute
  // bit is not required.
  make_file(root / "others-only" / "ffmpeg", 0641);
  make_file(root / "noexec" / "ffmpeg", 0644);
  fs::create_directories(root / "isdir" / "ffmpeg");
  fs::create_directories(root / "link");
  fs::create_symlink(root / "good" / "ffmpeg", root / "link" / "ffmpeg");
  fs::create_directories(root / "dangling");
  fs::create_symlink(root / "missing" / "ffmpeg", root / "dangling" / "ffmpeg");
  // A relative form of the good folder. The asserts make sure it really is relative, because the
  // lookup must pass over such entries: the second case expects nothing from it alone.
  const std::string relative_good = fs::relative(root / "good").string();
  ASSERT_FALSE(relative_good.empty());
  ASSERT_NE(relative_good.front(), '/');

  auto at = [&](const char* folder) { return (root / folder).string(); };
  struct Case {
    const char* name;
    std::optional<std::string> path;
    std::vector<std::string> fixed;
    std::optional<std::string> expected;
  };
  // In the first case, the relative, non-executable, directory, dangling-link and empty entries
  // are all passed over, and the result keeps the link's folder rather than its target. The
  // trailing-slash case shows that the result has no doubled slash.
  const Case cases[] = {
      {"passes over unusable entries to a link",
       relative_good + ":" + at("noexec") + ":" + at("isdir") + ":" + at("dangling") + "::" + at("link") + ":" +
           at("good"),
       {},
       at("link") + "/ffmpeg"},
      {"a relative entry alone finds nothing", relative_good, {}, std::nullopt},
      {"any one execute bit is enough", at("noexec") + ":" + at("others-only"), {}, at("others-only") + "/ffmpeg"},
      {"order of PATH", at("other") + ":" + at("good"), {}, at("other") + "/ffmpeg"},
      {"a trailing slash", at("good") + "/", {}, at("good") + "/ffmpeg"},
      {"PATH unset: first fixed folder", std::nullopt, {at("other"), at("good")}, at("other") + "/ffmpeg"},
      {"PATH before the fixed folders", at("good"), {at("other")}, at("good") + "/ffmpeg"},
      {"empty PATH falls back", std::string(), {at("noexec"), at("good")}, at("good") + "/ffmpeg"},
      {"nothing usable", at("noexec") + ":" + at("isdir"), {at("dangling")}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ff::executable(ff::SearchPath{c.path, c.fixed}), c.expected) << c.name;
  }
}

// The same SearchPath gives nothing, then the new file, then nothing again once the file is
// removed, so no result may be cached between calls.
TEST(FfmpegLookup, LooksAgainOnEveryCall) {
  const fs::path root = qc_test::scratch_dir("ffmpeg-lookup-again");
  const ff::SearchPath search{root.string(), {}};
  EXPECT_EQ(ff::executable(search), std::nullopt);
  make_file(root / "ffmpeg", 0755);
  EXPECT_EQ(ff::executable(search), (root / "ffmpeg").string());
  fs::remove(root / "ffmpeg");
  EXPECT_EQ(ff::executable(search), std::nullopt);
}

// from_environment copies PATH when it is set and leaves nullopt when it is unset, and lists
// /usr/local/bin before /usr/bin.
TEST(FfmpegLookup, DefaultSearchReadsPathAndTheFixedFolders) {
  const auto search = ff::SearchPath::from_environment();
  EXPECT_EQ(search.fixed_folders, (std::vector<std::string>{"/usr/local/bin", "/usr/bin"}));
  const char* path = std::getenv("PATH");
  EXPECT_EQ(search.path_variable, path ? std::optional<std::string>(path) : std::nullopt);
}
