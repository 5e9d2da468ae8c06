/*
 * Checks the loudness Meter: which BS.1770 channel map and mode it asks for per AudioLayout, how
 * pushed samples reach the backend as 1024-frame blocks with a partial block and a 64-frame zero
 * tail at measure, which status a reading reports, and how silence, cancellation and a failed add
 * behave. The first tests run on qc_test::fake_meter, whose FakeMeterScript records every call and
 * can refuse any step or script the results. The later tests run real signals through libebur128,
 * compare add_silence with feeding every zero, compare the spread state with one state, and
 * compare results with FFmpeg's ebur128 filter.
 */
#include "qc_engine/scan/loudness.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <numbers>
#include <regex>

#include "qc_engine/scan/audio_detector.hpp"
#include "support/fake_loudness.hpp"
#include "support/fixtures.hpp"

namespace {

using qc_engine::scan::audio::AudioLayout;
using qc_engine::scan::audio::loudness::Designation;
using qc_engine::scan::audio::loudness::Meter;
using qc_engine::scan::audio::loudness::Mode;
using qc_engine::scan::audio::loudness::Reading;
using Status = qc_engine::scan::audio::loudness::Integrated::Status;
using qc_test::FakeMeterScript;

// The discrete count is used only with kDiscrete here; every other code passes 0.
AudioLayout layout(uint16_t code, uint16_t discrete = 0) { return AudioLayout{code, discrete}; }

// A fresh script per case keeps recorded calls and scripted refusals from leaking between cases.
std::shared_ptr<FakeMeterScript> script() { return std::make_shared<FakeMeterScript>(); }

// Layouts with known speaker positions map each channel to a designation, with the LFE as Unused;
// discrete and undetermined layouts get no map, so the meter asks only for true peak and reports
// that it will not measure integrated loudness.
TEST(LoudnessMeter, MapsEachLayoutToBs1770Designations) {
  using enum Designation;
  struct Case {
    uint16_t code;
    uint16_t discrete;
    std::optional<std::vector<Designation>> map;
  };
  // Quad's third and fourth channels are side surrounds (±90°), while 4.0 has one rear channel at
  // 180°; k7_1 and kSevenOneSides carry the ±90° and ±135° pairs in opposite order.
  const Case cases[] = {
      {AudioLayout::kMono, 0, {{Centre}}},
      {AudioLayout::kStereo, 0, {{Left, Right}}},
      {AudioLayout::kLtRt, 0, {{Left, Right}}},
      {AudioLayout::k2_1, 0, {{Left, Right, Unused}}},
      {AudioLayout::kQuad, 0, {{Left, Right, Mp090, Mm090}}},
      {AudioLayout::k4_0, 0, {{Left, Right, Centre, Mp180}}},
      {AudioLayout::k4_1, 0, {{Left, Right, Centre, Mp180, Unused}}},
      {AudioLayout::k5_1, 0, {{Left, Right, Centre, Unused, Mp090, Mm090}}},
      {AudioLayout::k6_1, 0, {{Left, Right, Centre, Unused, Mp180, Mp090, Mm090}}},
      {AudioLayout::k7_0, 0, {{Left, Right, Centre, Mp090, Mm090, Mp135, Mm135}}},
      {AudioLayout::k7_1, 0, {{Left, Right, Centre, Unused, Mp090, Mm090, Mp135, Mm135}}},
      {AudioLayout::kSevenOneSides, 0, {{Left, Right, Centre, Unused, Mp135, Mm135, Mp090, Mm090}}},
      {AudioLayout::kDiscrete, 2, std::nullopt},
      {AudioLayout::kDiscrete, 6, std::nullopt},
      {AudioLayout::kUndetermined, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    auto s = script();
    // The fake factory stores the map, mode and channel count the meter asks for, so the script
    // can be checked straight after construction.
    auto meter = Meter::make(48000, layout(c.code, c.discrete), qc_test::fake_meter(s));
    SCOPED_TRACE(c.code);
    EXPECT_EQ(s->map, c.map);
    // The mode follows the map alone: with no map the backend is opened for true peak only.
    EXPECT_EQ(s->mode, c.map ? Mode::TruePeakAndIntegrated : Mode::TruePeakOnly);
    // The channel count must come from the layout, including the discrete count for kDiscrete.
    EXPECT_EQ(s->channels, layout(c.code, c.discrete).channel_count());
    EXPECT_EQ(meter.integrated(), c.map.has_value());
  }
}

// Feeds `frames` frames of a constant value and measures.
Reading run(const std::shared_ptr<FakeMeterScript>& s, AudioLayout lay, int64_t frames, int64_t span, uint32_t rate,
            bool clipped, bool clear_integrated = false) {
  // The meter opens its backend through the fake, so creation and map refusals scripted beforehand
  // take effect here.
  auto meter = Meter::make(rate, lay, qc_test::fake_meter(s));
  // Clearing integrated makes the reading report UnknownLayout even for a layout that has a map.
  if (clear_integrated) meter.clear_integrated();
  // The samples are interleaved, so frames × channels pushes feed exactly `frames` frames; the
  // case tables take their expected loudness and peaks from the script's values, not from these
  // samples.
  for (int64_t i = 0; i < frames * lay.channel_count(); ++i) meter.push(0.25);
  // measure consumes the meter; `span` is the programme length in frames, which alone decides
  // TooShort, independent of how many frames were fed.
  return std::move(meter).measure(span, rate, clipped);
}

// The cases fix the precedence Clipped, then Unavailable for a meter failure, then UnknownLayout,
// TooShort and the global-loudness outcomes. The minimum is 400 ms rounded up to whole frames:
// 19200 frames at 48 kHz, 17640 at 44.1 kHz, and at 3 Hz 1.2 frames rounds up to 2, so 1 frame is
// too short. A true peak is still reported for a layout or length problem but not for clipping or
// a failed meter.
TEST(LoudnessMeter, ReportsTheFirstStatusThatApplies) {
  static constexpr double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    std::function<void(FakeMeterScript&)> setup;
    AudioLayout lay;
    int64_t span;
    uint32_t rate;
    bool clipped;
    bool cleared;
    Status status;
    double lufs;
    std::optional<double> peak;
  };
  // Of channel peaks 0.5 and 0.25 the reading keeps the larger, 20·log10(0.5) ≈ -6.02 dBTP.
  const auto half = [](FakeMeterScript& s) { s.peaks = {0.5, 0.25}; };
  const std::optional<double> half_db = 20 * std::log10(0.5);
  const Case cases[] = {
      {"clipped wins over a good measurement", half, layout(1), 48000, 48000, true, false, Status::Clipped, 0, {}},
      {"clipped wins over a failed meter",
       [](auto& s) { s.refuse_create = true; },
       layout(1),
       48000,
       48000,
       true,
       false,
       Status::Clipped,
       0,
       {}},
      {"meter not created",
       [](auto& s) { s.refuse_create = true; },
       layout(1),
       48000,
       48000,
       false,
       false,
       Status::Unavailable,
       0,
       {}},
      {"channel map refused",
       [](auto& s) { s.refuse_map = true; },
       layout(1),
       48000,
       48000,
       false,
       false,
       Status::Unavailable,
       0,
       {}},
      {"adding frames failed",
       [](auto& s) {
         // Call indices count from 0, so the fourth block is refused; the meter then drops its
         // state, giving Unavailable and no peak even though peaks are scripted.
         s.refuse_add_from_call = 3;
         s.peaks = {0.5};
       },
       layout(1),
       48000,
       48000,
       false,
       false,
       Status::Unavailable,
       0,
       {}},
      {"discrete layout", half, layout(15, 2), 48000, 48000, false, false, Status::UnknownLayout, 0, half_db},
      {"layout changed, also too short", half, layout(1), 100, 48000, false, true, Status::UnknownLayout, 0, half_db},
      {"0.39 s at 48 kHz", half, layout(1), 18720, 48000, false, false, Status::TooShort, 0, half_db},
      {"one frame short of 400 ms", half, layout(1), 19199, 48000, false, false, Status::TooShort, 0, half_db},
      {"exactly 400 ms", half, layout(1), 19200, 48000, false, false, Status::Measured, -23, half_db},
      {"44.1 kHz short by one", half, layout(1), 17639, 44100, false, false, Status::TooShort, 0, half_db},
      {"44.1 kHz at 400 ms", half, layout(1), 17640, 44100, false, false, Status::Measured, -23, half_db},
      {"odd rate rounds the block up", half, layout(1), 2, 3, false, false, Status::Measured, -23, half_db},
      {"odd rate one short", half, layout(1), 1, 3, false, false, Status::TooShort, 0, half_db},
      {"nothing passes the gates",
       [](auto& s) { s.global = -inf; },
       layout(1),
       48000,
       48000,
       false,
       false,
       Status::BelowGate,
       0,
       {}},
      {"global loudness fails",
       [](auto& s) {
         // No global loudness from the backend gives Unavailable, yet the scripted peak of 1.0 is
         // still reported as 0 dBTP.
         s.global.reset();
         s.peaks = {1.0};
       },
       layout(1), 48000, 48000, false, false, Status::Unavailable, 0, 0.0},
      {"positive infinity",
       [](auto& s) {
         // Only negative infinity means nothing passed the gates; positive infinity and NaN are
         // both treated as a failed measurement, with the peak kept.
         s.global = inf;
         s.peaks = {0.5};
       },
       layout(1), 48000, 48000, false, false, Status::Unavailable, 0, half_db},
      {"not a number",
       [](auto& s) {
         s.global = std::nan("");
         s.peaks = {0.5};
       },
       layout(1), 48000, 48000, false, false, Status::Unavailable, 0, half_db},
      {"closing flush fails",
       [](auto& s) {
         // Call 47 is the 64-frame zero tail; if it is refused, the loudness is still Measured but
         // no peak is reported.
         s.refuse_add_from_call = 47;
         s.peaks = {0.5};
       },
       layout(1),
       48000,
       48000,
       false,
       false,
       Status::Measured,
       -23,
       {}},
      {"a refused channel is skipped",
       [](auto& s) {
         // A channel whose peak the backend refuses is left out, so the reading uses 0.25, about
         // -12.04 dBTP.
         s.peaks = {std::nullopt, 0.25};
       },
       layout(1), 48000, 48000, false, false, Status::Measured, -23, 20 * std::log10(0.25)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = script();
    c.setup(*s);
    // 48000 stereo frames: 46 full blocks, a partial one at measure (call 46), the tail (47).
    const auto reading = run(s, c.lay, 48000, c.span, c.rate, c.clipped, c.cleared);
    EXPECT_EQ(reading.integrated.status, c.status);
    // Loudness is compared only for Measured, since other statuses leave the value unchecked.
    if (c.status == Status::Measured) {
      EXPECT_EQ(reading.integrated.lufs, c.lufs);
    }
    // Asserting here keeps the dereference below from touching an empty optional.
    ASSERT_EQ(reading.true_peak_dbtp.has_value(), c.peak.has_value());
    if (c.peak) {
      EXPECT_NEAR(*reading.true_peak_dbtp, *c.peak, 1e-12);
    }
  }
}

// 2 × (2 × 1024 + 5) = 4106 samples, which is 2053 stereo frames: pushing hands over the two full
// blocks as they fill, and measure adds the remaining 5 frames, then 64 frames of zeros.
TEST(LoudnessMeter, HandsOverWholeBlocksInOrderThenTheRestAndAZeroTail) {
  auto s = script();
  auto meter = Meter::make(48000, layout(AudioLayout::kStereo), qc_test::fake_meter(s));
  const int samples = 2 * (2 * 1024 + 5);
  for (int i = 0; i < samples; ++i) meter.push(i);
  EXPECT_EQ(s->add_calls, (std::vector<size_t>{1024, 1024}));
  (void)std::move(meter).measure(samples / 2, 48000, false);
  EXPECT_EQ(s->add_calls, (std::vector<size_t>{1024, 1024, 5, 64}));
  ASSERT_EQ(s->samples.size(), size_t(samples + 128));
  // Each sample was pushed as its own index, so this shows that every sample arrived once and in
  // order.
  for (int i = 0; i < samples; ++i) ASSERT_EQ(s->samples[i], i);
  // 64 stereo frames of tail are the 128 zeros after the pushed samples.
  for (int i = samples; i < samples + 128; ++i) ASSERT_EQ(s->samples[i], 0.0);
}

// Refusing call 0 fails the very first add; afterwards further pushes and silence are dropped
// rather than retried, and measure neither adds the rest nor asks for global loudness.
TEST(LoudnessMeter, IgnoresEverythingOnceAnAddFails) {
  auto s = script();
  s->refuse_add_from_call = 0;
  auto meter = Meter::make(48000, layout(AudioLayout::kMono), qc_test::fake_meter(s));
  std::atomic<bool> cancel{false};
  for (int i = 0; i < 5000; ++i) meter.push(0.5);
  meter.add_silence(5000, cancel);
  EXPECT_FALSE(meter.has_state());
  // 5000 mono frames would fill four blocks if adds kept going; only the refused one is recorded.
  EXPECT_EQ(s->add_calls.size(), 1u);
  EXPECT_EQ(std::move(meter).measure(10000, 48000, false).integrated.status, Status::Unavailable);
  EXPECT_EQ(s->add_calls.size(), 1u);
  EXPECT_EQ(s->global_calls, 0);
}

// Silence continues the block that pushed samples started: 100 frames of 1.0 plus 3000 silent
// frames give 3100 frames, so three full 1024-frame blocks are added before measure.
TEST(LoudnessMeter, SilenceFillsTheSameBlocks) {
  auto s = script();
  auto meter = Meter::make(48000, layout(AudioLayout::kStereo), qc_test::fake_meter(s));
  std::atomic<bool> cancel{false};
  for (int i = 0; i < 2 * 100; ++i) meter.push(1.0);
  meter.add_silence(3000, cancel);
  meter.add_silence(0, cancel);
  // Zero and negative silence lengths add nothing.
  meter.add_silence(-5, cancel);
  EXPECT_EQ(s->add_calls, (std::vector<size_t>{1024, 1024, 1024}));
  (void)std::move(meter).measure(3100, 48000, false);
  // 3100 − 3072 leaves 28 frames for measure's partial block, followed by the 64-frame tail.
  EXPECT_EQ(s->add_calls, (std::vector<size_t>{1024, 1024, 1024, 3100 - 3 * 1024, 64}));
  EXPECT_EQ(s->samples[199], 1.0);
  // Stereo index 199 is the last pushed sample, so everything from index 200 on must be silence or
  // tail.
  for (size_t i = 200; i < s->samples.size(); ++i) ASSERT_EQ(s->samples[i], 0.0) << i;
}

// The fake sets cancel while the second block (call 1) is added; add_silence checks it before the
// next block, so a silence of 2^40 frames stops after two blocks.
TEST(LoudnessMeter, CancelStopsSilenceAtTheNextChunk) {
  auto s = script();
  std::atomic<bool> cancel{false};
  s->on_add = [&](int call) {
    if (call == 1) cancel = true;
  };
  auto meter = Meter::make(48000, layout(AudioLayout::kStereo), qc_test::fake_meter(s));
  meter.add_silence(int64_t(1) << 40, cancel);
  EXPECT_EQ(s->add_calls, (std::vector<size_t>{1024, 1024}));
}

// ---- Through libebur128 ---------------------------------------------------------------

// `seconds` of a sine of `amplitude` on the channels flagged in `on`, others silent.
std::vector<double> tone(unsigned channels, std::vector<bool> on, double amplitude, double seconds, double hz = 1000,
                         uint32_t rate = 48000) {
  // Seconds × rate is truncated to whole frames; `on` must have an entry for each channel.
  const auto frames = size_t(seconds * rate);
  std::vector<double> out(frames * channels, 0.0);
  for (size_t i = 0; i < frames; ++i) {
    // Every enabled channel gets the same sample, so the channels are in phase.
    const double v = amplitude * std::sin(2 * std::numbers::pi * hz * double(i) / rate);
    for (unsigned c = 0; c < channels; ++c)
      if (on[c]) out[i * channels + c] = v;
  }
  return out;
}

// Without a factory argument the meter uses its default backend; `span` is the whole frame count
// of the interleaved samples.
Reading measure(AudioLayout lay, const std::vector<double>& samples, uint32_t rate = 48000) {
  auto meter = Meter::make(rate, lay);
  for (const double v : samples) meter.push(v);
  return std::move(meter).measure(int64_t(samples.size() / lay.channel_count()), rate, false);
}

TEST(LoudnessMeterEbur128, MeasuresSynthesisedSignals) {
  // A half-scale sine has an RMS 3.01 dB below its peak and a peak 6.02 dB below full scale; two
  // equal front channels add 3.01 dB, and a surround channel carries a gain of 1.41,
  // 10·log10(1.41) ≈ 1.49 dB.
  const double one_channel = -3.01 - 6.02;  // a 1 kHz sine at half scale in one front channel
  const double surround_gain = 10 * std::log10(1.41);
  struct Case {
    const char* what;
    AudioLayout lay;
    std::vector<bool> on;
    Status status;
    double lufs;
  };
  // The cases read the weights off the maps above: the LFE alone is BelowGate, the ±90° channels
  // carry the surround gain, and the ±135° back channels are weighed like a front channel.
  const Case cases[] = {
      {"stereo", layout(AudioLayout::kStereo), {true, true}, Status::Measured, one_channel + 3.01},
      {"mono counts as centre", layout(AudioLayout::kMono), {true}, Status::Measured, one_channel},
      {"5.1 front left",
       layout(AudioLayout::k5_1),
       {true, false, false, false, false, false},
       Status::Measured,
       one_channel},
      {"5.1 LFE is not counted",
       layout(AudioLayout::k5_1),
       {false, false, false, true, false, false},
       Status::BelowGate,
       0},
      {"5.1 side left weighs more",
       layout(AudioLayout::k5_1),
       {false, false, false, false, true, false},
       Status::Measured,
       one_channel + surround_gain},
      {"quad third channel is a side",
       layout(AudioLayout::kQuad),
       {false, false, true, false},
       Status::Measured,
       one_channel + surround_gain},
      {"7.1 with sides: back left",
       layout(AudioLayout::kSevenOneSides),
       {false, false, false, false, true, false, false, false},
       Status::Measured,
       one_channel},
      {"7.1 with sides: side right",
       layout(AudioLayout::kSevenOneSides),
       {false, false, false, false, false, false, false, true},
       Status::Measured,
       one_channel + surround_gain},
      {"7.1: back right",
       layout(AudioLayout::k7_1),
       {false, false, false, false, false, false, false, true},
       Status::Measured,
       one_channel},
      {"discrete", layout(AudioLayout::kDiscrete, 3), {true, true, true}, Status::UnknownLayout, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case is a 2 s, 1 kHz sine at 0.5 on the flagged channels.
    const auto reading = measure(c.lay, tone(c.lay.channel_count(), c.on, 0.5, 2.0));
    EXPECT_EQ(reading.integrated.status, c.status);
    if (c.status == Status::Measured) {
      EXPECT_NEAR(reading.integrated.lufs, c.lufs, 0.05);
    }
    ASSERT_TRUE(reading.true_peak_dbtp.has_value());
    // The peak is expected near -6.02 dBTP in every case, the LFE-only and discrete ones included,
    // because true peak is measured whether or not a map exists.
    EXPECT_NEAR(*reading.true_peak_dbtp, 20 * std::log10(0.5), 0.05);
  }
}

TEST(LoudnessMeterEbur128, SilenceIsBelowTheGateWithoutAPeak) {
  // All-zero input gives no gated block, hence BelowGate, and no peak rather than a peak of minus
  // infinity.
  const auto reading = measure(layout(AudioLayout::kStereo), std::vector<double>(2 * 96000, 0.0));
  EXPECT_EQ(reading.integrated.status, Status::BelowGate);
  EXPECT_FALSE(reading.true_peak_dbtp.has_value());
}

// A crafted fragment time can claim years of silence between two packets: the meter must
// give exactly what feeding every zero gives, without the work.
TEST(LoudnessMeterEbur128, LongSilenceCostsNoMoreThanAShortOneAndChangesNothing) {
  std::atomic<bool> cancel{false};
  // Two rates, so that gaps and block boundaries fall differently.
  for (const uint32_t rate : {48000u, 44100u}) {
    const auto before = tone(2, {true, true}, 0.5, 1.5, 1000, rate);
    const auto after = tone(2, {true, false}, 0.8, 1.3, 440, rate);
    // Gaps of 11 s, 75 s plus 333 frames and 200 s plus 1 frame leave remainders that are not
    // whole blocks.
    for (const int64_t gap : {int64_t(rate) * 11, int64_t(rate) * 75 + 333, int64_t(rate) * 200 + 1}) {
      SCOPED_TRACE(std::to_string(rate) + " Hz, gap " + std::to_string(gap));
      auto fed = Meter::make(rate, layout(AudioLayout::kStereo));
      fed.push_samples(before);
      const std::vector<double> zeros(size_t(2 * 4096), 0.0);
      // The reference feeds the gap as zeros in slices of up to 4096 frames, the last slice
      // shorter.
      for (int64_t left = gap; left > 0; left -= 4096)
        fed.push_samples(std::span(zeros).first(size_t(2 * std::min<int64_t>(left, 4096))));
      fed.push_samples(after);
      auto skipped = Meter::make(rate, layout(AudioLayout::kStereo));
      skipped.push_samples(before);
      skipped.add_silence(gap, cancel);
      skipped.push_samples(after);
      // Interleaved stereo sizes are halved to frames, and the gap is added.
      const int64_t span = int64_t(before.size() + after.size()) / 2 + gap;
      const Reading a = std::move(fed).measure(span, rate, false);
      const Reading b = std::move(skipped).measure(span, rate, false);
      // Asserting Measured keeps the equalities below from passing on two matching failures.
      ASSERT_EQ(a.integrated.status, Status::Measured);
      EXPECT_EQ(a.integrated.status, b.integrated.status);
      // Exact equality: skipping the zeros must leave bit-identical results, not just close ones.
      EXPECT_EQ(a.integrated.lufs, b.integrated.lufs);
      EXPECT_EQ(a.true_peak_dbtp, b.true_peak_dbtp);
    }
  }
  auto meter = Meter::make(48000, layout(AudioLayout::k5_1));
  // One second of 5.1 with every channel but the LFE on.
  meter.push_samples(tone(6, {true, true, true, false, true, true}, 0.5, 1.0));
  const auto start = std::chrono::steady_clock::now();
  // 48000 × 102005473 is about 4.9 × 10^12 frames, so finishing within the 5 s limit rules out
  // adding the silence block by block.
  meter.add_silence(int64_t(48000) * 102005473, cancel);  // 3.2 years
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // The span here is only 48000 frames, so the status shows only that the meter still measures
  // after the huge gap.
  EXPECT_EQ(std::move(meter).measure(48000, 48000, false).integrated.status, Status::Measured);
}

TEST(LoudnessMeterEbur128, AnIntersamplePeakInTheLastFramesIsFound) {
  // A quarter-rate sine sampled 45° off its crests: samples reach 0.9 × 0.707, the wave 0.9.
  // The oversampling filter still holds the last frames until the closing zeros push them out.
  std::vector<double> samples(2 * 48000, 0.0);
  // For k = 0…3 the phases are 45°, 135°, 225° and 315°, giving ±0.636 in a period of four
  // samples.
  for (size_t k = 0; k < 4; ++k) {
    const double v = 0.9 * std::sin(std::numbers::pi / 2 * double(k) + std::numbers::pi / 4);
    // The last four frames sit at size − 8 + 2k, and each value is written to both the left and
    // the right sample of that frame.
    samples[samples.size() - 8 + 2 * k] = samples[samples.size() - 7 + 2 * k] = v;
  }
  const auto reading = measure(layout(AudioLayout::kStereo), samples);
  ASSERT_TRUE(reading.true_peak_dbtp.has_value());
  // The sample peak is 20·log10(0.636) ≈ -3.92 dBFS, so the reading must be over about -2.92 dBTP,
  // which only the oversampled crest near 0.9 (-0.92) can reach.
  EXPECT_GT(*reading.true_peak_dbtp, 20 * std::log10(0.9 * std::sqrt(0.5)) + 1.0);
}

// The threaded meter must report exactly what one state over every channel reports, whatever
// the channel count and however the frames arrive.
TEST(LoudnessMeterEbur128, SpreadStatesMatchOneStateExactly) {
  using qc_engine::scan::audio::loudness::make_ebur128;
  using qc_engine::scan::audio::loudness::make_spread_ebur128;
  struct Case {
    const char* what;
    AudioLayout lay;
    size_t frames;
  };
  const Case cases[] = {
      {"mono, shorter than one chunk", layout(AudioLayout::kMono), 20000},
      {"stereo, a partial last chunk", layout(AudioLayout::kStereo), 3 * 16384 + 777},
      {"5.1", layout(AudioLayout::k5_1), 100000},
      {"7.1, one channel per group", layout(AudioLayout::k7_1), 70000},
      {"discrete 11, channels grouped in twos", layout(AudioLayout::kDiscrete, 11), 50000},
  };
  // A fixed seed keeps the noise identical from run to run.
  uint32_t seed = 12345;
  const auto noise = [&seed] {
    // A 32-bit linear congruential step; the unsigned arithmetic wraps modulo 2^32.
    seed = seed * 1664525u + 1013904223u;
    // The top 24 bits scaled to [0, 1), centred and widened give values in [-0.8, 0.8).
    return (double(seed >> 8) / double(1u << 24) - 0.5) * 1.6;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t channels = c.lay.channel_count();
    std::vector<double> samples(c.frames * channels);
    // Channels at different levels, with a loud burst so that the gates have work to do.
    for (size_t i = 0; i < samples.size(); ++i)
      samples[i] = noise() / double(1 + i % channels) * (i / channels % 30000 < 9000 ? 1.0 : 0.05);
    auto one = Meter::make(48000, c.lay, make_ebur128);
    auto spread = Meter::make(48000, c.lay, make_spread_ebur128);
    // Both factories must have built a state, or the comparison below would be between two
    // unavailable meters.
    ASSERT_TRUE(one.has_state());
    ASSERT_TRUE(spread.has_state());
    for (const double v : samples) {
      one.push(v);
      spread.push(v);
    }
    const auto expected = std::move(one).measure(int64_t(c.frames), 48000, false);
    const auto got = std::move(spread).measure(int64_t(c.frames), 48000, false);
    EXPECT_EQ(got.integrated.status, expected.integrated.status);
    // Exact equality: spreading channels over states must not change the summed loudness by even a
    // rounding step.
    EXPECT_EQ(got.integrated.lufs, expected.integrated.lufs);
    ASSERT_TRUE(expected.true_peak_dbtp.has_value());
    EXPECT_EQ(got.true_peak_dbtp, expected.true_peak_dbtp);
  }
}

TEST(LoudnessMeterEbur128, SpreadStatesReportEachChannelsOwnPeak) {
  using qc_engine::scan::audio::loudness::make_ebur128;
  using qc_engine::scan::audio::loudness::make_spread_ebur128;
  using qc_engine::scan::audio::loudness::Mode;
  const unsigned channels = 10;
  // With TruePeakOnly neither state measures loudness, so only per-channel peaks are compared.
  auto one = make_ebur128(channels, 48000, Mode::TruePeakOnly);
  auto spread = make_spread_ebur128(channels, 48000, Mode::TruePeakOnly);
  ASSERT_TRUE(one && spread);
  std::vector<double> samples(channels * 5000);
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = (0.05 + 0.09 * double(i % channels)) * std::sin(0.37 * double(i / channels) + double(i % channels));
  ASSERT_TRUE(one->add_frames(samples, 5000));
  ASSERT_TRUE(spread->add_frames(samples, 5000));
  // In true-peak-only mode the spread state reports no global loudness.
  EXPECT_FALSE(spread->global_loudness().has_value());
  for (unsigned c = 0; c < channels; ++c) {
    SCOPED_TRACE(c);
    const auto expected = one->true_peak(c);
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(spread->true_peak(c), expected);
  }
  // A channel index past the last one yields no peak.
  EXPECT_FALSE(spread->true_peak(channels).has_value());
}

// ---- Agreement with FFmpeg's ebur128 filter ---------------------------------------------

struct FfmpegSummary {
  double integrated;
  double peak;
};

// Runs ffmpeg through sh on the raw 48 kHz f32le file with the ebur128 filter and peak=true,
// merges stderr into the captured output, and reads the integrated loudness and peak from the last
// Summary block.
FfmpegSummary ffmpeg_ebur128(const std::string& raw, const char* ch_layout) {
  int status = -1;
  const auto out =
      qc_test::run_capture({"sh", "-c",
                            std::string("ffmpeg -nostdin -nostats -hide_banner -f f32le -ar 48000 -ch_layout ") +
                                ch_layout + " -i '" + raw + "' -af ebur128=peak=true -f null - 2>&1"},
                           &status);
  EXPECT_EQ(status, 0) << out;
  std::smatch m;
  // rfind gives npos when there is no summary; clamping it to the size makes substr return an
  // empty string instead of throwing.
  const auto summary = out.substr(std::min(out.size(), out.rfind("Summary:")));
  EXPECT_TRUE(std::regex_search(summary, m, std::regex(R"(I:\s+(-?[0-9.]+) LUFS)"))) << out;
  // NaN when nothing matched, so the later tolerance checks fail as well as the expectation above.
  const double integrated = m.empty() ? NAN : std::stod(m[1]);
  EXPECT_TRUE(std::regex_search(summary, m, std::regex(R"(Peak:\s+(-?[0-9.]+) dBFS)"))) << out;
  // The second search reuses `m`, so this reads the peak match, not the loudness one.
  return {integrated, m.empty() ? NAN : std::stod(m[1])};
}

TEST(LoudnessMeterEbur128, AgreesWithFfmpeg) {
  using qc_engine::scan::audio::Detector;
  using qc_engine::scan::audio::SampleReader;
  struct Case {
    const char* what;
    AudioLayout lay;
    const char* ch_layout;
    std::vector<float> samples;
  };
  // ffmpeg reads the file as 32-bit floats, so the samples are narrowed before writing.
  const auto to_float = [](const std::vector<double>& v) { return std::vector<float>(v.begin(), v.end()); };
  // Left and right differ, and a quiet second half falls under the relative gate.
  std::vector<double> gated = tone(2, {true, false}, 0.3, 3.0, 440);
  const auto right = tone(2, {false, true}, 0.2, 3.0, 3000);
  // Left is 440 Hz at 0.3 and right 3 kHz at 0.2; the second half is scaled by 0.03, about -30 dB,
  // to drop under the relative gate.
  for (size_t i = 0; i < gated.size(); ++i) gated[i] = (gated[i] + right[i]) * (i < gated.size() / 2 ? 1 : 0.03);
  std::vector<double> front = tone(6, {true, true, true, false, false, false}, 0.2, 2.0, 700);
  const auto lfe = tone(6, {false, false, false, true, false, false}, 0.8, 2.0, 60);
  // The fronts are 700 Hz at 0.2 and the LFE 60 Hz at 0.8: the LFE is left out of the loudness,
  // while the peak tests above include every channel, so the two readings come from different
  // channels.
  for (size_t i = 0; i < front.size(); ++i) front[i] += lfe[i];
  const Case cases[] = {
      {"stereo tone", layout(AudioLayout::kStereo), "stereo", to_float(tone(2, {true, true}, 0.25, 2.0))},
      {"gated stereo", layout(AudioLayout::kStereo), "stereo", to_float(gated)},
      {"5.1 fronts and LFE", layout(AudioLayout::k5_1), "5.1", to_float(front)},
  };
  const auto dir = qc_test::scratch_dir("loudness-ffmpeg");
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own file so that one case's output cannot be read for another.
    const auto path = dir + "/signal" + std::to_string(n++) + ".f32";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(c.samples.data()), std::streamsize(c.samples.size() * 4));
    const auto reference = ffmpeg_ebur128(path, c.ch_layout);

    std::atomic<bool> cancel{false};
    // Here the samples go through the Detector's full push path rather than straight into a Meter.
    Detector detector(std::nullopt, cancel);
    const auto* bytes = reinterpret_cast<const uint8_t*>(c.samples.data());
    // Each push carries 1024 frames of 4-byte samples; the last push is cut to what is left.
    const size_t block = 1024 * c.lay.channel_count() * 4;
    const size_t total = c.samples.size() * 4;
    for (size_t at = 0; at < total; at += block) {
      // The first argument is the frame index where this chunk starts.
      const auto pushed = detector.push(int64_t(at / (c.lay.channel_count() * 4)), 48000, c.lay,
                                        {bytes + at, std::min(block, total - at)}, 4, SampleReader::float32_le());
      ASSERT_TRUE(pushed.ok()) << pushed.error();
    }
    const auto result = std::move(detector).finish(1);
    ASSERT_TRUE(result.ok()) << result.error();
    const auto& m = result->measurement;
    ASSERT_EQ(m.integrated_loudness.status, Status::Measured);
    // The tolerances allow for the rounded figures ffmpeg prints in its summary.
    EXPECT_NEAR(m.integrated_loudness.lufs, reference.integrated, 0.1);
    ASSERT_TRUE(m.true_peak_dbtp.has_value());
    EXPECT_NEAR(*m.true_peak_dbtp, reference.peak, 0.2);
  }
}

}  // namespace
