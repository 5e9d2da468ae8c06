/*
 * Opens movie files read-only as regular files, records a stamp of device, inode, length and
 * modification time, and reads exact byte spans with pread. check_path reopens the path and
 * compares stamps, so callers can tell when the file on disk was replaced or altered. The
 * destructor closes the descriptor.
 */
#include "playback/media_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace moravel_qc {

using qc_engine::fail;
using qc_engine::Result;
using qc_engine::Status;

namespace {

// O_NONBLOCK keeps a FIFO without a writer from hanging the open; O_NOCTTY keeps a terminal
// from becoming ours. Neither changes how a regular file reads.
constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

std::string system_text(int err) { return std::strerror(err); }

MediaFile::Stamp stamp_of(const struct stat& st) {
  // Device and inode change when the path comes to name another file. Length and nanosecond
  // modification time change with writes to the same file.
  return {st.st_dev, st.st_ino, static_cast<uint64_t>(st.st_size), st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

}  // namespace

std::string mime_for_path(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  // A leading dot names a hidden file, not an extension.
  if (dot == std::string_view::npos || dot == 0) return "video/mp4";
  const std::string_view ext = name.substr(dot + 1);
  if (ext.size() == 3 && (ext[0] | 0x20) == 'm' && (ext[1] | 0x20) == 'o' && (ext[2] | 0x20) == 'v')
    return "video/quicktime";
  return "video/mp4";
}

Result<std::unique_ptr<MediaFile>> MediaFile::open(const std::string& path) {
  const int fd = ::open(path.c_str(), kOpenFlags);
  if (fd < 0) return fail(system_text(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // errno is saved before close, which may overwrite it.
    const int err = errno;
    ::close(fd);
    return fail(system_text(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(std::string(kNotRegularText));
  }
  return std::unique_ptr<MediaFile>(new MediaFile(fd, mime_for_path(path), stamp_of(st)));
}

Status MediaFile::check_path(const std::string& path) const {
  const int fd = ::open(path.c_str(), kOpenFlags);
  // Any failure to reopen, such as a deleted file, counts as a change.
  if (fd < 0) return fail(std::string(kChangedOnDiskText));
  struct stat st {};
  const bool ok = ::fstat(fd, &st) == 0;
  ::close(fd);
  if (!ok || stamp_of(st) != stamp_) return fail(std::string(kChangedOnDiskText));
  return qc_engine::success();
}

Result<std::vector<uint8_t>> MediaFile::read_at(uint64_t offset, uint64_t count) const {
  std::vector<uint8_t> buffer(count);
  if (auto read = read_into(offset, buffer); !read.ok()) return fail(read.error());
  return buffer;
}

Status MediaFile::read_into(uint64_t offset, std::span<uint8_t> out) const {
  size_t done = 0;
  while (done < out.size()) {
    // pread may return fewer bytes than asked, so the loop advances by what arrived and retries an
    // interrupted call.
    const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(system_text(errno));
    }
    // Zero bytes mean the file ended before the span was filled, as when the file was truncated
    // after it was opened.
    if (n == 0) return fail("unexpected end of file");
    done += static_cast<size_t>(n);
  }
  return qc_engine::success();
}

MediaFile::~MediaFile() { ::close(fd_); }

}  // namespace moravel_qc
