#pragma once
// Fake programs found through PATH.
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "qc_engine/scan/ffmpeg.hpp"

namespace qc_test {

// Puts a folder alone on PATH for the life of the object, and leaves the platform's folders
// out of the FFmpeg lookup: the folder is the only place a program is found.
class ScopedPath {
 public:
  explicit ScopedPath(const std::string& folder) : folders_(qc_engine::scan::ffmpeg::platform_folders()) {
    if (const char* old = std::getenv("PATH")) old_ = old;
    ::setenv("PATH", folder.c_str(), 1);
    qc_engine::scan::ffmpeg::set_platform_folders({});
  }
  ~ScopedPath() {
    qc_engine::scan::ffmpeg::set_platform_folders(folders_);
    if (old_)
      ::setenv("PATH", old_->c_str(), 1);
    else
      ::unsetenv("PATH");
  }
  ScopedPath(const ScopedPath&) = delete;
  ScopedPath& operator=(const ScopedPath&) = delete;

 private:
  std::vector<std::string> folders_;
  std::optional<std::string> old_;
};

}  // namespace qc_test
