/*
 * Reads the fields this engine uses from H.264 sequence parameter sets.
 * `avcc_sequence_parameter_sets` splits an avcC record into SPS NAL units, and `parse_h264_sps`
 * unescapes one and walks it bit by bit, skipping the fields it does not keep. Range checks call
 * `bits.fail()`, and the parse tests `bits.ok()` once before returning. `h264_reorder_depth` then
 * turns the parsed set into how many frames output order may lag decode order.
 */
#include <algorithm>

#include "prores/bit_reader.hpp"
#include "prores/vui.hpp"
#include "qc_engine/prores/parameter_sets.hpp"

namespace qc_engine::prores {

namespace {

// Big-endian read; the caller has already checked that both bytes exist. For example, 0x01 0x02
// gives 258.
uint16_t be16(std::span<const uint8_t> b, size_t at) { return uint16_t(b[at] << 8 | b[at + 1]); }

// Only these profiles carry chroma_format_idc, bit depths and scaling matrices in the SPS; for any
// other profile those H264Sps fields keep their initial values.
bool has_chroma_format_fields(uint32_t profile_idc) {
  switch (profile_idc) {
    case 100:
    case 110:
    case 122:
    case 244:
    case 44:
    case 83:
    case 86:
    case 118:
    case 128:
    case 138:
    case 139:
    case 134:
    case 135: return true;
    default: return false;
  }
}

// The list's values do not matter here, only its length in bits.
void skip_scaling_list(BitReader& bits, unsigned size) {
  // A delta is read only while `next` is nonzero. Once a delta drives `next` to 0, the rest of the
  // list is implied and reads no bits: with `last` at 8, a delta of -8 gives (8 - 8 + 256) % 256 =
  // 0.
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

// The VUI after the video signal, up to max_num_reorder_frames.
std::optional<uint32_t> read_reorder_frames(BitReader& bits) {
  if (bits.flag()) {  // chroma_loc_info_present_flag
    bits.ue();
    bits.ue();
  }
  // num_units_in_tick (32 bits), time_scale (32 bits) and fixed_frame_rate_flag (1 bit).
  if (bits.flag()) bits.skip(32 + 32 + 1);  // timing info
  const auto skip_hrd = [&bits] {
    // cpb_cnt_minus1 + 1, at most 32. Each entry holds bit_rate_value_minus1,
    // cpb_size_value_minus1 and cbr_flag.
    const uint32_t count = bits.ue() + 1;
    if (count > 32) bits.fail();
    bits.skip(8);  // bit_rate_scale, cpb_size_scale
    for (uint32_t i = 0; i < count && bits.ok(); ++i) {
      bits.ue();
      bits.ue();
      bits.skip(1);
    }
    // Four 5-bit lengths.
    bits.skip(20);  // four delay and offset lengths
  };
  const bool nal_hrd = bits.flag();
  if (nal_hrd) skip_hrd();
  const bool vcl_hrd = bits.flag();
  if (vcl_hrd) skip_hrd();
  // low_delay_hrd_flag is present only when at least one HRD was.
  if (nal_hrd || vcl_hrd) bits.skip(1);   // low_delay_hrd_flag
  bits.skip(1);                           // pic_struct_present_flag
  if (!bits.flag()) return std::nullopt;  // bitstream_restriction_flag
  bits.skip(1);                           // motion_vectors_over_pic_boundaries_flag
  for (int i = 0; i < 4; ++i) bits.ue();  // bytes and bits limits, motion vector lengths
  const uint32_t reorder = bits.ue();
  bits.ue();  // max_dec_frame_buffering
  // A truncated tail gives no value rather than a wrong one; `h264_reorder_depth` then falls back
  // to its own estimate.
  if (!bits.ok()) return std::nullopt;
  return reorder;
}

// MaxDpbMbs of the level (H.264 Table A-1); 0 for a level the table does not know.
uint32_t max_dpb_mbs(const H264Sps& sps) {
  // Level 1b is level_idc 11 with constraint_set3 in the Baseline, Main and Extended profiles.
  const bool level_1b =
      sps.level_idc == 9 || (sps.level_idc == 11 && sps.constraint_set3 &&
                             (sps.profile_idc == 66 || sps.profile_idc == 77 || sps.profile_idc == 88));
  // Level 9 and the constrained level 11 are both level 1b, which has the same MaxDpbMbs as level
  // 1.
  if (level_1b) return 396;
  switch (sps.level_idc) {
    case 10: return 396;
    case 11: return 900;
    case 12:
    case 13:
    case 20: return 2376;
    case 21: return 4752;
    case 22:
    case 30: return 8100;
    case 31: return 18000;
    case 32: return 20480;
    case 40:
    case 41: return 32768;
    case 42: return 34816;
    case 50: return 110400;
    case 51:
    case 52: return 184320;
    case 60:
    case 61:
    case 62: return 696320;
    default: return 0;
  }
}

}  // namespace

Result<std::vector<std::span<const uint8_t>>> avcc_sequence_parameter_sets(std::span<const uint8_t> record) {
  if (record.size() < 6) return fail("The avcC record is too short.");
  if (record[0] != 1) return fail("The avcC record has an unknown version.");
  // The low five bits of byte 5 give the SPS count; bytes 0 to 4 are the record's fixed fields.
  // The spans returned point into `record`, which must outlive them.
  const unsigned count = record[5] & 0x1F;
  std::vector<std::span<const uint8_t>> sets;
  size_t at = 6;
  for (unsigned i = 0; i < count; ++i) {
    // `at` never passes `record.size()`, so `size() - at` cannot wrap, and the length is checked
    // before any byte is used.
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
  // NAL unit type 7 is an SPS. The one-byte header is dropped before the emulation-prevention
  // bytes are removed.
  if (nal.empty() || (nal[0] & 0x1F) != 7) return fail("Not an H.264 sequence parameter set.");
  const std::vector<uint8_t> rbsp = unescape_rbsp(nal.subspan(1));
  BitReader bits(rbsp);
  H264Sps sps;

  const uint32_t profile_idc = bits.bits(8);
  sps.profile_idc = uint8_t(profile_idc);
  // The constraint-flags byte; 0x10 is constraint_set3_flag, which later marks level 1b and the
  // intra-only profiles.
  sps.constraint_set3 = (bits.bits(8) & 0x10) != 0;
  sps.level_idc = uint8_t(bits.bits(8));
  if (bits.ue() > 31) bits.fail();  // seq_parameter_set_id
  bool separate_colour_planes = false;
  if (has_chroma_format_fields(profile_idc)) {
    sps.chroma_format_idc = bits.ue();
    if (sps.chroma_format_idc > 3) bits.fail();
    // separate_colour_plane_flag exists only for 4:4:4. When set, the chroma planes are coded like
    // luma, so cropping is not subsampled.
    if (sps.chroma_format_idc == 3) separate_colour_planes = bits.flag();
    sps.bit_depth_luma_minus8 = bits.ue();
    bits.ue();          // bit_depth_chroma_minus8
    bits.skip(1);       // qpprime_y_zero_transform_bypass_flag
    if (bits.flag()) {  // seq_scaling_matrix_present_flag
      // There are 12 lists for 4:4:4 and 8 otherwise; the first six hold 16 entries (4x4) and the
      // rest 64 (8x8).
      const unsigned lists = sps.chroma_format_idc == 3 ? 12 : 8;
      for (unsigned i = 0; i < lists && bits.ok(); ++i) {
        if (bits.flag()) skip_scaling_list(bits, i < 6 ? 16 : 64);
      }
    }
  }
  bits.ue();  // log2_max_frame_num_minus4
  sps.pic_order_cnt_type = bits.ue();
  if (sps.pic_order_cnt_type == 0) {
    bits.ue();  // log2_max_pic_order_cnt_lsb_minus4
  } else if (sps.pic_order_cnt_type == 1) {
    bits.skip(1);  // delta_pic_order_always_zero_flag
    bits.se();     // offset_for_non_ref_pic
    bits.se();     // offset_for_top_to_bottom_field
    const uint32_t cycle = bits.ue();
    if (cycle > 255) bits.fail();
    for (uint32_t i = 0; i < cycle && bits.ok(); ++i) bits.se();
  } else if (sps.pic_order_cnt_type > 2) {
    bits.fail();
  }
  bits.ue();     // max_num_ref_frames
  bits.skip(1);  // gaps_in_frame_num_value_allowed_flag
  const uint32_t width_mbs = bits.ue();
  const uint32_t height_units = bits.ue();
  // The +1 is skipped at UINT32_MAX so the count cannot wrap to 0.
  sps.width_in_mbs = width_mbs == UINT32_MAX ? width_mbs : width_mbs + 1;
  sps.height_in_map_units = height_units == UINT32_MAX ? height_units : height_units + 1;
  sps.frame_mbs_only = bits.flag();
  if (!sps.frame_mbs_only) bits.skip(1);  // mb_adaptive_frame_field_flag
  bits.skip(1);                           // direct_8x8_inference_flag
  uint64_t crop_x = 0;
  uint64_t crop_y = 0;
  if (bits.flag()) {  // frame_cropping_flag
    const uint64_t left = bits.ue(), right = bits.ue(), top = bits.ue(), bottom = bits.ue();
    const bool subsampled = sps.chroma_format_idc != 0 && !separate_colour_planes;
    const uint64_t unit_x = subsampled && sps.chroma_format_idc != 3 ? 2 : 1;
    // Crop units follow chroma subsampling and double vertically for field coding. For 4:2:0
    // progressive at 120x68 macroblocks, a bottom crop of 4 gives crop_y = 8, so 1088 becomes
    // 1080.
    const uint64_t unit_y = (subsampled && sps.chroma_format_idc == 1 ? 2 : 1) * (sps.frame_mbs_only ? 1 : 2);
    crop_x = unit_x * (left + right);
    crop_y = unit_y * (top + bottom);
  }
  const uint64_t full_width = uint64_t(sps.width_in_mbs) * 16;
  const uint64_t full_height = uint64_t(sps.height_in_map_units) * 16 * (sps.frame_mbs_only ? 1 : 2);
  // If the crop would consume the whole frame, or the size would not fit 32 bits, width and height
  // keep their initial values.
  if (crop_x < full_width && crop_y < full_height && full_width <= UINT32_MAX && full_height <= UINT32_MAX) {
    sps.width = uint32_t(full_width - crop_x);
    sps.height = uint32_t(full_height - crop_y);
  }
  sps.vui_present = bits.flag();
  if (sps.vui_present) {
    skip_vui_head(bits);
    sps.video_signal = read_video_signal(bits);
  }
  // Only the fields up to the video signal must be intact; the reorder depth is read after this
  // check.
  if (!bits.ok()) return fail("The H.264 sequence parameter set is truncated or invalid.");
  // The rest of the VUI only adds the reorder depth; a damaged tail loses just that.
  if (sps.vui_present) sps.max_num_reorder_frames = read_reorder_frames(bits);
  return sps;
}

uint32_t h264_reorder_depth(const H264Sps& sps) {
  // An explicit value is capped at 16, the most frames a DPB can hold.
  if (sps.max_num_reorder_frames) return std::min<uint32_t>(*sps.max_num_reorder_frames, 16);
  // Output order is decode order.
  if (sps.pic_order_cnt_type == 2) return 0;
  switch (sps.profile_idc) {
    case 44:
    case 86:
    case 100:
    case 110:
    case 122:
    case 244:
      // With constraint_set3, these High and 4:4:4 profiles are their Intra variants, which have
      // no reordering.
      if (sps.constraint_set3) return 0;  // intra-only profiles
      break;
    default: break;
  }
  const uint64_t frame_mbs = uint64_t(sps.width_in_mbs) * sps.height_in_map_units * (sps.frame_mbs_only ? 1 : 2);
  const uint32_t dpb_mbs = max_dpb_mbs(sps);
  if (frame_mbs == 0 || dpb_mbs == 0) return 16;
  // Without an explicit value, the depth is the number of frames that fit the level's DPB. At
  // level 40, 1920x1088 progressive is 8160 macroblocks per frame, so 32768 / 8160 = 4. An unknown
  // level or a zero size gives 16.
  return uint32_t(std::min<uint64_t>(dpb_mbs / frame_mbs, 16));
}

}  // namespace qc_engine::prores
