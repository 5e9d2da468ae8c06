/*
 * Parses an HTTP Range header value into the byte spans it selects within a file of known length.
 * The value is split at commas, and each non-empty spec is counted in named. A spec that selects
 * any byte is clamped to the file and appended to satisfiable. Any malformed spec rejects the
 * whole header.
 */
#include "playback/byte_ranges.hpp"

#include <limits>

namespace moravel_qc {

namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

bool is_ows(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && is_ows(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ows(s.back())) s.remove_suffix(1);
  return s;
}

// One or more digits, saturating at the largest 64-bit value.
std::optional<uint64_t> parse_position(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Overflow is checked before multiplying: once value exceeds (max − d) / 10 it sticks at the
    // maximum, so twenty nines parse as the largest 64-bit value.
    value = value > (kMax - d) / 10 ? kMax : value * 10 + d;
  }
  return value;
}

bool unit_is_bytes(std::string_view unit) {
  constexpr std::string_view bytes = "bytes";
  if (unit.size() != bytes.size()) return false;
  for (size_t i = 0; i < unit.size(); ++i)
    if ((unit[i] | 0x20) != bytes[i]) return false;
  return true;
}

}  // namespace

std::optional<RangeSet> parse_byte_ranges(std::string_view value, uint64_t file_len) {
  value = trim_ows(value);
  const auto eq = value.find('=');
  if (eq == std::string_view::npos || !unit_is_bytes(value.substr(0, eq))) return std::nullopt;

  RangeSet set;
  std::string_view rest = value.substr(eq + 1);
  while (true) {
    const auto comma = rest.find(',');
    // Only the whole spec is trimmed, so "1 - 5" keeps its inner spaces and fails in
    // parse_position.
    const std::string_view spec = trim_ows(rest.substr(0, comma));
    // Empty list elements are allowed and ignored.
    if (!spec.empty()) {
      const auto dash = spec.find('-');
      if (dash == std::string_view::npos) return std::nullopt;
      const std::string_view left = spec.substr(0, dash);
      const std::string_view right = spec.substr(dash + 1);
      ++set.named;
      if (left.empty()) {
        const auto suffix = parse_position(right);
        if (!suffix) return std::nullopt;
        // With file_len 1000, "-300" selects first 700 and length 300, and "-5000" is cut to the
        // whole file: first 0, length 1000.
        if (*suffix > 0 && file_len > 0) {
          const uint64_t length = *suffix < file_len ? *suffix : file_len;
          set.satisfiable.push_back({file_len - length, length});
        }
      } else {
        const auto first = parse_position(left);
        if (!first) return std::nullopt;
        std::optional<uint64_t> last;
        if (!right.empty()) {
          last = parse_position(right);
          if (!last || *last < *first) return std::nullopt;
        }
        if (*first < file_len) {
          // Since first < file_len, file_len is at least 1 here. With file_len 1000, "500-" gives
          // 500..999, length 500 and open-ended, while "0-1999" is cut to length 1000.
          const uint64_t end = last && *last < file_len - 1 ? *last : file_len - 1;
          set.satisfiable.push_back({*first, end - *first + 1, !last.has_value()});
        }
      }
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  // "bytes=" or "bytes=,," names no spec and fails. "bytes=1000-" on a 1000-byte file parses with
  // named 1 and nothing satisfiable.
  if (set.named == 0) return std::nullopt;
  return set;
}

}  // namespace moravel_qc
