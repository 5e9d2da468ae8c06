// Range header values against a few file lengths: no crash, and every range inside the file.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "playback/byte_ranges.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view value(reinterpret_cast<const char*>(data), size);
  for (const uint64_t len : {uint64_t{0}, uint64_t{1}, uint64_t{4194304}, UINT64_MAX}) {
    const auto set = moravel_qc::parse_byte_ranges(value, len);
    if (!set) continue;
    if (set->satisfiable.size() > set->named) std::abort();
    for (const auto& r : set->satisfiable)
      if (r.length == 0 || r.first >= len || r.length > len - r.first) std::abort();
    // An open-ended range always runs to the end of the file.
    for (const auto& r : set->satisfiable)
      if (r.open_ended && r.length != len - r.first) std::abort();
  }
  return 0;
}
