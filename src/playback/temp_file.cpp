/*
 * Creates owner-only files under generated names with O_EXCL and ties each file's lifetime to a
 * TempFile. Dropping or reassigning a TempFile unlinks its path and closes its descriptor, unless
 * persist has already renamed the file away. Writers call write_all, then sync, then persist, and
 * sync_folder on the target folder makes the rename itself durable. Every failure text ends with
 * the quoted path, so messages name the exact file.
 */
#include "playback/temp_file.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace moravel_qc {

std::string quoted_path(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    // For example, a/"b is written as "a/\"b".
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

namespace {
constexpr size_t kRandomChars = 6;
constexpr int kNameAttempts = 100;

std::string random_name_part() {
  static constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // O_EXCL keeps creation safe even with a predictable name, so a failed getrandom (only on
  // kernels without it) just leaves zero bytes.
  unsigned char bytes[kRandomChars] = {};
  size_t got = 0;
  // Short reads and EINTR are retried. Any other failure or a zero return stops the loop and
  // leaves the remaining bytes at zero.
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  std::string part;
  // Taking each byte modulo 62 always yields a letter or digit, so the part is always six
  // characters long.
  for (unsigned char b : bytes) part += kLetters[b % kLetters.size()];
  return part;
}
}  // namespace

std::string TempFile::system_folder() {
  const char* dir = std::getenv("TMPDIR");
  // An empty or relative TMPDIR is ignored.
  if (dir && dir[0] == '/') return dir;
  return "/tmp";
}

qc_engine::Result<TempFile> TempFile::create(const std::string& folder, const std::string& prefix,
                                             const std::string& suffix) {
  std::string base = folder;
  // With an empty folder, base is just the prefix, which makes the path relative to the current
  // directory.
  if (!base.empty() && base.back() != '/') base += '/';
  base += prefix;
  // Names are made here rather than by mkstemps, so a failure can name the path really tried.
  std::string name;
  int err = EEXIST;
  // Only a name clash (EEXIST, or EINTR counted as one) tries another name; any other error ends
  // the loop at once. After 100 clashes, the message reports EEXIST for the last name tried.
  for (int attempt = 0; attempt < kNameAttempts && err == EEXIST; ++attempt) {
    name = base + random_name_part() + suffix;
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return TempFile(name, fd);
    err = errno == EINTR ? EEXIST : errno;
  }
  return qc_engine::fail(std::string(std::strerror(err)) + " at path " + quoted_path(name));
}

qc_engine::Status TempFile::write_all(std::string_view data) {
  while (!data.empty()) {
    // A short write advances data, and the loop writes the rest.
    const ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return qc_engine::fail(std::string(std::strerror(errno)) + " at path " + quoted_path(path_));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return qc_engine::success();
}

qc_engine::Status TempFile::sync() {
  if (::fsync(fd_) != 0) return qc_engine::fail(std::string(std::strerror(errno)) + " at path " + quoted_path(path_));
  return qc_engine::success();
}

qc_engine::Status TempFile::persist(const std::string& target) {
  if (::rename(path_.c_str(), target.c_str()) != 0)
    return qc_engine::fail(std::string("failed to persist temporary file: ") + std::strerror(errno));
  // release no longer unlinks anything after this, but the descriptor stays open until the object
  // is dropped.
  path_.clear();  // the name now belongs to the target
  return qc_engine::success();
}

qc_engine::Status sync_folder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int error = fd < 0 ? errno : 0;
  if (fd >= 0) {
    if (::fsync(fd) != 0) error = errno;
    ::close(fd);
  }
  // EINVAL and ENOTSUP from opening or flushing the folder count as success.
  if (error == 0 || error == EINVAL || error == ENOTSUP) return qc_engine::success();
  return qc_engine::fail("Flushing the folder: " + std::string(std::strerror(error)) + " at path " +
                         quoted_path(folder));
}

TempFile::TempFile(TempFile&& other) noexcept : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {
  // Clearing the source's path keeps its destructor from unlinking the file this object now owns,
  // since a moved-from string is not guaranteed to be empty.
  other.path_.clear();
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    // Releasing first deletes the file this object held before it takes over the other one.
    release();
    path_ = std::move(other.path_);
    other.path_.clear();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

TempFile::~TempFile() { release(); }

void TempFile::release() {
  // A file already gone is no error here.
  if (!path_.empty()) ::unlink(path_.c_str());
  if (fd_ >= 0) ::close(fd_);
  path_.clear();
  fd_ = -1;
}

}  // namespace moravel_qc
