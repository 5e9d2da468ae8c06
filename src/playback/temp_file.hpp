#pragma once
// A new owner-only file with a random name; deleted when dropped.
#include <string>
#include <string_view>

#include "qc_engine/result.hpp"

namespace moravel_qc {

class TempFile {
 public:
  // Creates <folder>/<prefix><six random letters or digits><suffix> exclusively with mode
  // 0600. A failure reads as the system's message, " at path " and the path tried, quoted.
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

  // Writes all of data (retrying short writes). Failures read like creation failures.
  qc_engine::Status write_all(std::string_view data);
  // Flushes the contents to the disk, so that a rename published afterwards never exposes a
  // file whose data a power loss could still take away.
  qc_engine::Status sync();
  // Renames the file over target, replacing any file there; from then on it is no longer
  // deleted when dropped. A failure reads "failed to persist temporary file: " and the cause,
  // and the file is still deleted when dropped.
  qc_engine::Status persist(const std::string& target);

 private:
  TempFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  void release();

  std::string path_;
  int fd_ = -1;
};

// Flushes a folder's entries to the disk, so that a rename into it survives a power loss.
// Filesystems that cannot flush a folder are taken as done. A failure reads "Flushing the
// folder: ", the system's message, " at path " and the folder quoted.
qc_engine::Status sync_folder(const std::string& folder);

// A path written the way error texts quote it: in double quotes, with " and \ escaped.
std::string quoted_path(const std::string& path);

}  // namespace moravel_qc
