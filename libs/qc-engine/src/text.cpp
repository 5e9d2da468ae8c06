/*
 * Decodes UTF-8 one sequence at a time, accepting only shortest-form scalar values up to U+10FFFF.
 * It also builds a lossy copy that keeps each valid sequence and puts REPLACEMENT in place of each
 * rejected one.
 */
#include "qc_engine/text.hpp"

namespace qc_engine {

// Reads bytes[0] unconditionally, so callers must pass a non-empty view. On failure the length
// counts the lead plus the continuation bytes accepted, at least 1: input E2 82 followed by end of
// input yields {nullopt, 2}.
Utf8Step next_utf8(std::string_view bytes) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1};
  size_t need = 0;
  char32_t cp = 0;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1, cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2, cp = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3, cp = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
  } else {
    return {std::nullopt, 1};
  }
  size_t k = 1;
  for (; k <= need && k < bytes.size(); ++k) {
    const unsigned char c = byte(k);
    if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) break;
    cp = (cp << 6) | (c & 0x3F);
  }
  // Only a full run of need continuation bytes gives a code point; stopping at the end of input or
  // at a bad byte does not.
  if (k == need + 1) return {cp, k};
  return {std::nullopt, k};
}

std::string lossy_utf8(std::string_view bytes) {
  static constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const Utf8Step step = next_utf8(bytes);
    if (step.code_point)
      out.append(bytes.substr(0, step.length));
    else
      out += REPLACEMENT;
    // step.length is at least 1, so the loop always advances.
    bytes.remove_prefix(step.length);
  }
  return out;
}

}  // namespace qc_engine
