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
  uint8_t profile_idc = 0;
  bool constraint_set3 = false;
  uint8_t level_idc = 0;
  uint32_t chroma_format_idc = 1;
  uint32_t bit_depth_luma_minus8 = 0;
  uint32_t pic_order_cnt_type = 0;
  uint32_t width_in_mbs = 0;
  uint32_t height_in_map_units = 0;
  bool frame_mbs_only = true;
  // The picture size after cropping, in luma samples; 0 when the cropping leaves nothing.
  uint32_t width = 0;
  uint32_t height = 0;
  bool vui_present = false;
  // Present when the VUI has video_signal_type_present_flag set.
  std::optional<VideoSignal> video_signal;
  // The VUI's max_num_reorder_frames; none when the VUI has no bitstream restriction or its
  // tail cannot be read.
  std::optional<uint32_t> max_num_reorder_frames;
};

// `nal` is the whole NAL unit, header byte first, with its emulation-prevention bytes.
Result<H264Sps> parse_h264_sps(std::span<const uint8_t> nal);

// How many frames a decoder must hold back before it knows the output order: the VUI's
// max_num_reorder_frames, else what the syntax allows (none for intra profiles and picture
// order type 2), else the level's decoded picture buffer in frames, at most 16.
uint32_t h264_reorder_depth(const H264Sps& sps);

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
  // The picture size inside the conformance window, in luma samples.
  uint32_t width = 0;
  uint32_t height = 0;
  bool progressive_source = false;
  bool interlaced_source = false;
  uint32_t bit_depth_luma_minus8 = 0;
  bool vui_present = false;
  std::optional<VideoSignal> video_signal;
  bool field_seq = false;
};

Result<HevcSps> parse_hevc_sps(std::span<const uint8_t> nal);

}  // namespace qc_engine::prores
