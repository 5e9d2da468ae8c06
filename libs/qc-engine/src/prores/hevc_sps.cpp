/*
 * Reads the fields this engine uses from HEVC parameter sets. `hvcc_nal_units` splits an hvcC
 * record's arrays into NAL units, each with its type and layer id. `parse_hevc_sps` walks one SPS
 * RBSP into its VUI, keeping the size, bit depth, source flags, video signal and field_seq.
 * Short-term reference picture sets are rebuilt rather than skipped, because a predicted set's
 * length in bits depends on how many delta POCs the set before it holds.
 */
#include <algorithm>
#include <vector>

#include "prores/bit_reader.hpp"
#include "prores/vui.hpp"
#include "qc_engine/prores/parameter_sets.hpp"

namespace qc_engine::prores {

namespace {

// The fixed part of an hvcC record; its last byte, index 22, is the array count.
constexpr size_t kHvccHeaderBytes = 23;
// Limits of the standard; anything larger is a corrupt set, and the caps bound the work.
constexpr uint32_t kMaxShortTermSets = 64;
constexpr uint32_t kMaxDeltaPocs = 16;
constexpr uint32_t kMaxLongTermPics = 32;

struct ShortTermSet {
  std::vector<int64_t> negative;  // DeltaPocS0, nearest first
  std::vector<int64_t> positive;  // DeltaPocS1, nearest first
  size_t size() const { return negative.size() + positive.size(); }
};

void skip_profile_tier_level(BitReader& bits, unsigned max_sub_layers_minus1, HevcSps& sps) {
  bits.skip(8);   // general_profile_space, tier, profile_idc
  bits.skip(32);  // general_profile_compatibility_flags
  // Progressive and interlaced source are the first two general constraint flags after the 32
  // compatibility flags.
  sps.progressive_source = bits.flag();
  sps.interlaced_source = bits.flag();
  bits.skip(2 + 43 + 1);  // non_packed, frame_only, the constraint bits
  bits.skip(8);           // general_level_idc
  // The caller reaches this only while the reader is ok, and it fails counts above 6 beforehand,
  // so these eight-entry arrays are not overrun.
  bool profile_present[8] = {};
  bool level_present[8] = {};
  for (unsigned i = 0; i < max_sub_layers_minus1; ++i) {
    profile_present[i] = bits.flag();
    level_present[i] = bits.flag();
  }
  // The flag pairs are padded to eight entries with two reserved bits each. With
  // max_sub_layers_minus1 = 2, two pairs are read and 12 bits are skipped.
  if (max_sub_layers_minus1 > 0) bits.skip(2 * (8 - max_sub_layers_minus1));
  for (unsigned i = 0; i < max_sub_layers_minus1; ++i) {
    // 88 bits of sub-layer profile and 8 of sub-layer level.
    if (profile_present[i]) bits.skip(88);
    if (level_present[i]) bits.skip(8);
  }
}

void skip_scaling_list_data(BitReader& bits) {
  for (unsigned size_id = 0; size_id < 4 && bits.ok(); ++size_id) {
    // size_id 3 (32x32) visits only matrices 0 and 3.
    for (unsigned matrix_id = 0; matrix_id < 6 && bits.ok(); matrix_id += size_id == 3 ? 3 : 1) {
      if (!bits.flag()) {  // scaling_list_pred_mode_flag
        bits.ue();         // scaling_list_pred_matrix_id_delta
        continue;
      }
      // 4x4 lists hold 16 coefficients and all larger ones 64: size_id 2 gives 1 << 8 = 256,
      // capped to 64.
      const unsigned coefficients = std::min(64u, 1u << (4 + (size_id << 1)));
      // Only the 16x16 and 32x32 lists carry a separate DC value.
      if (size_id > 1) bits.se();  // scaling_list_dc_coef_minus8
      for (unsigned i = 0; i < coefficients && bits.ok(); ++i) bits.se();
    }
  }
}

// st_ref_pic_set(index) of an SPS; predicted sets need the earlier ones' delta POCs.
ShortTermSet read_short_term_set(BitReader& bits, size_t index, const std::vector<ShortTermSet>& earlier) {
  ShortTermSet set;
  // inter_ref_pic_set_prediction_flag exists only after the first set.
  const bool predicted = index != 0 && bits.flag();
  if (predicted) {
    // In an SPS the reference is always the set just before (delta_idx_minus1 is absent).
    const ShortTermSet& ref = earlier[index - 1];
    const bool negative_sign = bits.flag();
    const uint32_t abs_delta_minus1 = bits.ue();
    // abs_delta_rps_minus1 lies in 0..32767.
    if (abs_delta_minus1 > 0x7FFF) bits.fail();
    const int64_t delta_rps = (negative_sign ? -1 : 1) * (int64_t(abs_delta_minus1) + 1);
    const size_t n = ref.size();
    // There is one flag pair per picture of `ref`, plus a last pair for delta_rps itself.
    // use_delta_flag is absent when used_by_curr_pic_flag is set, and is then taken as 1.
    std::vector<bool> used(n + 1);
    std::vector<bool> use_delta(n + 1, true);
    for (size_t j = 0; j <= n; ++j) {
      used[j] = bits.flag();
      if (!used[j]) use_delta[j] = bits.flag();
    }
    // Derivation of the standard: ref's pictures shifted by delta_rps, plus delta_rps itself.
    const size_t neg = ref.negative.size();
    // The loops keep each list nearest first. With `ref` negative {-1, -2}, delta_rps -1 and all
    // flags set: -1 is pushed, then -2 and -3, giving {-1, -2, -3}.
    for (size_t j = ref.positive.size(); j-- > 0;) {
      const int64_t poc = ref.positive[j] + delta_rps;
      if (poc < 0 && use_delta[neg + j]) set.negative.push_back(poc);
    }
    if (delta_rps < 0 && use_delta[n]) set.negative.push_back(delta_rps);
    for (size_t j = 0; j < neg; ++j) {
      const int64_t poc = ref.negative[j] + delta_rps;
      if (poc < 0 && use_delta[j]) set.negative.push_back(poc);
    }
    for (size_t j = neg; j-- > 0;) {
      const int64_t poc = ref.negative[j] + delta_rps;
      if (poc > 0 && use_delta[j]) set.positive.push_back(poc);
    }
    if (delta_rps > 0 && use_delta[n]) set.positive.push_back(delta_rps);
    for (size_t j = 0; j < ref.positive.size(); ++j) {
      const int64_t poc = ref.positive[j] + delta_rps;
      if (poc > 0 && use_delta[neg + j]) set.positive.push_back(poc);
    }
  } else {
    const uint32_t negatives = bits.ue();
    const uint32_t positives = bits.ue();
    if (negatives > kMaxDeltaPocs || positives > kMaxDeltaPocs) {
      bits.fail();
      return set;
    }
    int64_t poc = 0;
    for (uint32_t i = 0; i < negatives; ++i) {
      // delta_poc_s0_minus1 steps away from the current picture, so each entry is further than the
      // last.
      poc -= int64_t(bits.ue()) + 1;
      bits.skip(1);  // used_by_curr_pic_s0_flag
      set.negative.push_back(poc);
    }
    poc = 0;
    for (uint32_t i = 0; i < positives; ++i) {
      poc += int64_t(bits.ue()) + 1;
      bits.skip(1);  // used_by_curr_pic_s1_flag
      set.positive.push_back(poc);
    }
  }
  // A predicted set can grow past the count checked for explicit sets, so the total is checked
  // again.
  if (set.size() > kMaxDeltaPocs) bits.fail();
  return set;
}

}  // namespace

Result<std::vector<HevcNalUnit>> hvcc_nal_units(std::span<const uint8_t> record) {
  if (record.size() < kHvccHeaderBytes) return fail("The hvcC record is too short.");
  if (record[0] != 1) return fail("The hvcC record has an unknown version.");
  const unsigned arrays = record[22];
  std::vector<HevcNalUnit> units;
  size_t at = kHvccHeaderBytes;
  auto left = [&] { return record.size() - at; };
  for (unsigned a = 0; a < arrays; ++a) {
    if (left() < 3) return fail("The hvcC record ends inside its arrays.");
    // The first byte of each array (completeness and type) is skipped; each unit's own header
    // gives its type.
    const unsigned count = unsigned(record[at + 1] << 8 | record[at + 2]);
    at += 3;
    for (unsigned i = 0; i < count; ++i) {
      if (left() < 2) return fail("The hvcC record ends inside its arrays.");
      const size_t length = size_t(record[at] << 8 | record[at + 1]);
      at += 2;
      if (left() < length) return fail("The hvcC record ends inside its arrays.");
      const auto bytes = record.subspan(at, length);
      at += length;
      // The two-byte header is checked only after `at` has moved past the unit, so the walk stays
      // aligned even when this fails.
      if (length < 2) return fail("The hvcC record holds a NAL unit without a header.");
      units.push_back(
          HevcNalUnit{uint8_t((bytes[0] >> 1) & 0x3F), uint8_t((bytes[0] & 1) << 5 | bytes[1] >> 3), bytes});
    }
  }
  return units;
}

Result<HevcSps> parse_hevc_sps(std::span<const uint8_t> nal) {
  // Type 33 is an SPS; HEVC NAL headers are two bytes.
  if (nal.size() < 2 || ((nal[0] >> 1) & 0x3F) != 33) return fail("Not an HEVC sequence parameter set.");
  const std::vector<uint8_t> rbsp = unescape_rbsp(nal.subspan(2));
  BitReader bits(rbsp);
  HevcSps sps;

  bits.skip(4);  // sps_video_parameter_set_id
  const unsigned max_sub_layers_minus1 = bits.bits(3);
  if (max_sub_layers_minus1 > 6) bits.fail();
  bits.skip(1);  // sps_temporal_id_nesting_flag
  if (bits.ok()) skip_profile_tier_level(bits, max_sub_layers_minus1, sps);
  if (bits.ue() > 15) bits.fail();  // sps_seq_parameter_set_id
  const uint32_t chroma_format_idc = bits.ue();
  if (chroma_format_idc > 3) bits.fail();
  const bool separate_colour_planes = chroma_format_idc == 3 && bits.flag();
  // HEVC gives width and height in luma samples, not in blocks.
  const uint64_t width = bits.ue();
  const uint64_t height = bits.ue();
  uint64_t crop_x = 0;
  uint64_t crop_y = 0;
  if (bits.flag()) {  // conformance_window_flag
    const uint64_t left = bits.ue(), right = bits.ue(), top = bits.ue(), bottom = bits.ue();
    const bool subsampled = chroma_format_idc != 0 && !separate_colour_planes;
    crop_x = (subsampled && chroma_format_idc != 3 ? 2 : 1) * (left + right);
    crop_y = (subsampled && chroma_format_idc == 1 ? 2 : 1) * (top + bottom);
  }
  if (crop_x < width && crop_y < height) {
    sps.width = uint32_t(width - crop_x);
    sps.height = uint32_t(height - crop_y);
  }
  sps.bit_depth_luma_minus8 = bits.ue();
  bits.ue();  // bit_depth_chroma_minus8
  const uint32_t log2_max_poc_lsb_minus4 = bits.ue();
  // The POC LSB length is 4 to 16 bits; it sizes the long-term entries read below.
  if (log2_max_poc_lsb_minus4 > 12) bits.fail();
  const bool ordering_for_each_layer = bits.flag();
  // When the flag is clear, only the highest sub-layer's three values are present: one iteration
  // when max_sub_layers_minus1 is 2.
  for (unsigned i = ordering_for_each_layer ? 0 : max_sub_layers_minus1; i <= max_sub_layers_minus1; ++i) {
    bits.ue();  // sps_max_dec_pic_buffering_minus1
    bits.ue();  // sps_max_num_reorder_pics
    bits.ue();  // sps_max_latency_increase_plus1
  }
  for (int i = 0; i < 6; ++i) bits.ue();                         // coding and transform block sizes, hierarchy depths
  // The short circuit reads the second flag only when scaling lists are enabled, as the syntax
  // does.
  if (bits.flag() && bits.flag()) skip_scaling_list_data(bits);  // scaling_list_enabled, data present
  bits.skip(2);       // amp_enabled_flag, sample_adaptive_offset_enabled_flag
  if (bits.flag()) {  // pcm_enabled_flag
    bits.skip(8);     // pcm sample bit depths
    bits.ue();        // log2_min_pcm_luma_coding_block_size_minus3
    bits.ue();        // log2_diff_max_min_pcm_luma_coding_block_size
    bits.skip(1);     // pcm_loop_filter_disabled_flag
  }
  const uint32_t short_term_sets = bits.ue();
  if (short_term_sets > kMaxShortTermSets) bits.fail();
  std::vector<ShortTermSet> sets;
  // Each set is passed those already read, and the loop stops once the reader fails. A predicted
  // set at index i therefore always finds set i - 1.
  for (uint32_t i = 0; i < short_term_sets && bits.ok(); ++i) sets.push_back(read_short_term_set(bits, i, sets));
  if (bits.flag()) {  // long_term_ref_pics_present_flag
    const uint32_t long_term = bits.ue();
    if (long_term > kMaxLongTermPics) bits.fail();
    // lt_ref_pic_poc_lsb_sps (log2_max_poc_lsb bits) plus used_by_curr_pic_lt_sps_flag.
    for (uint32_t i = 0; i < long_term && bits.ok(); ++i) bits.skip(log2_max_poc_lsb_minus4 + 4 + 1);
  }
  bits.skip(2);  // sps_temporal_mvp_enabled_flag, strong_intra_smoothing_enabled_flag
  sps.vui_present = bits.flag();
  if (sps.vui_present) {
    skip_vui_head(bits);
    sps.video_signal = read_video_signal(bits);
    if (bits.flag()) {  // chroma_loc_info_present_flag
      bits.ue();
      bits.ue();
    }
    bits.skip(1);  // neutral_chroma_indication_flag
    // field_seq_flag is the last VUI field read; nothing after it is needed.
    sps.field_seq = bits.flag();
  }
  if (!bits.ok()) return fail("The HEVC sequence parameter set is truncated or invalid.");
  return sps;
}

}  // namespace qc_engine::prores
