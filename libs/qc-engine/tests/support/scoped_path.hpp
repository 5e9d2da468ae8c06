#pragma once
// Fake programs found through PATH.
#include <cstdlib>
#include <optional>
#include <string>

namespace qc_test {

// Puts a folder first and alone on PATH for the life of the object.
class ScopedPath {
 public:
  explicit ScopedPath(const std::string& folder) {
    if (const char* old = std::getenv("PATH")) old_ = old;
    ::setenv("PATH", folder.c_str(), 1);
  }
  ~ScopedPath() {
    if (old_)
      ::setenv("PATH", old_->c_str(), 1);
    else
      ::unsetenv("PATH");
  }
  ScopedPath(const ScopedPath&) = delete;
  ScopedPath& operator=(const ScopedPath&) = delete;

 private:
  std::optional<std::string> old_;
};

}  // namespace qc_test
