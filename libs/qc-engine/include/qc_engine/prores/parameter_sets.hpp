#pragma once
// H.264 and HEVC decoder configuration records and the sequence-parameter-set fields the
// picture metadata needs: parsed only as far as the VUI's video signal and field facts.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "qc_engine/result.hpp"

namespace qc_engine::prores {

// The VUI's video_signal_type fields; `colour` only when colour_description_present_flag is 1.
struct VideoSignal {
  bool full_range = false;
  struct Colour {
    uint8_t primaries = 0;
    uint8_t transfer = 0;
    uint8_t matrix = 0;
  };
  std::optional<Colour> colour;
};

// --- H.264 ---------------------------------------------------------------------------------

// The sequence parameter sets of an avcC record, each a whole NAL unit (header byte first).
Result<std::vector<std::span<const uint8_t>>> avcc_sequence_parameter_sets(std::span<const uint8_t> record);

struct H264Sps {
  uint32_t bit_depth_luma_minus8 = 0;
  bool frame_mbs_only = true;
  bool vui_present = false;
  // Present when the VUI has video_signal_type_present_flag set.
  std::optional<VideoSignal> video_signal;
};

// `nal` is the whole NAL unit, header byte first, with its emulation-prevention bytes.
Result<H264Sps> parse_h264_sps(std::span<const uint8_t> nal);

// --- HEVC ----------------------------------------------------------------------------------

struct HevcNalUnit {
  uint8_t type = 0;
  uint8_t layer_id = 0;
  std::span<const uint8_t> bytes;  // the whole NAL unit, header first
};

// Every NAL unit of an hvcC record's arrays, in record order; type and layer from each
// unit's own header.
Result<std::vector<HevcNalUnit>> hvcc_nal_units(std::span<const uint8_t> record);

struct HevcSps {
  bool progressive_source = false;
  bool interlaced_source = false;
  uint32_t bit_depth_luma_minus8 = 0;
  bool vui_present = false;
  std::optional<VideoSignal> video_signal;
  bool field_seq = false;
};

Result<HevcSps> parse_hevc_sps(std::span<const uint8_t> nal);

}  // namespace qc_engine::prores
