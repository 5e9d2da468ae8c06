/*
 * Compares and lower-cases text by changing only the letters A-Z, so results never depend on the
 * process locale.
 */
#include "ascii_case.hpp"

#include <algorithm>

namespace moravel_qc {

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // The four-iterator form of std::equal also returns false when the lengths differ.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

std::string ascii_lowercase(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), ascii_lower);
  return lower;
}

}  // namespace moravel_qc
