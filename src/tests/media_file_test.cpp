/*
 * Tests MediaFile, which opens a movie by path, reports its length and MIME type and reads exact
 * byte ranges. It can later check whether the file now at a path is still the one it opened.
 * TempFile makes the private playback copy, and sync_folder flushes a folder after a rename. A
 * MediaFile can take ownership of a TempFile through keep_temp_file, so the copy lasts until the
 * last shared_ptr to that MediaFile is gone. Each test works in its own scratch folder from the
 * fixtures and compares error texts exactly.
 */
#include "playback/media_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <vector>

#include "support/fixtures.hpp"
#include "temp_names.hpp"

namespace moravel_qc {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Truncates any existing file first, so a rewritten scratch file never keeps bytes from an earlier
// run.
void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

TEST(MediaFileOpen, MimeFollowsTheExtension) {
  const struct {
    const char* path;
    const char* mime;
  } cases[] = {
      {"/m/clip.mov", "video/quicktime"},     {"/m/CLIP.MOV", "video/quicktime"}, {"/m/clip.MoV", "video/quicktime"},
      {"/m/clip.mp4.mov", "video/quicktime"}, {"/m/clip.m4v", "video/mp4"},       {"/m/clip.mp4", "video/mp4"},
      {"/m/clip.mov.mp4", "video/mp4"},       {"/m/clip", "video/mp4"},           {"/m/.mov", "video/mp4"},
      {"/m.mov/clip", "video/mp4"},           {"clip.movie", "video/mp4"},        {"clip.mo", "video/mp4"},
  };
  // Per the cases, QuickTime is chosen only when the last extension is "mov" in any letter case.
  // Everything else falls back to video/mp4, including no extension, a name that is only ".mov",
  // and ".mov" on a folder.
  for (const auto& c : cases) EXPECT_EQ(mime_for_path(c.path), c.mime) << c.path;
}

TEST(MediaFileOpen, RefusesWhatIsNotARegularFileWithoutWaiting) {
  const std::string dir = qc_test::scratch_dir("media_open_kinds");
  const std::string fifo = dir + "/pipe.mov";
  // A FIFO named like a movie: a plain read open would block until a writer appears, so open must
  // reject it by kind without waiting.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A folder with a movie extension is refused with the same not-regular text.
  fs::create_directory(dir + "/folder.mov");

  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {fifo, std::string(kNotRegularText)},
      {dir + "/folder.mov", std::string(kNotRegularText)},
      {"/dev/null", std::string(kNotRegularText)},
      {dir + "/missing.mov", "No such file or directory"},
  };
  for (const auto& c : cases) {
    // Runs open on its own thread so that a blocking open shows up as a timeout instead of hanging
    // the test binary.
    auto pending = std::async(std::launch::async, [&]() -> std::string {
      auto opened = MediaFile::open(c.path);
      return opened.ok() ? "opened" : opened.error();
    });
    if (pending.wait_for(2s) != std::future_status::ready) {
      // Give the blocked open a writer so that the test can end, then fail.
      const int writer = ::open(c.path.c_str(), O_WRONLY);
      if (writer >= 0) ::close(writer);
      ADD_FAILURE() << "open of " << c.path << " blocked";
      continue;
    }
    // A missing file reports the system error text, while pipes, folders and /dev/null, a
    // character device, all share kNotRegularText.
    EXPECT_EQ(pending.get(), c.error) << c.path;
  }
}

TEST(MediaFileOpen, ReadsExactRangesAndNoticesAShorterFile) {
  const std::string path = qc_test::scratch_dir("media_read") + "/clip.mp4";
  write_file(path, "0123456789");
  auto opened = MediaFile::open(path);
  ASSERT_TRUE(opened.ok());
  const MediaFile& media = **opened;
  EXPECT_EQ(media.len(), 10u);
  EXPECT_EQ(media.mime(), "video/mp4");

  // Offset 3 and count 4 give exactly bytes 3 to 6 of "0123456789", that is "3456".
  auto middle = media.read_at(3, 4);
  ASSERT_TRUE(middle.ok());
  EXPECT_EQ(std::string(middle->begin(), middle->end()), "3456");
  // A zero-length read at exactly the end succeeds with no bytes instead of failing as out of
  // range.
  auto nothing = media.read_at(10, 0);
  ASSERT_TRUE(nothing.ok());
  EXPECT_TRUE(nothing->empty());

  // The file shrinks under the open MediaFile: bytes 3 to 6 now run past the new end at 5, and the
  // read must fail instead of returning the two bytes left.
  fs::resize_file(path, 5);
  auto past_end = media.read_at(3, 4);
  ASSERT_FALSE(past_end.ok());
  EXPECT_EQ(past_end.error(), "unexpected end of file");
}

