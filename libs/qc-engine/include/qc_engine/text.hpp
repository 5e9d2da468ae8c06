#pragma once
// Text from outside (file names, FFmpeg's messages, four-byte codes) as valid UTF-8.
#include <string>
#include <string_view>

namespace qc_engine {

// Invalid UTF-8 sequences become U+FFFD, one per maximal invalid subpart: the longest prefix
// that could still have begun a valid sequence is replaced as a whole.
std::string lossy_utf8(std::string_view bytes);

}  // namespace qc_engine
