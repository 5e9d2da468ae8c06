#pragma once
// Judges one audio track on the movie timeline: possible dropouts, silent channels, and the
// track's loudness measurement.
//
// One detector per reading attempt, never reused:
//   Detector detector(limit_seconds, cancel);
//   for each decoded block, in presentation order:
//     Result<double> reached = detector.push(pts, rate, layout, bytes, sample_width, reader);
//     // pts: timeline frame (at `rate`) of the block's first frame, edit lists applied;
//     // bytes: interleaved samples of `layout.channel_count()` channels, `sample_width`
//     // bytes each; reader: how one stored sample becomes a number (FFmpeg: float32_le();
//     // built-in readers: pcm(format of the decoded block)).
//     // On success: the seconds reached on the timeline, for progress. On error: drop the
//     // detector and end the attempt with the text.
//   Result<TrackResult> result = std::move(detector).finish(track_number);
// Frames before 0, at or after the movie's end, or already covered are trimmed; holes
// between blocks count as quiet and reach the meter as zeros. Set `clipped` when a decoded
// block reached full scale. A set cancel flag stops feeding silence; `push` then returns
// normally and the reader is expected to see the flag.
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "qc_engine/audio_layout.hpp"
#include "qc_engine/prores/records.hpp"
#include "qc_engine/result.hpp"
#include "qc_engine/scan/loudness.hpp"
#include "qc_engine/scan/records.hpp"

namespace qc_engine::scan::audio {

// A sample this quiet or quieter (in magnitude) is not audible.
inline constexpr double SILENCE_LEVEL = 0.001;
// Shortest quiet run between two audible samples that counts as a dropout.
inline constexpr double MIN_SILENCE_SECONDS = 0.25;

// How the bytes of one stored sample become a number.
struct SampleReader {
  prores::PcmLayout format;

  // FFmpeg's output: little-endian IEEE 754 single precision.
  static constexpr SampleReader float32_le() { return {prores::PcmLayout{32, true, false, false}}; }
  // A built-in reader's block, through `prores::audio::decode_sample`.
  static constexpr SampleReader pcm(prores::PcmLayout format) { return {format}; }
};

struct Channel {
  std::optional<int64_t> last_loud;
  // Quiet runs [start, end) bounded by audible samples on both sides, ordered by start.
  std::vector<std::pair<int64_t, int64_t>> runs;
};

struct TrackResult {
  std::vector<Finding> findings;
  loudness::Measurement measurement;
};

class Detector {
 public:
  // limit_seconds: the movie's duration; frames at or beyond it are ignored. `cancel` must
  // outlive the detector. `backend` makes the loudness meter's state (tests inject one).
  Detector(std::optional<double> limit_seconds, const std::atomic<bool>& cancel,
           loudness::BackendFactory backend = loudness::make_spread_ebur128);

  Result<double> push(int64_t pts, uint32_t rate, AudioLayout layout, std::span<const uint8_t> bytes,
                      size_t sample_width, SampleReader reader);

  Result<TrackResult> finish(uint32_t track_number) &&;

  // Set by the built-in reader when a decoded block reaches full scale.
  bool clipped = false;

 private:
  template <class Read>
  Result<double> place(std::span<const uint8_t> bytes, int64_t pts, int64_t start, int64_t end, size_t sample_width,
                       Read read);

  std::optional<double> limit_seconds_;
  const std::atomic<bool>* cancel_;
  loudness::BackendFactory backend_;
  std::optional<int64_t> first_frame_;
  std::optional<int64_t> last_pts_;
  std::optional<loudness::Meter> meter_;
  std::vector<Channel> channels_;
  std::vector<double> stretch_;  // converted samples of one stretch, reused
  int64_t position_ = 0;
  int64_t placed_frames_ = 0;
  uint32_t rate_ = 0;
  int64_t dropout_frames_ = 0;
};

}  // namespace qc_engine::scan::audio
