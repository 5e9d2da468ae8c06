/*
 * Checks the clean-up of temporary playback copies in a scratch directory, by
 * remove_unfinished_copies at start-up and remove_copies_in_progress at quit. Files are built from
 * hand-made MP4 boxes, so that some are finished, with a moov box, and others stop before one. A
 * CopyInProgress made by create stands for a copy still being written and must survive start-up
 * clean-up. Its finish turns it into a TempFile that quit clean-up leaves in place.
 */
#include "playback/playback_copies.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include "support/fixtures.hpp"
#include "temp_names.hpp"

namespace fs = std::filesystem;
using namespace moravel_qc;

namespace {

// The size is big-endian and counts the 8-byte header, so box("free", "") is 00 00 00 08 then
// "free".
std::string box(const std::string& type, const std::string& payload) {
  const uint32_t size = uint32_t(8 + payload.size());
  std::string out = {char(size >> 24), char(size >> 16), char(size >> 8), char(size)};
  return out + type + payload;
}

void write_text(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

}  // namespace

// What a start removes: copies that an ended process left half written. Copies being made
// (by this or another running process) and finished copies stay, as does anything else.
TEST(PlaybackCopies, StartUpRemovesOnlyUnfinishedCopiesThatNoOneHolds) {
  const std::string dir = qc_test::scratch_dir("playback-copies");
  const std::string ftyp = box("ftyp", "isomiso2avc1mp41");
  const std::string whole = ftyp + box("moov", "...") + box("free", "") + box("mdat", "pictures");
  // A 64-bit size in the first box.
  const std::string large_ftyp = std::string("\0\0\0\1ftyp\0\0\0\0\0\0\0\x18", 16) + "isomiso2";
  struct Copy {
    const char* name;
    std::string content;
  };
  // All four match the copy name pattern and have no moov box: empty, cut off in mdat, only ftyp,
  // or text that is not boxes.
  const Copy cut_short[] = {
      {"moravel-qc-playback-AbC123.mp4", ""},  // before FFmpeg wrote anything
      {"moravel-qc-playback-000000.mp4", ftyp + box("free", "") + box("mdat", "half the pictures")},
      {"moravel-qc-playback-ftyp00.mp4", ftyp},
      {"moravel-qc-playback-zzzzzz.mp4", "not a movie at all"},
  };
  // Kept are finished movies, one with a 64-bit ftyp size (field 1, then 24 in eight bytes), and
  // names off the pattern by a random part of 5 or 7 characters or with a hyphen, a .mov ending or
  // a leading dot.
  const Copy kept[] = {
      {"moravel-qc-playback-Finish.mp4", whole}, {"moravel-qc-playback-Large1.mp4", large_ftyp + box("moov", "")},
      {"moravel-qc-playback-AbC12.mp4", ""},     {"moravel-qc-playback-AbC1234.mp4", ""},
      {"moravel-qc-playback-Ab-123.mp4", ""},    {"moravel-qc-playback-AbC123.mov", ""},
      {".moravel-qc-playback-AbC123.mp4", ""},   {"notes.txt", ""},
  };
  for (const auto& c : cut_short) write_text(dir + "/" + c.name, c.content);
  for (const auto& c : kept) write_text(dir + "/" + c.name, c.content);
  // Both must stay; the symlink points at an empty file, which as a copy would count as cut short,
  // so a matching name alone does not make an entry removable.
  fs::create_directory(dir + "/moravel-qc-playback-Dir123.mp4");
  fs::create_symlink(dir + "/notes.txt", dir + "/moravel-qc-playback-Lnk123.mp4");

  auto running = CopyInProgress::create(dir);  // also what another running instance holds
  ASSERT_TRUE(running) << running.error();
  const std::string running_name = fs::path(running->path()).filename();
  // Its name fits the pattern too, so its survival tests that held copies are spared, not naming.
  ASSERT_TRUE(random_between(running_name, "moravel-qc-playback-", ".mp4"));

  EXPECT_EQ(remove_unfinished_copies(dir), std::size(cut_short));
  std::vector<std::string> expected = {"moravel-qc-playback-Dir123.mp4", "moravel-qc-playback-Lnk123.mp4",
                                       running_name};
  for (const auto& c : kept) expected.push_back(c.name);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(qc_test::names_in(dir), expected);
}

// A quit removes what this process is still writing, and nothing it has finished.
TEST(PlaybackCopies, QuitRemovesCopiesInProgress) {
  const std::string dir = qc_test::scratch_dir("playback-copies-quit");
  auto first = CopyInProgress::create(dir);
  auto second = CopyInProgress::create(dir);
  auto done = CopyInProgress::create(dir);
  ASSERT_TRUE(first && second && done);
  // finish consumes done, so only first and second are still in progress when quit clean-up runs.
  const TempFile finished = std::move(*done).finish();
  remove_copies_in_progress();
  EXPECT_EQ(qc_test::names_in(dir), std::vector<std::string>{fs::path(finished.path()).filename()});
}
