#include "data_folder.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

namespace moravel_qc {

namespace {
// About what the storage database needs for one write: a page, its log frame and some slack.
constexpr size_t kProbeBytes = 64 * 1024;
}  // namespace

bool folder_can_hold_data(const std::string& folder) {
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  std::string name = folder + "/.storage-check-XXXXXX";
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return false;
  const std::vector<char> bytes(kProbeBytes, 0);
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  const bool held = written == bytes.size() && fsync(fd) == 0;
  close(fd);
  unlink(name.c_str());
  return held;
}

}  // namespace moravel_qc
