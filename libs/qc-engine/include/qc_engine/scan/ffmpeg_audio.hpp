#pragma once
// Reading one audio track with the FFmpeg program: 32-bit float samples on standard output,
// one `ashowinfo` line per packet on standard error telling where it lies on the timeline.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "qc_engine/result.hpp"
#include "qc_engine/scan/audio_detector.hpp"

namespace qc_engine::scan::ffmpeg {

// A larger packet is refused rather than buffered.
inline constexpr uint64_t MAX_AUDIO_PACKET_BYTES = uint64_t{64} << 20;

struct AudioPacket {
  int64_t pts = 0;           // first frame, in frames of `rate`
  uint64_t byte_length = 0;  // samples per channel × channels × 4
  uint32_t rate = 0;
  uint16_t layout = audio::AudioLayout::kDiscrete;  // AudioLayout code
  uint16_t channels = 0;                            // also the count of a discrete layout

  bool operator==(const AudioPacket&) const = default;
};

struct DecodedLayout {
  uint16_t code = audio::AudioLayout::kDiscrete;
  uint16_t channels = 0;

  bool operator==(const DecodedLayout&) const = default;
};

// The engine's layout for FFmpeg's layout name; a name it does not know, or whose channel count
// differs, is discrete with `channels`.
DecodedLayout decoded_layout(std::optional<std::string_view> name, uint16_t channels);

// The layout name token after " chlayout:".
std::optional<std::string_view> log_field(std::string_view line);

// The packet an `ashowinfo` line describes; none when a field is missing or does not parse, or
// the packet would be empty or larger than MAX_AUDIO_PACKET_BYTES.
std::optional<AudioPacket> audio_packet(std::string_view line);

// Seconds reached on the timeline, as `Detector::push` returned them.
using ReachedCallback = std::function<void(double seconds)>;

// Decodes the audio track at `audio_ordinal` (0-based among the movie's audio tracks) and pushes
// every packet into `detector`. Success also when the cancel flag stopped it.
Status scan_audio(const std::string& executable, const std::string& path, size_t audio_ordinal,
                  const std::atomic<bool>& cancel, audio::Detector& detector, const ReachedCallback& progress);

}  // namespace qc_engine::scan::ffmpeg
