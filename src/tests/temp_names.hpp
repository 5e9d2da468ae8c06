#pragma once
// Temporary-file names in tests: the six random characters are unknown, the rest is not.
#include <algorithm>
#include <cctype>
#include <string>

namespace moravel_qc {

// Whether text is head, six letters or digits, then tail.
inline bool random_between(const std::string& text, const std::string& head, const std::string& tail) {
  if (text.size() != head.size() + 6 + tail.size()) return false;
  if (text.compare(0, head.size(), head) != 0 || text.compare(head.size() + 6, tail.size(), tail) != 0) return false;
  return std::all_of(text.begin() + static_cast<long>(head.size()), text.begin() + static_cast<long>(head.size() + 6),
                     [](unsigned char c) { return std::isalnum(c) != 0; });
}

}  // namespace moravel_qc
