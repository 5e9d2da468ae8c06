#pragma once
// The start of a VUI, the same in H.264 and HEVC up to the video signal fields.
#include "prores/bit_reader.hpp"
#include "qc_engine/prores/parameter_sets.hpp"

namespace qc_engine::prores {

inline std::optional<VideoSignal> read_video_signal(BitReader& bits) {
  if (!bits.flag()) return std::nullopt;
  VideoSignal signal;
  bits.skip(3);  // video_format
  signal.full_range = bits.flag();
  if (bits.flag()) {
    VideoSignal::Colour colour;
    colour.primaries = uint8_t(bits.bits(8));
    colour.transfer = uint8_t(bits.bits(8));
    colour.matrix = uint8_t(bits.bits(8));
    signal.colour = colour;
  }
  return signal;
}

// aspect_ratio_info and overscan_info, the fields before the video signal in both codecs.
inline void skip_vui_head(BitReader& bits) {
  if (bits.flag()) {
    if (bits.bits(8) == 255) bits.skip(32);  // extended SAR
  }
  if (bits.flag()) bits.skip(1);
}

}  // namespace qc_engine::prores
