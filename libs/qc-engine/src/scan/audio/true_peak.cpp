#include "scan/audio/true_peak.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace qc_engine::scan::audio::loudness {
namespace {

constexpr unsigned kTaps = 49;
constexpr size_t kBlockFrames = 2048;
constexpr size_t kLanes = 8;

// libebur128 drops coefficients at or below this magnitude (the sinc's zero crossings).
constexpr double kAlmostZero = 0.000001;

// How far float rounding in a sum of at most 49 products can lift it above Σ|c|·|x|.
constexpr double kRoundingMargin = 1.0 + 1e-5;

using Lanes = float __attribute__((vector_size(kLanes * sizeof(float))));

// The largest |output| of every phase for the `frames` outputs from x[0] on; x[-k] is the
// input k samples earlier. Every output is summed in the same order whether it falls in a
// full group of lanes or in the last one, so the result does not depend on block boundaries.
[[gnu::always_inline]] inline float filtered_peak_body(const float* x, size_t frames,
                                                       const std::vector<InterpolatorPhase>& phases) {
  Lanes peak = {};
  float tail_peak = 0;
  float padded[kLanes] = {};
  for (size_t i = 0; i < frames; i += kLanes) {
    const size_t lanes = std::min(kLanes, frames - i);
    for (const auto& phase : phases) {
      Lanes sum = {};
      const size_t taps = phase.coefficients.size();
      for (size_t t = 0; t < taps; ++t) {
        const float* from = x + i - phase.delays[t];
        Lanes in;
        if (lanes == kLanes) {
          std::memcpy(&in, from, sizeof in);
        } else {
          std::memcpy(padded, from, lanes * sizeof(float));
          std::memcpy(&in, padded, sizeof in);
        }
        sum += phase.coefficients[t] * in;
      }
      const Lanes magnitude = sum < 0 ? -sum : sum;
      if (lanes == kLanes) {
        peak = magnitude > peak ? magnitude : peak;
      } else {
        for (size_t k = 0; k < lanes; ++k) tail_peak = std::max(tail_peak, magnitude[k]);
      }
    }
  }
  for (size_t k = 0; k < kLanes; ++k) tail_peak = std::max(tail_peak, peak[k]);
  return tail_peak;
}

// The same arithmetic with eight-lane instructions where the processor has them; no fused
// multiply-add either way, so both give the same bits.
[[gnu::target("avx2")]] float filtered_peak_avx2(const float* x, size_t frames,
                                                 const std::vector<InterpolatorPhase>& phases) {
  return filtered_peak_body(x, frames, phases);
}

float filtered_peak_plain(const float* x, size_t frames, const std::vector<InterpolatorPhase>& phases) {
  return filtered_peak_body(x, frames, phases);
}

float filtered_peak(const float* x, size_t frames, const std::vector<InterpolatorPhase>& phases) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2 ? filtered_peak_avx2(x, frames, phases) : filtered_peak_plain(x, frames, phases);
}

}  // namespace

std::optional<std::vector<InterpolatorPhase>> interpolator_phases(uint32_t rate) {
  unsigned factor = 0;
  if (rate < 96000) {
    factor = 4;
  } else if (rate < 192000) {
    factor = 2;
  } else {
    return std::nullopt;
  }
  std::vector<InterpolatorPhase> phases(factor);
  const double pi = std::numbers::pi;
  for (unsigned j = 0; j < kTaps; ++j) {
    const double m = double(j) - double(kTaps - 1) / 2.0;
    double c = 1.0;
    if (std::fabs(m) > kAlmostZero) c = std::sin(m * pi / factor) / (m * pi / factor);
    c *= 0.5 * (1 - std::cos(2 * pi * j / (kTaps - 1)));  // Hann window
    if (std::fabs(c) > kAlmostZero) {
      phases[j % factor].coefficients.push_back(static_cast<float>(c));
      phases[j % factor].delays.push_back(j / factor);
    }
  }
  return phases;
}

TruePeak::TruePeak(unsigned channels, uint32_t rate) : channels_(channels) {
  if (auto phases = interpolator_phases(rate)) phases_ = std::move(*phases);
  for (const auto& phase : phases_) {
    double sum = 0;
    for (size_t t = 0; t < phase.coefficients.size(); ++t) {
      sum += std::fabs(double{phase.coefficients[t]});
      history_ = std::max<size_t>(history_, phase.delays[t]);
    }
    gain_ = std::max(gain_, sum);
  }
  if (phases_.empty()) return;
  for (auto& channel : channels_) {
    channel.input.reset(new float[history_ + kBlockFrames]);
    std::fill_n(channel.input.get(), history_ + kBlockFrames, 0.0f);
  }
}

void TruePeak::add(const double* samples, size_t frames, size_t stride, size_t first) {
  for (size_t done = 0; done < frames; done += kBlockFrames) {
    const size_t n = std::min(kBlockFrames, frames - done);
    const double* block = samples + done * stride + first;
    for (size_t c = 0; c < channels_.size(); ++c) {
      Channel& channel = channels_[c];
      double sample_peak = channel.sample_peak;
      if (phases_.empty()) {
        for (size_t i = 0; i < n; ++i) sample_peak = std::max(sample_peak, std::fabs(block[i * stride + c]));
        channel.sample_peak = sample_peak;
        continue;
      }
      float* input = channel.input.get();
      float* fresh = input + history_;
      for (size_t i = 0; i < n; ++i) {
        const double v = block[i * stride + c];
        sample_peak = std::max(sample_peak, std::fabs(v));
        fresh[i] = static_cast<float>(v);
      }
      channel.sample_peak = sample_peak;
      filter_block(channel, n);
      std::memmove(input, input + n, history_ * sizeof(float));
    }
  }
}

void TruePeak::filter_block(Channel& channel, size_t frames) {
  const float* input = channel.input.get();
  float reach = 0;  // every input an output of this block can see
  for (size_t i = 0; i < history_ + frames; ++i) reach = std::max(reach, std::fabs(input[i]));
  // No output can exceed reach × gain: a block that cannot raise the peak is left unfiltered.
  if (double{reach} * gain_ * kRoundingMargin <= double{channel.filtered_peak}) return;
  channel.filtered_peak = std::max(channel.filtered_peak, filtered_peak(input + history_, frames, phases_));
}

double TruePeak::peak(unsigned channel) const {
  if (channel >= channels_.size()) return 0;
  return std::max(channels_[channel].sample_peak, double{channels_[channel].filtered_peak});
}

}  // namespace qc_engine::scan::audio::loudness
