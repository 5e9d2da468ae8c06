#include "prores/bit_reader.hpp"
#include "prores/vui.hpp"
#include "qc_engine/prores/parameter_sets.hpp"

namespace qc_engine::prores {

namespace {

uint16_t be16(std::span<const uint8_t> b, size_t at) { return uint16_t(b[at] << 8 | b[at + 1]); }

bool has_chroma_format_fields(uint32_t profile_idc) {
  switch (profile_idc) {
    case 100: case 110: case 122: case 244: case 44: case 83:
    case 86: case 118: case 128: case 138: case 139: case 134: case 135:
      return true;
    default:
      return false;
  }
}

// The list's values do not matter here, only its length in bits.
void skip_scaling_list(BitReader& bits, unsigned size) {
  int64_t last = 8;
  int64_t next = 8;
  for (unsigned j = 0; j < size && bits.ok(); ++j) {
    if (next != 0) {
      const int64_t delta = bits.se();
      if (delta < -128 || delta > 127) bits.fail();
      next = (last + delta + 256) % 256;
    }
    if (next != 0) last = next;
  }
}

}  // namespace

Result<std::vector<std::span<const uint8_t>>> avcc_sequence_parameter_sets(std::span<const uint8_t> record) {
  if (record.size() < 6) return fail("The avcC record is too short.");
  if (record[0] != 1) return fail("The avcC record has an unknown version.");
  const unsigned count = record[5] & 0x1F;
  std::vector<std::span<const uint8_t>> sets;
  size_t at = 6;
  for (unsigned i = 0; i < count; ++i) {
    if (record.size() - at < 2) return fail("The avcC record ends inside its parameter sets.");
    const size_t length = be16(record, at);
    at += 2;
    if (record.size() - at < length) return fail("The avcC record ends inside its parameter sets.");
    sets.push_back(record.subspan(at, length));
    at += length;
  }
  return sets;
}

Result<H264Sps> parse_h264_sps(std::span<const uint8_t> nal) {
  if (nal.empty() || (nal[0] & 0x1F) != 7) return fail("Not an H.264 sequence parameter set.");
  const std::vector<uint8_t> rbsp = unescape_rbsp(nal.subspan(1));
  BitReader bits(rbsp);
  H264Sps sps;

  const uint32_t profile_idc = bits.bits(8);
  bits.skip(16);  // constraint flags, level_idc
  if (bits.ue() > 31) bits.fail();  // seq_parameter_set_id
  if (has_chroma_format_fields(profile_idc)) {
    const uint32_t chroma_format_idc = bits.ue();
    if (chroma_format_idc > 3) bits.fail();
    if (chroma_format_idc == 3) bits.skip(1);  // separate_colour_plane_flag
    sps.bit_depth_luma_minus8 = bits.ue();
    bits.ue();       // bit_depth_chroma_minus8
    bits.skip(1);    // qpprime_y_zero_transform_bypass_flag
    if (bits.flag()) {  // seq_scaling_matrix_present_flag
      const unsigned lists = chroma_format_idc == 3 ? 12 : 8;
      for (unsigned i = 0; i < lists && bits.ok(); ++i) {
        if (bits.flag()) skip_scaling_list(bits, i < 6 ? 16 : 64);
      }
    }
  }
  bits.ue();  // log2_max_frame_num_minus4
  const uint32_t poc_type = bits.ue();
  if (poc_type == 0) {
    bits.ue();  // log2_max_pic_order_cnt_lsb_minus4
  } else if (poc_type == 1) {
    bits.skip(1);  // delta_pic_order_always_zero_flag
    bits.se();     // offset_for_non_ref_pic
    bits.se();     // offset_for_top_to_bottom_field
    const uint32_t cycle = bits.ue();
    if (cycle > 255) bits.fail();
    for (uint32_t i = 0; i < cycle && bits.ok(); ++i) bits.se();
  } else if (poc_type > 2) {
    bits.fail();
  }
  bits.ue();      // max_num_ref_frames
  bits.skip(1);   // gaps_in_frame_num_value_allowed_flag
  bits.ue();      // pic_width_in_mbs_minus1
  bits.ue();      // pic_height_in_map_units_minus1
  sps.frame_mbs_only = bits.flag();
  if (!sps.frame_mbs_only) bits.skip(1);  // mb_adaptive_frame_field_flag
  bits.skip(1);  // direct_8x8_inference_flag
  if (bits.flag()) {  // frame_cropping_flag
    for (int i = 0; i < 4; ++i) bits.ue();
  }
  sps.vui_present = bits.flag();
  if (sps.vui_present) {
    skip_vui_head(bits);
    sps.video_signal = read_video_signal(bits);
  }
  if (!bits.ok()) return fail("The H.264 sequence parameter set is truncated or invalid.");
  return sps;
}

}  // namespace qc_engine::prores