TEST(MediaFileCheck, AnyChangeOnDiskIsReportedWithOneText) {
  // A passing check is compared as the empty string, so every case expects either no error or the
  // single changed-on-disk text.
  const std::string ok = "";
  const std::string changed(kChangedOnDiskText);
  const struct {
    const char* name;
    std::function<void(const std::string& path, const std::string& dir)> change;
    std::string expected;
  } cases[] = {
      {"unchanged", [](auto&, auto&) {}, ok},
      {"read only", [](auto& p, auto&) { std::ifstream(p).get(); }, ok},
      {"renamed over by another file",
       [](auto& p, auto& d) {
         // Same length and same contents, so only the file's identity, not its size or bytes, can
         // reveal the swap.
         write_file(d + "/other", "0123456789");  // same length, other inode
         fs::rename(d + "/other", p);
       },
       changed},
      {"truncated", [](auto& p, auto&) { fs::resize_file(p, 4); }, changed},
      {"grown", [](auto& p, auto&) { std::ofstream(p, std::ios::app) << "x"; }, changed},
      {"touched",
       [](auto& p, auto&) {
         // UTIME_OMIT leaves the access time alone; only the modification time is moved, to a
         // fixed moment.
         const timespec times[2] = {{0, UTIME_OMIT}, {1'000'000'000, 123}};
         ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
       },
       changed},
      {"touched by one nanosecond",
       [](auto& p, auto&) {
         struct stat st {};
         ASSERT_EQ(stat(p.c_str(), &st), 0);
         timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
         // Steps the nanoseconds by one and wraps at a whole second to stay in range. For example
         // 999999999 becomes 0, a backwards step; either way the stored time differs, and that
         // alone must count as a change.
         times[1].tv_nsec = (times[1].tv_nsec + 1) % 1'000'000'000;
         ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
       },
       changed},
      {"deleted", [](auto& p, auto&) { fs::remove(p); }, changed},
      {"replaced by a pipe",
       [](auto& p, auto&) {
         fs::remove(p);
         ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
       },
       changed},
      {"unreadable", [](auto& p, auto&) { fs::permissions(p, fs::perms::none); }, changed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = qc_test::scratch_dir(std::string("media_check_") + c.name);
    const std::string path = dir + "/clip.mov";
    write_file(path, "0123456789");
    auto opened = MediaFile::open(path);
    ASSERT_TRUE(opened.ok());
    c.change(path, dir);
    // Root ignores permission bits, so the unreadable case cannot fail there and is skipped.
    if (c.expected == changed && std::string(c.name) == "unreadable" && geteuid() == 0) {
      continue;  // root reads anything
    }
    // The check runs on the MediaFile opened before the change and compares it with whatever is at
    // the path now.
    const auto checked = (*opened)->check_path(path);
    EXPECT_EQ(checked.ok() ? "" : checked.error(), c.expected);
    fs::remove_all(dir);
  }
}

TEST(MediaFileCheck, ARenamedMovieIsStillTheSameFileAtItsNewPath) {
  const std::string dir = qc_test::scratch_dir("media_check_moved");
  write_file(dir + "/a.mov", "abc");
  auto opened = MediaFile::open(dir + "/a.mov");
  ASSERT_TRUE(opened.ok());
  fs::rename(dir + "/a.mov", dir + "/b.mov");
  // The old name no longer exists, while the new name is the same file, so the check follows the
  // file rather than the name it was opened under.
  EXPECT_FALSE((*opened)->check_path(dir + "/a.mov").ok());
  EXPECT_TRUE((*opened)->check_path(dir + "/b.mov").ok());
}

TEST(MediaFileLifetime, ThePlaybackCopyGoesWithTheLastShare) {
  const std::string dir = qc_test::scratch_dir("media_temp");
  auto temp = TempFile::create(dir, "moravel-qc-playback-", ".mp4");
  ASSERT_TRUE(temp.ok());
  const std::string path = temp->path();
  const std::string name = fs::path(path).filename().string();
  // The name is the prefix, six more characters and the suffix; only its length and prefix are
  // checked, because the middle varies.
  EXPECT_EQ(name.size(), std::string("moravel-qc-playback-XXXXXX.mp4").size());
  EXPECT_EQ(name.rfind("moravel-qc-playback-", 0), 0u);
  // The copy is private: read and write for the owner, nothing for group or others.
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  write_file(path, "copy");

  auto opened = MediaFile::open(path);
  ASSERT_TRUE(opened.ok());
  (*opened)->keep_temp_file(std::move(temp).value());
  std::shared_ptr<MediaFile> selection(std::move(opened).value());
  // A second share stands for a reply still being served; dropping the selection must not delete
  // the copy while that reply reads from it.
  auto reply = selection;
  selection.reset();
  EXPECT_TRUE(fs::exists(path));
  auto bytes = reply->read_at(0, 4);
  ASSERT_TRUE(bytes.ok());
  reply.reset();
  // The last share is gone, so the MediaFile and its TempFile are destroyed and the copy is
  // deleted.
  EXPECT_FALSE(fs::exists(path));
}

TEST(MediaFileLifetime, TemporaryFileCreationFailureNamesThePathTried) {
  const std::string dir = qc_test::scratch_dir("media_temp_fail");
  write_file(dir + "/plain", "not a folder");
  const struct {
    std::string folder, message;
  } cases[] = {
      {"/nonexistent-folder", "No such file or directory"},
      {dir + "/plain", "Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    auto temp = TempFile::create(c.folder, "moravel-qc-playback-", ".mp4");
    ASSERT_FALSE(temp.ok());
    // The expected error is the system text and " at path", then the quoted path tried; the check
    // fixes the text up to the prefix and from the suffix and its closing quote, around the
    // varying part.
    EXPECT_TRUE(random_between(temp.error(), c.message + " at path \"" + c.folder + "/moravel-qc-playback-", ".mp4\""))
        << temp.error();
  }
  fs::remove_all(dir);
}

TEST(MediaFileLifetime, TemporaryNamesDifferBetweenFiles) {
  const std::string dir = qc_test::scratch_dir("media_temp_names");
  std::vector<TempFile> files;
  std::set<std::string> names;
  for (int i = 0; i < 20; ++i) {
    // A dot prefix and an empty suffix: each name is a hidden file with nothing after the varying
    // part.
    auto temp = TempFile::create(dir, ".tmp", "");
    ASSERT_TRUE(temp.ok()) << temp.error();
    EXPECT_TRUE(random_between(temp->path(), dir + "/.tmp", "")) << temp->path();
    names.insert(temp->path());
    files.push_back(std::move(temp).value());
  }
  // Twenty files made one after another got twenty different paths.
  EXPECT_EQ(names.size(), files.size());
  files.clear();
  // Destroying each TempFile removes its file, so the folder is left empty.
  EXPECT_TRUE(fs::is_empty(dir));
  fs::remove_all(dir);
}

// A saved review is published by a rename; the folder holding the new entry is flushed after.
TEST(MediaFileLifetime, FolderFlushSucceedsOnFoldersAndNamesWhatItCannotFlush) {
  const std::string dir = qc_test::scratch_dir("folder-sync");
  // A real folder flushes without error.
  EXPECT_TRUE(sync_folder(dir).ok());
  const std::string file = dir + "/plain";
  std::ofstream(file) << "x";
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {file, "Flushing the folder: Not a directory at path \"" + file + "\""},
      {dir + "/gone", "Flushing the folder: No such file or directory at path \"" + dir + "/gone\""},
  };
  for (const auto& c : cases) {
    const auto synced = sync_folder(c.path);
    ASSERT_FALSE(synced.ok()) << c.path;
    EXPECT_EQ(synced.error(), c.error);
  }
}

}  // namespace
}  // namespace moravel_qc
