#pragma once
// The one way the engine opens a movie: read-only, closed on exec, never waiting on a FIFO or a
// device, and only a regular file. Every reader then reads with pread at absolute offsets.
#include <cstdint>
#include <string>

#include "qc_engine/result.hpp"

namespace qc_engine::mov {

class MovieFile {
 public:
  // The error is the system's text alone; callers say what they were opening.
  static Result<MovieFile> open(const std::string& path);

  MovieFile(MovieFile&& other) noexcept : fd_(other.fd_), size_(other.size_) { other.fd_ = -1; }
  MovieFile& operator=(MovieFile&& other) noexcept;
  MovieFile(const MovieFile&) = delete;
  MovieFile& operator=(const MovieFile&) = delete;
  ~MovieFile();

  int fd() const { return fd_; }
  uint64_t size() const { return size_; }  // at opening
  // A second descriptor of the same file, for a reader that keeps its own.
  Result<MovieFile> duplicate() const;
  // Hands the descriptor to a caller that closes it (a stdio stream).
  int release();

 private:
  MovieFile(int fd, uint64_t size) : fd_(fd), size_(size) {}
  int fd_ = -1;
  uint64_t size_ = 0;
};

}  // namespace qc_engine::mov
