#pragma once
// Dropped file names reach the page as UTF-8 text, which cannot carry every path's bytes. The
// host keeps the bytes of the last drop and maps the page's text back to them.
#include <mutex>
#include <string>
#include <vector>

namespace moravel_qc {

class DroppedPaths {
 public:
  // Remembers a drop; gives the texts the page sees, in the same order.
  std::vector<std::string> remember(std::vector<std::string> paths);
  // The exact bytes of a dropped path whose page text this is; the text itself otherwise.
  std::string resolve(const std::string& page_text);

 private:
  std::mutex mutex_;
  std::vector<std::string> paths_;
};

}  // namespace moravel_qc
