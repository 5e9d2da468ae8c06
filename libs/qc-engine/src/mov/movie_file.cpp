/*
 * Owns one read-only descriptor plus the size seen at opening; whichever object still holds the
 * descriptor closes it.
 */
#include "mov/movie_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qc_engine::mov {

Result<MovieFile> MovieFile::open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(std::strerror(errno));
  // Built before fstat so that every early failure below closes the descriptor through the
  // destructor.
  MovieFile file(fd, 0);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(std::strerror(errno));
  // A directory reports EISDIR's text; any other non-regular file reports EINVAL's.
  if (!S_ISREG(st.st_mode)) return fail(std::strerror(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  file.size_ = static_cast<uint64_t>(st.st_size);
  return file;
}

MovieFile& MovieFile::operator=(MovieFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    size_ = other.size_;
    // Marking other empty keeps its destructor from closing the moved descriptor.
    other.fd_ = -1;
  }
  return *this;
}

MovieFile::~MovieFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<MovieFile> MovieFile::duplicate() const {
  // The copy keeps the size from opening rather than a fresh fstat.
  const int copy = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return fail(std::strerror(errno));
  return MovieFile(copy, size_);
}

int MovieFile::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

}  // namespace qc_engine::mov
