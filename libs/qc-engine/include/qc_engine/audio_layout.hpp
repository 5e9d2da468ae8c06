/*
 * Names the engine's channel-layout codes and maps each to a channel count and a display name. A
 * layout is a code plus a discrete count that only kDiscrete reads. Codes 0 to 15 are consecutive;
 * the two highest 16-bit values mark a seven-one layout with sides and an undetermined one.
 */
#pragma once
// The engine's channel-layout code shared by inspection, decoders, detector and meter.
#include <cstdint>
#include <optional>
#include <string_view>

namespace qc_engine::scan::audio {

struct AudioLayout {
  static constexpr uint16_t kMono = 0;
  static constexpr uint16_t kStereo = 1;
  static constexpr uint16_t k2_1 = 2;
  static constexpr uint16_t k3_0 = 3;
  static constexpr uint16_t kQuad = 4;
  static constexpr uint16_t k4_0 = 5;
  static constexpr uint16_t k4_1 = 6;
  static constexpr uint16_t k5_0 = 7;
  static constexpr uint16_t k5_1 = 8;
  static constexpr uint16_t k6_0 = 9;
  static constexpr uint16_t k6_1 = 10;
  static constexpr uint16_t k7_0 = 11;
  static constexpr uint16_t k7_1 = 12;
  static constexpr uint16_t kLoRo = 13;
  static constexpr uint16_t kLtRt = 14;
  static constexpr uint16_t kDiscrete = 15;
  // Front left, front right, centre, LFE, back left, back right, side left, side right.
  static constexpr uint16_t kSevenOneSides = 0xFFFF;
  static constexpr uint16_t kUndetermined = 0xFFFE;

  // Defaults to undetermined, whose channel_count() is 8 through the switch's default.
  uint16_t code = kUndetermined;
  uint16_t discrete_count = 0;  // meaningful only for kDiscrete

  // Codes listed together share a count. kDiscrete returns discrete_count unchanged, so 0 when
  // unset. Every other unlisted code, kSevenOneSides and kUndetermined included, counts as 8:
  // {kUndetermined, 0} gives 8.
  static constexpr uint16_t channel_count(uint16_t code, uint16_t discrete_count) {
    switch (code) {
      case kMono: return 1;
      case kStereo:
      case kLoRo:
      case kLtRt: return 2;
      case k2_1:
      case k3_0: return 3;
      case kQuad:
      case k4_0: return 4;
      case k4_1:
      case k5_0: return 5;
      case k5_1:
      case k6_0: return 6;
      case k6_1:
      case k7_0: return 7;
      case k7_1: return 8;
      case kDiscrete: return discrete_count;
      default: return 8;
    }
  }
  constexpr uint16_t channel_count() const { return channel_count(code, discrete_count); }

  // The layout's name; none for discrete and undetermined layouts.
  static constexpr std::optional<std::string_view> name(uint16_t code) {
    switch (code) {
      case kMono: return "mono";
      case kStereo: return "stereo";
      case k2_1: return "2.1";
      case k3_0: return "3.0";
      case kQuad: return "quad";
      case k4_0: return "4.0";
      case k4_1: return "4.1";
      case k5_0: return "5.0";
      case k5_1: return "5.1";
      case k6_0: return "6.0";
      case k6_1: return "6.1";
      case k7_0: return "7.0";
      case k7_1: return "7.1";
      case kLoRo: return "loro";
      case kLtRt: return "ltrt";
      // Shares "7.1" with k7_1, so the name alone cannot tell the two layouts apart.
      case kSevenOneSides: return "7.1";
      default: return std::nullopt;
    }
  }
};

}  // namespace qc_engine::scan::audio
