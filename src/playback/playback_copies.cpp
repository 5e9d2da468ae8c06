/*
 * Tracks the playback copies this process is writing, so that they can be deleted at quit, and
 * sweeps the folder for what ended processes left unfinished. create makes a TempFile, takes an
 * exclusive flock on it and checks that the name still leads to the same file. The constructor
 * then records the path in a process-wide set, and finish or destruction removes it again.
 * remove_copies_in_progress unlinks every recorded path under the set's mutex.
 * remove_unfinished_copies relies on the flock instead: it removes a copy-named file whose lock it
 * can take and that lacks the ftyp-then-moov start.
 */
#include "playback/playback_copies.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

namespace moravel_qc {
namespace {

constexpr int kCreateAttempts = 3;

struct InProgress {
  std::mutex mutex;
  std::set<std::string> paths;
};

InProgress& in_progress() {
  static InProgress* paths = new InProgress;  // never destroyed: a quit may come from any thread
  return *paths;
}

void remember(const std::string& path) {
  auto& state = in_progress();
  std::lock_guard lock(state.mutex);
  state.paths.insert(path);
}

void forget(const std::string& path) {
  // A moved-from or finished copy has an empty path, so its destructor has nothing to forget.
  if (path.empty()) return;
  auto& state = in_progress();
  std::lock_guard lock(state.mutex);
  state.paths.erase(path);
}

bool is_copy_name(std::string_view name) {
  const size_t random_at = kPlaybackPrefix.size();
  // The name must be exactly prefix, six characters and suffix, as in
  // "moravel-qc-playback-aB3xY9.mp4". The six characters must be letters or digits, like the ones
  // TempFile generates.
  if (name.size() != random_at + 6 + kPlaybackSuffix.size() || !name.starts_with(kPlaybackPrefix) ||
      !name.ends_with(kPlaybackSuffix))
    return false;
  for (const char c : name.substr(random_at, 6))
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  return true;
}

bool same_file(int fd, const std::string& path) {
  struct stat held {
  }, named{};
  // This compares the device and inode of the open descriptor with whatever the path names now. It
  // is false once the name was unlinked or points at a different file.
  return ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
         held.st_dev == named.st_dev;
}

uint32_t big_endian(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// An 'ftyp' box and right after it a 'moov' box: how a finished copy begins.
bool starts_with_movie_header(int fd) {
  uint8_t head[16];
  if (::pread(fd, head, sizeof head, 0) != ssize_t(sizeof head) || std::memcmp(head + 4, "ftyp", 4) != 0) return false;
  uint64_t size = big_endian(head);
  // A 32-bit size of 1 means the real size is in the 64-bit field after the type. A size under 8
  // cannot even cover the box header. For example, a size of 0x20 means the next box type is read
  // at offset 36.
  if (size == 1) size = uint64_t(big_endian(head + 8)) << 32 | big_endian(head + 12);
  if (size < 8) return false;
  uint8_t next[8];
  return ::pread(fd, next, sizeof next, off_t(size)) == ssize_t(sizeof next) && std::memcmp(next + 4, "moov", 4) == 0;
}

}  // namespace

qc_engine::Result<CopyInProgress> CopyInProgress::create(const std::string& folder) {
  // A candidate that loses its name is dropped at the end of its iteration, which unlinks its path
  // and closes its descriptor before the next one is made.
  for (int attempt = 0;; ++attempt) {
    auto file = TempFile::create(folder, std::string(kPlaybackPrefix), std::string(kPlaybackSuffix));
    if (!file) return file.failure();
    // Another instance starting up may take the new file for a leftover before it is locked;
    // then its name no longer leads to it and another is made.
    if (::flock(file->fd(), LOCK_EX | LOCK_NB) == 0 && same_file(file->fd(), file->path()))
      return CopyInProgress(std::move(file).value());
    // After kCreateAttempts (3) lost candidates, creation gives up and reports the last path it
    // tried.
    if (attempt + 1 == kCreateAttempts)
      return qc_engine::fail("it was removed as it was made at path " + quoted_path(file->path()));
  }
}

CopyInProgress::CopyInProgress(TempFile file) : file_(std::move(file)) { remember(file_.path()); }

// The source keeps an emptied TempFile, so only the new owner forgets the path when it is
// destroyed.
CopyInProgress::CopyInProgress(CopyInProgress&& other) noexcept : file_(std::move(other.file_)) {}

// Dropping a copy without finish also destroys file_, which unlinks the unfinished copy.
CopyInProgress::~CopyInProgress() { forget(file_.path()); }

// The path is forgotten while file_ still holds it. After the move, file_ is empty, so the
// destructor's forget does nothing.
TempFile CopyInProgress::finish() && {
  forget(file_.path());
  return std::move(file_);
}

void remove_copies_in_progress() {
  auto& state = in_progress();
  std::lock_guard lock(state.mutex);
  // This only unlinks: the descriptors stay open and the set keeps its entries.
  for (const auto& path : state.paths) ::unlink(path.c_str());
}

size_t remove_unfinished_copies(const std::string& folder) {
  DIR* listing = ::opendir(folder.c_str());
  if (!listing) return 0;
  size_t removed = 0;
  const int dir = ::dirfd(listing);
  while (const dirent* entry = ::readdir(listing)) {
    if (!is_copy_name(entry->d_name)) continue;
    // O_NOFOLLOW refuses symlinks, and O_NONBLOCK keeps the open from waiting on a special file
    // with a copy's name; the regular-file test comes after the open.
    const int fd = ::openat(dir, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    // The tests stop at the first one that fails. A successful flock means no process holds the
    // copy, and close releases that lock again.
    struct stat st {};
    // A copy being made holds its lock until it is finished or removed.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 && !starts_with_movie_header(fd) && ::unlinkat(dir, entry->d_name, 0) == 0)
      ++removed;
    ::close(fd);
  }
  ::closedir(listing);
  // This counts only the files that were actually unlinked; a folder that cannot be opened gives
  // 0.
  return removed;
}

}  // namespace moravel_qc
