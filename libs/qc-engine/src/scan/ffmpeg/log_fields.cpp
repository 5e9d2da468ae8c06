/*
 * Picks single values out of FFmpeg text lines; field returns the whitespace-delimited token after
 * a key, and is_space is the whitespace test the readers share.
 */
#include "scan/ffmpeg/log_fields.hpp"

namespace qc_engine::scan::ffmpeg {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::optional<std::string_view> field(std::string_view line, std::string_view key) {
  const size_t at = line.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(at + key.size());
  size_t begin = 0;
  while (begin < rest.size() && is_space(rest[begin])) ++begin;
  size_t end = begin;
  while (end < rest.size() && !is_space(rest[end])) ++end;
  // A key that is followed only by white space, as in "rate:" at the end of a line, yields none.
  if (end == begin) return std::nullopt;
  return rest.substr(begin, end - begin);
}

}  // namespace qc_engine::scan::ffmpeg
