#pragma once
// A new owner-only file with a random name; deleted when dropped.
#include <string>

#include "qc_engine/result.hpp"

namespace moravel_qc {

class TempFile {
 public:
  // Creates <folder>/<prefix>XXXXXX<suffix> exclusively with mode 0600. A failure reads
  // as the system's message, " at path " and the attempted path quoted.
  static qc_engine::Result<TempFile> create(const std::string& folder, const std::string& prefix,
                                            const std::string& suffix);
  // The system temporary folder: $TMPDIR when set and absolute, else /tmp.
  static std::string system_folder();

  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();

  const std::string& path() const { return path_; }
  int fd() const { return fd_; }

 private:
  TempFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  void release();

  std::string path_;
  int fd_ = -1;
};

// A path written the way error texts quote it: in double quotes, with " and \ escaped.
std::string quoted_path(const std::string& path);

}  // namespace moravel_qc
