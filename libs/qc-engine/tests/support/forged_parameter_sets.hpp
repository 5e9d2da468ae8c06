/*
 * Builds H.264 and HEVC sequence parameter sets bit by bit with NalWriter in the standards' syntax
 * order, with switches that turn on optional elements such as scaling lists, picture order types,
 * cropping, HRD, reference picture sets and long-term pictures. Both builders return an escaped
 * NAL unit with its header, and avcc and hvcc wrap such units in decoder configuration records.
 */
#pragma once
// Forged H.264 and HEVC parameter sets and configuration records: every optional syntax
// element before the VUI's field facts can be switched on, to test that a parser gets past it.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "support/nal_writer.hpp"

namespace qc_test {

using Bytes = std::vector<uint8_t>;

// Written by write_signal: the colour triple, when present, goes out as three bytes in order
// (primaries, transfer, matrix); no Signal at all clears the signal-present flag.
struct Signal {
  bool full_range;
  std::optional<std::array<uint8_t, 3>> colour;
};

struct AvcFields {
  uint8_t profile = 100;
  uint8_t constraints = 0;
  uint8_t level = 40;
  uint32_t chroma = 1;
  uint32_t depth_minus8 = 0;
  bool scaling = false;
  uint32_t poc_type = 0;
  bool frame_mbs_only = true;
  bool cropping = false;
  bool vui = true;
  bool extended_sar = false;
  bool overscan = false;
  std::optional<Signal> signal;
  // max_num_reorder_frames in a bitstream restriction; none: no restriction.
  std::optional<uint32_t> reorder;
  // At least 1 each, since the SPS stores them minus one; the defaults give 64 by 48 luma samples
  // with frame_mbs_only.
  uint32_t width_mbs = 4;
  uint32_t height_map_units = 3;
};

inline void write_signal(NalWriter& w, const std::optional<Signal>& signal) {
  w.flag(signal.has_value());
  if (!signal) return;
  w.u(3, 5).flag(signal->full_range).flag(signal->colour.has_value());
  if (signal->colour) w.u(8, (*signal->colour)[0]).u(8, (*signal->colour)[1]).u(8, (*signal->colour)[2]);
}

inline Bytes h264_sps(const AvcFields& f) {
  NalWriter w;
  w.u(8, f.profile).u(8, f.constraints).u(8, f.level).ue(0);
  if (f.profile == 100 || f.profile == 110 || f.profile == 244) {
    w.ue(f.chroma);
    if (f.chroma == 3) w.flag(false);
    w.ue(f.depth_minus8).ue(f.depth_minus8).flag(false).flag(f.scaling);
    if (f.scaling) {
      // Only lists 0, 3 and 6 (and 9 for chroma 3) are sent; the others carry just a cleared flag.
      for (unsigned i = 0; i < (f.chroma == 3 ? 12u : 8u); ++i) {
        w.flag(i % 3 == 0);
        if (i % 3 != 0) continue;
        const unsigned size = i < 6 ? 16 : 64;
        // A list that ends early (next scale 0) and one written out in full.
        if (i == 0) {
          // From the start value 8: 8 + 5 = 13, then 13 - 13 = 0, so the list stops after two of
          // its 16 entries.
          w.se(5).se(-13);
        } else {
          // Alternating -6 and +7 give 2, 9, 3, 10 and so on and never reach 0, so every entry is
          // read.
          for (unsigned j = 0; j < size; ++j) w.se(j % 2 ? 7 : -6);
        }
      }
    }
  }
  w.ue(0).ue(f.poc_type);
  if (f.poc_type == 0) w.ue(2);
  if (f.poc_type == 1) {
    w.flag(false).se(-3).se(1).ue(3).se(4).se(-2).se(100);
  }
  w.ue(4).flag(false).ue(f.width_mbs - 1).ue(f.height_map_units - 1).flag(f.frame_mbs_only);
  if (!f.frame_mbs_only) w.flag(true);
  w.flag(true).flag(f.cropping);
  // Offsets left 0, right 1, top 0, bottom 2; in 4:2:0 frame coding each unit is 2 samples, so
  // 64x48 crops to 62x44.
  if (f.cropping) w.ue(0).ue(1).ue(0).ue(2);
  w.flag(f.vui);
  if (f.vui) {
    w.flag(true).u(8, f.extended_sar ? 255 : 1);
    if (f.extended_sar) w.u(16, 4).u(16, 3);
    w.flag(f.overscan);
    if (f.overscan) w.flag(true);
    write_signal(w, f.signal);
    if (!f.reorder) {
      for (int i = 0; i < 6; ++i) w.flag(false);  // the rest of the VUI, all absent
    } else {
      w.flag(false);                               // chroma location
      w.flag(true).u(32, 1).u(32, 50).flag(true);  // timing
      // One NAL HRD with two schedules, then no VCL HRD.
      w.flag(true).ue(1).u(4, 2).u(4, 3);
      for (int i = 0; i < 2; ++i) w.ue(1000).ue(2000).flag(i == 1);
      w.u(5, 23).u(5, 23).u(5, 23).u(5, 24);
      w.flag(false).flag(false).flag(false);  // VCL HRD, low delay, picture structure
      // Bitstream restriction ends with the reorder count and a decoded-frame buffer one larger,
      // so the buffer is never smaller than the reorder count.
      w.flag(true).flag(true).ue(2).ue(1).ue(16).ue(16).ue(*f.reorder).ue(*f.reorder + 1);
    }
  }
  return w.nal({0x67});
}

inline Bytes avcc(const std::vector<Bytes>& sets) {
  // Profile 100 and level 40 are fixed whatever the sets say; 0xFF selects four-byte length fields
  // and the low five bits of the last byte carry the set count.
  Bytes record = {1, 100, 0, 40, 0xFF, uint8_t(0xE0 | sets.size())};
  for (const auto& set : sets) {
    record.push_back(uint8_t(set.size() >> 8));
    record.push_back(uint8_t(set.size()));
    record.insert(record.end(), set.begin(), set.end());
  }
  record.push_back(0);  // no picture parameter sets
  return record;
}

struct HevcFields {
  unsigned sub_layers_minus1 = 0;
  bool progressive = true;
  bool interlaced = false;
  uint32_t chroma = 1;
  uint32_t depth_minus8 = 2;
  bool conformance = false;
  bool scaling_data = false;
  bool pcm = false;
  bool reference_sets = false;
  bool long_term = false;
  bool vui = true;
  bool extended_sar = false;
  std::optional<Signal> signal;
  bool chroma_location = false;
  bool field_seq = false;
};

inline Bytes hevc_sps(const HevcFields& f) {
  NalWriter w;
  w.u(4, 0).u(3, f.sub_layers_minus1).flag(true);
  // profile_tier_level
  w.u(8, 2).u(32, 0x20000000).flag(f.progressive).flag(f.interlaced).flag(false).flag(true).u(44, 0).u(8, 93);
  for (unsigned i = 0; i < f.sub_layers_minus1; ++i) w.flag(i == 0).flag(true);
  // Reserved two-bit fields pad the sub-layer flags to eight pairs: with one extra sub-layer, 2 *
  // (8 - 1) = 14 bits.
  if (f.sub_layers_minus1 > 0) w.u(2 * (8 - f.sub_layers_minus1), 0);
  for (unsigned i = 0; i < f.sub_layers_minus1; ++i) {
    if (i == 0) w.u(8, 1).u(32, 0x40000000).u(4, 0x8).u(44, 0);
    w.u(8, 90);
  }
  w.ue(0).ue(f.chroma);
  if (f.chroma == 3) w.flag(false);
  w.ue(1920).ue(1080).flag(f.conformance);
  // Bottom offset 4 in 4:2:0 units of 2 rows crops 1080 to 1072.
  if (f.conformance) w.ue(0).ue(0).ue(0).ue(4);
  w.ue(f.depth_minus8).ue(f.depth_minus8).ue(4).flag(true);
  for (unsigned i = 0; i <= f.sub_layers_minus1; ++i) w.ue(4).ue(2).ue(0);
  w.ue(0).ue(3).ue(0).ue(3).ue(1).ue(1);
  w.flag(f.scaling_data);
  if (f.scaling_data) {
    w.flag(true);
    for (unsigned size_id = 0; size_id < 4; ++size_id) {
      for (unsigned matrix = 0; matrix < 6; matrix += size_id == 3 ? 3 : 1) {
        // Explicit lists alternate: size 0 sends matrices 0, 2 and 4; size 3 predicts matrix 0
        // from its default and sends matrix 3.
        const bool explicit_list = (size_id + matrix) % 2 == 0;
        w.flag(explicit_list);
        if (!explicit_list) {
          w.ue(matrix > 0 ? 1 : 0);
          continue;
        }
        if (size_id > 1) w.se(-7);
        const unsigned count = size_id == 0 ? 16 : 64;
        for (unsigned i = 0; i < count; ++i) w.se(i % 2 ? 3 : -2);
      }
    }
  }
  w.flag(false).flag(true).flag(f.pcm);
  if (f.pcm) w.u(4, 7).u(4, 7).ue(0).ue(1).flag(true);
  if (f.reference_sets) {
    w.ue(4);
    // Set 0: -1, -3 and +2.
    w.ue(2).ue(1).ue(0).flag(true).ue(1).flag(true).ue(1).flag(false);
    // Set 1 from set 0 shifted by +1: -1 + 1 = 0 drops out, leaving {-2} and {+1, +3}.
    w.flag(true).flag(false).ue(0);
    for (int j = 0; j < 4; ++j) w.flag(true);
    // Set 2 from set 1 (three pictures, so four flags) shifted by -2; two flags unused.
    w.flag(true).flag(true).ue(1);
    // Per entry a used flag, and after each cleared one a use-delta flag: used, unused but kept,
    // unused and dropped, used.
    w.flag(true).flag(false).flag(true).flag(false).flag(false).flag(true);
    // Set 3 written out again.
    w.flag(false).ue(1).ue(0).ue(2).flag(true);
  } else {
    w.ue(0);
  }
  w.flag(f.long_term);
  // Two long-term LSBs of 8 bits each, the width set by the order-count field of 4 above (4 + 4),
  // each followed by its used flag.
  if (f.long_term) w.ue(2).u(8, 0xA5).flag(true).u(8, 0x00).flag(false);
  w.flag(true).flag(true).flag(f.vui);
  if (f.vui) {
    w.flag(true).u(8, f.extended_sar ? 255 : 1);
    if (f.extended_sar) w.u(16, 64).u(16, 45);
    w.flag(false);
    write_signal(w, f.signal);
    w.flag(f.chroma_location);
    if (f.chroma_location) w.ue(2).ue(2);
    w.flag(false).flag(f.field_seq).flag(false).flag(false).flag(false).flag(false);
  }
  w.flag(false);  // sps_extension_present_flag
  return w.nal({0x42, 0x01});
}

inline Bytes hvcc(const std::vector<Bytes>& units) {
  // Configuration fields all zero apart from version 1; the next byte counts arrays.
  Bytes record(22, 0);
  record[0] = 1;
  record.push_back(uint8_t(units.size()));
  for (const auto& unit : units) {
    // Each unit becomes its own array with the completeness bit set, its NAL type from the
    // header's first byte, a count of one and a 16-bit length; units must be non-empty since
    // unit[0] is read.
    record.push_back(uint8_t(0x80 | ((unit[0] >> 1) & 0x3F)));
    record.push_back(0);
    record.push_back(1);
    record.push_back(uint8_t(unit.size() >> 8));
    record.push_back(uint8_t(unit.size()));
    record.insert(record.end(), unit.begin(), unit.end());
  }
  return record;
}

}  // namespace qc_test
