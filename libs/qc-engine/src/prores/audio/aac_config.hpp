#pragma once
// The AudioSpecificConfig of MPEG-4 audio (ISO/IEC 14496-3), read by the built-in AAC reader
// and by the demuxer for the stream's rate, channels and codec.
#include <cstdint>
#include <optional>
#include <span>

#include "qc_engine/result.hpp"

namespace qc_engine::prores::audio {

// MPEG-4 ALS (object type 36) keeps its true rate and channels in its own configuration.
struct AlsConfig {
  uint32_t sample_rate = 0;
  uint32_t channels = 0;
};

// An AudioSpecificConfig (not named so: FAAD2's header defines that name as a macro).
struct AacConfig {
  uint32_t object_type = 0;  // the first signalled audio object type
  bool sbr = false;
  bool ps = false;
  uint8_t sampling_index = 0;  // 15: explicit rate
  uint32_t sample_rate = 0;
  uint32_t extension_rate = 0;  // the SBR output rate, when signalled (either form); 0: none
  uint8_t channel_config = 0;
  bool frame_length_flag = false;  // 960 frames per block
  bool depends_on_core_coder = false;
  std::optional<AlsConfig> als;  // object type 36 with a readable ALS configuration
};

Result<AacConfig> parse_audio_specific_config(std::span<const uint8_t> bytes);
// AAC-LC, no SBR or PS, channel configuration 1 to 6, a standard rate, no core coder.
bool built_in_accepts(const AacConfig& config);

// libfaac marks its first block with a fill element naming it ("libfaac 1.28") and signals
// its encoder delay no other way; that block's decoded output is priming, not sound.
bool carries_libfaac_marker(std::span<const uint8_t> block);

}  // namespace qc_engine::prores::audio
