#include "scan/audio/true_peak.hpp"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

using qc_engine::scan::audio::loudness::TruePeak;

double db(double linear) { return 20 * std::log10(linear); }

// libebur128's reading of the same interleaved frames: the larger of true and sample peak.
std::vector<double> libebur128_peaks(const std::vector<double>& samples, unsigned channels, uint32_t rate) {
  ebur128_state* state = ebur128_init(channels, rate, EBUR128_MODE_TRUE_PEAK);
  EXPECT_NE(state, nullptr);
  EXPECT_EQ(ebur128_add_frames_double(state, samples.data(), samples.size() / channels), EBUR128_SUCCESS);
  std::vector<double> peaks;
  for (unsigned c = 0; c < channels; ++c) {
    double tp = 0, sp = 0;
    ebur128_true_peak(state, c, &tp);
    ebur128_sample_peak(state, c, &sp);
    peaks.push_back(std::max(tp, sp));
  }
  ebur128_destroy(&state);
  return peaks;
}

void expect_as_libebur128(const std::vector<double>& samples, unsigned channels, uint32_t rate) {
  const auto expected = libebur128_peaks(samples, channels, rate);
  TruePeak meter(channels, rate);
  meter.add(samples.data(), samples.size() / channels, channels, 0);
  for (unsigned c = 0; c < channels; ++c) {
    SCOPED_TRACE(c);
    ASSERT_GT(expected[c], 0.0);
    EXPECT_NEAR(db(meter.peak(c)), db(expected[c]), 0.001);
  }
}

std::vector<double> sine(uint32_t rate, double frequency, double amplitude, double phase_degrees, double seconds) {
  std::vector<double> samples(size_t(rate * seconds));
  const double step = 2 * std::numbers::pi * frequency / rate;
  const double phase = phase_degrees * std::numbers::pi / 180;
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = amplitude * std::sin(step * double(i) + phase);
  return samples;
}

std::vector<double> noise(size_t frames, unsigned channels, uint32_t seed) {
  std::vector<double> samples(frames * channels);
  for (size_t i = 0; i < samples.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    // Channels at their own levels, with loud stretches between quiet ones.
    const double level = (1.0 - 0.1 * double(i % channels)) * (i / channels % 40000 < 5000 ? 1.0 : 0.2);
    samples[i] = (double(seed >> 8) / double(1u << 24) - 0.5) * 1.9 * level;
  }
  return samples;
}

// The true-peak set of EBU Tech 3341: quarter-rate sines whose samples fall off the crests
// by the given phase, at −6 dBTP and at +3 dBTP, and a 1 kHz tone, at every rate class.
TEST(TruePeak, MatchesLibebur128OnTech3341Signals) {
  struct Case {
    double quarter_phase;
    double amplitude;
  };
  const Case cases[] = {{0, 0.5}, {45, 0.5}, {60, 0.5}, {67.5, 0.5}, {45, 1.4125}};
  for (const uint32_t rate : {44100u, 48000u, 96000u, 192000u}) {
    SCOPED_TRACE(rate);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.quarter_phase);
      expect_as_libebur128(sine(rate, rate / 4.0, c.amplitude, c.quarter_phase, 1.5), 1, rate);
    }
    expect_as_libebur128(sine(rate, 997, 0.8, 10, 1.0), 1, rate);
  }
}

TEST(TruePeak, MatchesLibebur128OnNoise) {
  for (const uint32_t rate : {48000u, 96000u}) {
    SCOPED_TRACE(rate);
    expect_as_libebur128(noise(3 * 48000 + 13, 8, rate), 8, rate);
    expect_as_libebur128(noise(4095, 1, 7), 1, rate);
  }
}

// Blocks skipped by the bound, and however the frames arrive: the same bits.
TEST(TruePeak, SplittingTheFramesChangesNothing) {
  const unsigned channels = 3;
  const auto samples = noise(100000, channels, 99);
  TruePeak whole(channels, 48000);
  whole.add(samples.data(), 100000, channels, 0);
  for (const size_t piece : {size_t{1}, size_t{7}, size_t{2047}, size_t{2049}, size_t{30000}}) {
    SCOPED_TRACE(piece);
    TruePeak split(channels, 48000);
    for (size_t at = 0; at < 100000; at += piece)
      split.add(samples.data() + at * channels, std::min(piece, 100000 - at), channels, 0);
    for (unsigned c = 0; c < channels; ++c) EXPECT_EQ(split.peak(c), whole.peak(c));
  }
}

TEST(TruePeak, ReadsItsOwnChannelsOfWiderFrames) {
  const auto samples = noise(20000, 6, 5);
  TruePeak all(6, 48000);
  all.add(samples.data(), 20000, 6, 0);
  TruePeak middle(2, 48000);
  middle.add(samples.data(), 20000, 6, 2);
  EXPECT_EQ(middle.peak(0), all.peak(2));
  EXPECT_EQ(middle.peak(1), all.peak(3));
}

// After a loud start, quiet blocks are skipped, but one whose intersample peak tops the
// loud start must not be.
TEST(TruePeak, AQuietBlockThatTopsThePeakIsStillFiltered) {
  std::vector<double> samples(48000, 0.0);
  samples[100] = 0.7;
  // Samples of 0.9 × 0.707: below the impulse, while the wave between them reaches 0.9.
  for (size_t k = 0; k < 64; ++k)
    samples[30000 + k] = 0.9 * std::sin(std::numbers::pi / 2 * double(k) + std::numbers::pi / 4);
  TruePeak meter(1, 48000);
  meter.add(samples.data(), samples.size(), 1, 0);
  EXPECT_GT(meter.peak(0), 0.85);
  EXPECT_NEAR(db(meter.peak(0)), db(libebur128_peaks(samples, 1, 48000)[0]), 0.001);
}

TEST(TruePeak, SilenceHasNoPeak) {
  const std::vector<double> samples(5000, 0.0);
  TruePeak meter(1, 48000);
  meter.add(samples.data(), samples.size(), 1, 0);
  EXPECT_EQ(meter.peak(0), 0.0);
}

}  // namespace
