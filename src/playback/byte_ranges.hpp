#pragma once
// The Range request header (HTTP byte ranges) resolved against a file length.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace moravel_qc {

struct ByteRange {
  uint64_t first = 0;
  uint64_t length = 0;      // never 0
  bool open_ended = false;  // the "first-" form: it asks for everything from first on
  bool operator==(const ByteRange&) const = default;
};

struct RangeSet {
  size_t named = 0;                    // range specs in the header
  std::vector<ByteRange> satisfiable;  // those that select at least one byte, in header order
};

// "bytes=" (unit in any case) and a comma list of first-last, first- and -suffix specs.
// A last position past the end is cut to the last byte; a first position at or past the end,
// a suffix of 0 and any spec on an empty file select nothing. Positions too large for 64 bits
// saturate. Returns none for a value that does not parse (other unit, last before first,
// stray characters, no spec at all).
std::optional<RangeSet> parse_byte_ranges(std::string_view value, uint64_t file_len);

}  // namespace moravel_qc
