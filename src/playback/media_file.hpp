#pragma once
// One file the host reads for the page: the opened movie or its playback copy.
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "playback/temp_file.hpp"
#include "qc_engine/result.hpp"

namespace moravel_qc {

inline constexpr std::string_view kNotRegularText = "Playback requires a regular movie file.";
inline constexpr std::string_view kChangedOnDiskText = "The movie changed on disk. Reopen it before continuing.";

// Shared as std::shared_ptr: the selection, each running worker and each media reply hold one.
// The last share closes the file and deletes a playback copy's temporary file.
class MediaFile {
 public:
  struct Stamp {
    dev_t device = 0;
    ino_t inode = 0;
    uint64_t len = 0;
    int64_t modified_seconds = 0;
    int64_t modified_nanoseconds = 0;
    bool operator==(const Stamp&) const = default;
  };

  // Opens read-only without blocking: a FIFO or a device is refused after fstat, never read.
  // Failures: the system's message, or the regular-file text.
  static qc_engine::Result<std::unique_ptr<MediaFile>> open(const std::string& path);

  // Success while the path still names the same file with the same length and modification
  // time as when it was opened; otherwise the changed-on-disk text.
  qc_engine::Status check_path(const std::string& path) const;

  // Exactly count bytes at offset; a file that ended early gives "unexpected end of file".
  // Uses pread, so concurrent replies never share a file position.
  qc_engine::Result<std::vector<uint8_t>> read_at(uint64_t offset, uint64_t count) const;
  // The same into a buffer of the caller's, filled whole.
  qc_engine::Status read_into(uint64_t offset, std::span<uint8_t> out) const;

  // Makes this file own a playback copy's temporary file (before it is shared).
  void keep_temp_file(TempFile file) { temp_file_ = std::move(file); }

  const std::string& mime() const { return mime_; }
  uint64_t len() const { return stamp_.len; }
  const Stamp& stamp() const { return stamp_; }

  MediaFile(const MediaFile&) = delete;
  MediaFile& operator=(const MediaFile&) = delete;
  ~MediaFile();

 private:
  MediaFile(int fd, std::string mime, Stamp stamp) : fd_(fd), mime_(std::move(mime)), stamp_(stamp) {}

  int fd_;
  std::string mime_;
  Stamp stamp_;
  std::optional<TempFile> temp_file_;  // a playback copy only; deleted after fd_ is closed
};

// "video/quicktime" when the path's extension is mov in any ASCII case, else "video/mp4".
std::string mime_for_path(std::string_view path);

}  // namespace moravel_qc
