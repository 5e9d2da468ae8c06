/*
 * Converts raw PCM bytes into normalised sample values and detects 16-bit full-scale values in
 * decoded output.
 */
#include "qc_engine/prores/pcm_values.hpp"

#include <bit>
#include <cmath>
#include <cstring>

namespace qc_engine::prores::audio {

// Integers are scaled by 2^(bits-1): signed 16-bit 0x8000 gives -1.0, and unsigned values are
// offset first, so unsigned 8-bit 0 gives -1.0 and 128 gives 0.0.
double decode_sample(std::span<const uint8_t> bytes, const PcmLayout& layout) {
  const size_t n = bytes.size() < 8 ? bytes.size() : 8;
  uint64_t raw = 0;
  if (layout.big_endian) {
    for (size_t i = 0; i < n; ++i) raw = (raw << 8) | bytes[i];
  } else {
    for (size_t i = 0; i < n; ++i) raw |= uint64_t(bytes[i]) << (8 * i);
  }
  if (layout.is_float) {
    if (layout.bits == 32) return double(std::bit_cast<float>(uint32_t(raw)));
    return std::bit_cast<double>(raw);
  }
  // ldexp keeps the scale exact for any bit count, including nonsense ones.
  const double scale = std::ldexp(1.0, int(layout.bits > 1024 ? 1024 : layout.bits) - 1);
  if (layout.is_signed) {
    int64_t value = int64_t(raw);
    if (layout.bits == 0) {
      value = 0;
    } else if (layout.bits < 64) {
      const unsigned shift = 64 - layout.bits;
      // Shifting left, then arithmetically right, sign-extends the low bits.
      value = int64_t(raw << shift) >> shift;
    }
    return double(value) / scale;
  }
  return (double(raw) - scale) / scale;
}

bool reaches_full_scale(std::span<const uint8_t> bytes) {
  // Reads little-endian 16-bit pairs; an odd trailing byte is ignored.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const uint16_t v = uint16_t(bytes[i] | (bytes[i + 1] << 8));
    if (v == 0x7FFF || v == 0x8000) return true;
  }
  return false;
}

}  // namespace qc_engine::prores::audio
