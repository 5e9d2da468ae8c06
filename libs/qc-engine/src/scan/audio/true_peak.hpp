#pragma once
// The oversampled true peak of a few channels, taken at the points libebur128 takes it: the
// same windowed-sinc interpolator (49 taps, 4 phases below 96 kHz, 2 phases below 192 kHz,
// none above), fed the samples as floats from silence on, with no tail flushed at the end.
// The sums run in single precision eight outputs at a time; libebur128 sums in double, which
// moves a peak by far less than 0.001 dB.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace qc_engine::scan::audio::loudness {

// One polyphase branch: output = Σ coefficient[t] × input[now − delay[t]].
struct InterpolatorPhase {
  std::vector<float> coefficients;
  std::vector<unsigned> delays;
};

// The phases libebur128 uses at `rate` Hz; none at 192 kHz and above, where the true peak is
// the sample peak.
std::optional<std::vector<InterpolatorPhase>> interpolator_phases(uint32_t rate);

class TruePeak {
 public:
  TruePeak(unsigned channels, uint32_t rate);

  // `frames` frames of `stride` interleaved samples; this meter's channels are the `channels`
  // samples from `first` on in each frame.
  void add(const double* samples, size_t frames, size_t stride, size_t first);

  // Linear: the larger of the channel's sample peak and its oversampled peak; 0 before any
  // frame.
  double peak(unsigned channel) const;

 private:
  struct Channel {
    std::unique_ptr<float[]> input;  // `history_` samples from before the block, then the block
    double sample_peak = 0;
    float filtered_peak = 0;
  };
  void filter_block(Channel& channel, size_t frames);

  std::vector<InterpolatorPhase> phases_;
  size_t history_ = 0;  // the longest delay of any tap
  double gain_ = 0;     // the largest Σ|coefficient| of a phase: bounds |output| ÷ |input|
  std::vector<Channel> channels_;
};

}  // namespace qc_engine::scan::audio::loudness
