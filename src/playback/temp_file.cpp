#include "playback/temp_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace moravel_qc {

std::string quoted_path(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string TempFile::system_folder() {
  const char* dir = std::getenv("TMPDIR");
  if (dir && dir[0] == '/') return dir;
  return "/tmp";
}

qc_engine::Result<TempFile> TempFile::create(const std::string& folder, const std::string& prefix,
                                             const std::string& suffix) {
  std::string name = folder;
  if (!name.empty() && name.back() != '/') name += '/';
  name += prefix + "XXXXXX" + suffix;
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back('\0');
  // mkostemps creates with O_EXCL and mode 0600.
  const int fd = mkostemps(buffer.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    return qc_engine::fail(std::string(std::strerror(err)) + " at path " + quoted_path(name));
  }
  return TempFile(std::string(buffer.data()), fd);
}

qc_engine::Status TempFile::write_all(std::string_view data) {
  while (!data.empty()) {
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
  if (::fsync(fd_) != 0)
    return qc_engine::fail(std::string(std::strerror(errno)) + " at path " + quoted_path(path_));
  return qc_engine::success();
}

qc_engine::Status TempFile::persist(const std::string& target) {
  if (::rename(path_.c_str(), target.c_str()) != 0)
    return qc_engine::fail(std::string("failed to persist temporary file: ") + std::strerror(errno));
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
  if (error == 0 || error == EINVAL || error == ENOTSUP) return qc_engine::success();
  return qc_engine::fail("Flushing the folder: " + std::string(std::strerror(error)) + " at path " + quoted_path(folder));
}

TempFile::TempFile(TempFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {
  other.path_.clear();
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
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
