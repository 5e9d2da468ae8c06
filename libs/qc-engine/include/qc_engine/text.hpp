#pragma once
// Text from outside (file names, FFmpeg's messages, four-byte codes) as valid UTF-8.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qc_engine {

// The first character of `bytes`, which must not be empty: its code point and length, or no
// code point for invalid UTF-8 (an overlong form, a surrogate, a cut sequence), whose length is
// then that of the maximal invalid subpart: the longest prefix that could still have begun a
// valid sequence, at least one byte.
struct Utf8Step {
  std::optional<char32_t> code_point;
  size_t length;
};
Utf8Step next_utf8(std::string_view bytes);

// Invalid UTF-8 sequences become U+FFFD, one per maximal invalid subpart.
std::string lossy_utf8(std::string_view bytes);

}  // namespace qc_engine
