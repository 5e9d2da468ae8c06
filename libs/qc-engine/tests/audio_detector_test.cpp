/*
 * Tests the audio Detector by encoding sample values into PCM bytes, pushing them as timestamped
 * packets with a rate and layout, then reading the findings and loudness measurement that finish
 * returns. A Track pairs each detector with a scripted fake meter, so a test can count the frames
 * the meter was fed and set the peaks it reports. Expected findings are written in frames and
 * converted to seconds. The cases cover refused packets, placement on the timeline, dropout and
 * silent-channel rules, merging, loudness status and cancellation.
 */
#include "qc_engine/scan/audio_detector.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>

#include "support/fake_loudness.hpp"

namespace {

using qc_engine::prores::PcmLayout;
using qc_engine::scan::audio::AudioLayout;
using qc_engine::scan::audio::Detector;
using qc_engine::scan::audio::Finding;
using qc_engine::scan::audio::FindingKind;
using qc_engine::scan::audio::SampleReader;
using Status = qc_engine::scan::audio::loudness::Integrated::Status;

constexpr AudioLayout kMono{AudioLayout::kMono, 0};
constexpr AudioLayout kStereo{AudioLayout::kStereo, 0};
// Fields are bits, is_float, is_signed and big_endian, as encode reads them: a 64-bit
// little-endian float.
constexpr PcmLayout kF64le{64, true, false, false};

// Stored bytes of interleaved values in one PCM format.
std::vector<uint8_t> encode(const std::vector<double>& values, PcmLayout f) {
  const size_t width = f.bits / 8;
  std::vector<uint8_t> out;
  for (const double v : values) {
    uint64_t raw = 0;
    // Integers scale by 2^(bits-1) and round, and unsigned formats add the same offset. For 16-bit
    // signed, 0.5 gives 16384 and -0.5 gives -16384, whose two's-complement low bytes are 00 C0;
    // 8-bit unsigned 0 gives 128.
    if (f.is_float && f.bits == 32)
      raw = std::bit_cast<uint32_t>(float(v));
    else if (f.is_float)
      raw = std::bit_cast<uint64_t>(v);
    else
      raw = uint64_t(std::llround(v * std::ldexp(1.0, int(f.bits) - 1)) + (f.is_signed ? 0 : (1LL << (f.bits - 1))));
    // Writes the low width bytes of raw, least significant first unless big_endian.
    for (size_t i = 0; i < width; ++i) {
      const size_t shift = 8 * (f.big_endian ? width - 1 - i : i);
      out.push_back(uint8_t(raw >> shift));
    }
  }
  return out;
}

// One channel's or several channels' samples, built run by run.
struct Signal {
  std::vector<double> values;
  Signal& add(size_t frames, double v) {
    for (size_t i = 0; i < frames; ++i) values.push_back(v);
    return *this;
  }
};

// Holds one detector fed by a fake meter whose script the test keeps, so it can read add_calls and
// set peaks. The optional limit, in seconds, cuts the timeline where the movie ends: 0.5 at 48 kHz
// keeps 24000 frames.
struct Track {
  explicit Track(std::optional<double> limit = std::nullopt)
      : script(std::make_shared<qc_test::FakeMeterScript>()), detector(limit, cancel, qc_test::fake_meter(script)) {}

  // Returns the detector's result, the seconds of timeline reached so far; the sample width passed
  // is bits/8 bytes.
  qc_engine::Result<double> push(int64_t pts, const std::vector<double>& interleaved, AudioLayout layout = kMono,
                                 uint32_t rate = 48000, PcmLayout format = kF64le) {
    const auto bytes = encode(interleaved, format);
    return detector.push(pts, rate, layout, bytes, format.bits / 8, SampleReader::pcm(format));
  }
  // Frames the meter received, without the closing zeros of the true-peak flush.
  size_t metered_frames() const {
    size_t frames = 0;
    for (const size_t n : script->add_calls) frames += n;
    // With no add calls it returns 0 instead of subtracting from nothing.
    return script->add_calls.empty() ? 0 : frames - 64;
  }

  // cancel and script are declared before detector, so both exist when the constructor hands the
  // detector the flag and the meter.
  std::atomic<bool> cancel{false};
  std::shared_ptr<qc_test::FakeMeterScript> script;
  Detector detector;
};

// finish consumes the detector, so a Track cannot be pushed or finished again afterwards. A failed
// finish records a test failure and returns no findings.
std::vector<Finding> findings_of(Track& track, uint32_t number = 1) {
  auto result = std::move(track.detector).finish(number);
  EXPECT_TRUE(result.ok()) << result.error();
  return result.ok() ? result->findings : std::vector<Finding>{};
}

// Builds expected findings from frame indices: dropout(1, 12001) at 48000 Hz spans 1/48000 to
// 12001/48000 s, on track 1, which findings_of uses by default.
Finding dropout(int64_t start, int64_t end, std::vector<uint32_t> channels, uint32_t rate = 48000) {
  return {FindingKind::AudioDropout, double(start) / rate, double(end) / rate, 1, std::move(channels)};
}
Finding silent(int64_t start, int64_t end, std::vector<uint32_t> channels, uint32_t rate = 48000) {
  return {FindingKind::SilentChannel, double(start) / rate, double(end) / rate, 1, std::move(channels)};
}

}  // namespace

namespace qc_engine::scan::audio {
// Compares every field with exact double equality, which holds because expectations divide the
// same frame numbers by the same rate. This and PrintTo sit in Finding's namespace so gtest finds
// them by argument-dependent lookup.
bool operator==(const Finding& a, const Finding& b) {
  return a.kind == b.kind && a.start_seconds == b.start_seconds && a.end_seconds == b.end_seconds &&
         a.track_number == b.track_number && a.channels == b.channels;
}
void PrintTo(const Finding& f, std::ostream* os) {
  *os << (f.kind == FindingKind::AudioDropout ? "dropout " : "silent ") << f.start_seconds << "–" << f.end_seconds
      << " track " << f.track_number << " channels " << ::testing::PrintToString(f.channels);
}
}  // namespace qc_engine::scan::audio

namespace {

TEST(AudioDetector, RefusesPacketsItCannotUse) {
  std::atomic<bool> cancel{false};
  const std::vector<uint8_t> four(4, 0), seven(7, 0);
  struct Case {
    const char* what;
    uint32_t rate;
    AudioLayout layout;
    std::span<const uint8_t> bytes;
    size_t width;
  };
  // Each case breaks one rule: no bytes, rate 0, a discrete layout of zero channels, a sample
  // width of 0, or 7 bytes where a stereo 16-bit frame takes 4.
  const Case cases[] = {
      {"empty", 48000, kStereo, {}, 2},
      {"rate 0", 0, kStereo, four, 2},
      {"no channels", 48000, AudioLayout{AudioLayout::kDiscrete, 0}, four, 2},
      {"no sample width", 48000, kStereo, four, 0},
      {"part of a frame", 48000, kStereo, seven, 2},
  };
  for (const auto& c : cases) {
    // A fresh detector per case keeps one refusal from affecting the next.
    Detector detector(std::nullopt, cancel);
    const auto pushed =
        detector.push(0, c.rate, c.layout, c.bytes, c.width, SampleReader::pcm({16, false, true, false}));
    ASSERT_FALSE(pushed.ok()) << c.what;
    EXPECT_EQ(pushed.error(), "The decoder returned an invalid audio packet.") << c.what;
  }
}

TEST(AudioDetector, RefusesAStreamThatChangesOrGoesBack) {
  struct Push {
    int64_t pts;
    uint32_t rate;
    AudioLayout layout;
    double value;
  };
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    std::vector<Push> pushes;
    const char* error;  // of the last push; null: every push succeeds
  };
  // Every push carries 10 frames. The two-channel relabel is accepted because only rate and
  // channel count are compared; equal pts are accepted, earlier ones refused. INT64_MAX - 10 plus
  // 10 frames ends exactly at INT64_MAX, while INT64_MAX - 5 would pass it.
  const Case cases[] = {
      {"another rate",
       {{0, 48000, kStereo, 0}, {10, 44100, kStereo, 0}},
       "The audio track changes its sample rate or channel count."},
      {"another channel count",
       {{0, 48000, kStereo, 0}, {10, 48000, kMono, 0}},
       "The audio track changes its sample rate or channel count."},
      {"another two-channel layout", {{0, 48000, kStereo, 0}, {10, 48000, {AudioLayout::kLtRt, 0}, 0}}, nullptr},
      {"earlier pts",
       {{100, 48000, kMono, 0}, {99, 48000, kMono, 0}},
       "The decoder returned audio packets out of presentation order."},
      {"equal pts", {{100, 48000, kMono, 0}, {100, 48000, kMono, 0}}, nullptr},
      {"earlier pts even when trimmed",
       {{-500, 48000, kMono, 0}, {-600, 48000, kMono, 0}},
       "The decoder returned audio packets out of presentation order."},
      {"end past the largest frame", {{INT64_MAX - 5, 48000, kMono, 0}}, "Invalid audio timestamp."},
      {"end at the largest frame", {{INT64_MAX - 10, 48000, kMono, 0}}, nullptr},
      {"not a number", {{0, 48000, kMono, nan}}, "The decoder returned a non-finite audio sample."},
      {"infinite", {{0, 48000, kMono, -inf}}, "The decoder returned a non-finite audio sample."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Track track;
    for (size_t i = 0; i < c.pushes.size(); ++i) {
      const auto& p = c.pushes[i];
      const auto pushed =
          track.push(p.pts, std::vector<double>(10 * p.layout.channel_count(), p.value), p.layout, p.rate);
      // Only the last push of a case may fail; every earlier one must succeed.
      if (i + 1 < c.pushes.size() || !c.error) {
        ASSERT_TRUE(pushed.ok()) << pushed.error();
      } else {
        ASSERT_FALSE(pushed.ok());
        EXPECT_EQ(pushed.error(), c.error);
      }
    }
  }
}

TEST(AudioDetector, PlacesPacketsOnTheMovieTimeline) {
  struct Push {
    int64_t pts;
    size_t frames;
    double reached;  // seconds returned
  };
  struct Case {
    const char* what;
    std::optional<double> limit;
    uint32_t rate;
    std::vector<Push> pushes;
    int64_t first, end;  // placed span, seen through the silent-channel finding
    size_t metered;
  };
  // Seconds reached is the end of placed audio: 0–24000 overlapped by 12000–36000 reaches 0.75.
  // Frames before 0 are dropped (-4800 plus 24000 keeps 0–19200), a late start leaves its first
  // 4800 frames unmetered, and a hole is metered as silence. At 4 Hz a limit of 6.375 s is 25.5
  // frames and becomes 26, and 19.125 s is 76.5 and becomes 77. A limit of 1e300 or NaN keeps all
  // 12000 frames.
  const Case cases[] = {
      {"overlap keeps the new frames", {}, 48000, {{0, 24000, 0.5}, {12000, 24000, 0.75}}, 0, 36000, 36000},
      {"inside the covered range", {}, 48000, {{0, 24000, 0.5}, {1000, 1000, 0.5}}, 0, 24000, 24000},
      {"equal pts", {}, 48000, {{0, 12000, 0.25}, {0, 24000, 0.5}}, 0, 24000, 24000},
      {"before the movie starts", {}, 48000, {{-4800, 24000, 0.4}}, 0, 19200, 19200},
      {"wholly before the movie", {}, 48000, {{-2000, 1000, 0}, {0, 12000, 0.25}}, 0, 12000, 12000},
      {"late start is not metered", {}, 48000, {{4800, 24000, 0.6}}, 4800, 28800, 24000},
      {"a hole is metered as silence", {}, 48000, {{0, 12000, 0.25}, {24000, 12000, 0.75}}, 0, 36000, 36000},
      {"the movie ends", 0.5, 48000, {{0, 48000, 0.5}, {48000, 100, 0.5}}, 0, 24000, 24000},
      {"limit rounds half up", 0.125 * 51, 4, {{0, 100, 26 / 4.0}}, 0, 26, 26},
      {"limit rounds half away", 0.375 * 51, 4, {{0, 100, 77 / 4.0}}, 0, 77, 77},
      {"a limit beyond any frame", 1e300, 48000, {{0, 12000, 0.25}}, 0, 12000, 12000},
      {"a limit that is not a number", std::nan(""), 48000, {{0, 12000, 0.25}}, 0, 12000, 12000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Track track(c.limit);
    for (const auto& p : c.pushes) {
      // All-zero packets make exactly one silent-channel finding, whose span shows what was
      // placed.
      const auto pushed = track.push(p.pts, std::vector<double>(p.frames, 0.0), kMono, c.rate);
      ASSERT_TRUE(pushed.ok()) << pushed.error();
      EXPECT_EQ(*pushed, p.reached);
    }
    const auto findings = findings_of(track);
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0], silent(c.first, c.end, {1}, c.rate));
    EXPECT_EQ(track.metered_frames(), c.metered);
  }
}

TEST(AudioDetector, NothingOnTheTimelineIsAnError) {
  // With a 0.5 s limit, a packet at 24000 starts where the movie ends and one at -1000 ends before
  // 0, so both reach 0 s and finish has nothing to judge.
  for (const int64_t pts : {int64_t(24000), int64_t(-1000)}) {
    Track track(0.5);
    ASSERT_EQ(*track.push(pts, std::vector<double>(1000, 0.5)), 0.0);
    const auto result = std::move(track.detector).finish(1);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "No audio samples were decoded on the movie timeline.");
  }
}

TEST(AudioDetector, AudibleMeansAboveOneThousandth) {
  struct Case {
    PcmLayout format;
    double value;
    bool audible;
  };
  // A sample is audible only when its magnitude exceeds 0.001. The integer pairs straddle that:
  // 32/32768 ≈ 0.000977 is quiet and 33/32768 ≈ 0.001007 audible; 8388/8388608 ≈ 0.00099993
  // against 8389/8388608 ≈ 0.0010000. Unsigned 8-bit 0 is stored as 128, the midpoint.
  const Case cases[] = {
      {kF64le, 0.001, false},
      {kF64le, -0.001, false},
      {kF64le, std::nextafter(0.001, 1.0), true},
      {kF64le, -std::nextafter(0.001, 1.0), true},
      {{32, true, false, false}, 0.00099999, false},
      {{32, true, false, false}, 0.0010001, true},
      {{16, false, true, false}, 32 / 32768.0, false},
      {{16, false, true, false}, -33 / 32768.0, true},
      {{24, false, true, true}, 8388 / 8388608.0, false},
      {{24, false, true, true}, 8389 / 8388608.0, true},
      {{24, false, true, false}, -8389 / 8388608.0, true},
      {{32, false, true, true}, 2147483 / 2147483648.0, false},
      {{32, false, true, true}, 2147484 / 2147483648.0, true},
      {{8, false, false, false}, 0 / 128.0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.format.bits << (c.format.big_endian ? "be " : "le ") << c.value);
    Track track;
    // Loud, then 12000 frames of the value, then loud: a dropout only when the value is quiet.
    ASSERT_TRUE(
        track.push(0, Signal().add(1, 0.5).add(12000, c.value).add(1, 0.5).values, kMono, 48000, c.format).ok());
    const auto findings = findings_of(track);
    if (c.audible) {
      EXPECT_TRUE(findings.empty());
    } else {
      // The quiet run covers frames 1–12000, exactly a quarter second at 48 kHz, so it ends at the
      // loud frame 12001.
      EXPECT_EQ(findings, std::vector{dropout(1, 12001, {1})});
    }
  }
}

TEST(AudioDetector, DropoutsLastAQuarterSecondRoundedUp) {
  struct Case {
    uint32_t rate;
    int64_t quiet;
    bool dropout;
  };
  // A quarter second is 12000 frames at 48 kHz, 11025 at 44.1 kHz and 5512.5 at 22.05 kHz, which
  // rounds up to 5513.
  const Case cases[] = {
      {48000, 11999, false}, {48000, 12000, true}, {44100, 11024, false},
      {44100, 11025, true},  {22050, 5512, false}, {22050, 5513, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.quiet << " quiet frames");
    Track track;
    const auto signal = Signal().add(10, 0.5).add(size_t(c.quiet), 0.0).add(10, 0.5).values;
    ASSERT_TRUE(track.push(0, signal, kMono, c.rate).ok());
    const auto findings = findings_of(track);
    if (c.dropout) {
      EXPECT_EQ(findings, std::vector{dropout(10, 10 + c.quiet, {1}, c.rate)});
    } else {
      EXPECT_TRUE(findings.empty());
    }
  }
}

TEST(AudioDetector, QuietBeforeTheFirstAndAfterTheLastAudibleSampleIsNoDropout) {
  Track track;
  // Quiet runs of 20000 frames lead and trail. Only the 13000 between the loud frames 20000 and
  // 33001 count, giving 20001–33001.
  const auto signal = Signal().add(20000, 0).add(1, 0.5).add(13000, 0).add(1, 0.5).add(20000, 0).values;
  // Split across packets so that the edges are not tied to a packet boundary.
  ASSERT_TRUE(track.push(0, {signal.begin(), signal.begin() + 25000}).ok());
  ASSERT_TRUE(track.push(25000, {signal.begin() + 25000, signal.end()}).ok());
  EXPECT_EQ(findings_of(track), std::vector{dropout(20001, 33001, {1})});
}

TEST(AudioDetector, AHoleBetweenPacketsIsADropoutOnEveryChannel) {
  // Both packets are audible (0.5 and -0.5). The missing frames from 4800 to 4800 + hole count as
  // quiet on both channels and reach a quarter second only at 12000.
  for (const int64_t hole : {int64_t(11999), int64_t(12000)}) {
    SCOPED_TRACE(hole);
    Track track;
    ASSERT_TRUE(track.push(0, std::vector<double>(2 * 4800, 0.5), kStereo).ok());
    ASSERT_TRUE(track.push(4800 + hole, std::vector<double>(2 * 4800, -0.5), kStereo).ok());
    const auto findings = findings_of(track);
    if (hole < 12000) {
      EXPECT_TRUE(findings.empty());
    } else {
      EXPECT_EQ(findings, std::vector{dropout(4800, 4800 + hole, {1, 2})});
    }
    // The hole is fed to the meter as silence, so the metered frames are 9600 plus the hole.
    EXPECT_EQ(track.metered_frames(), size_t(9600 + hole));
  }
}

TEST(AudioDetector, SilentChannelsNeedAQuarterSecondOfPlacedAudio) {
  struct Packet {
    int64_t pts;
    size_t frames;
  };
  struct Case {
    const char* what;
    std::vector<Packet> packets;
    bool second_loud;
    std::vector<Finding> findings;
  };
  // Channel 1 is zero, and channel 2 is 0.5 when second_loud. A silent finding needs 12000 placed
  // frames: 5999 + 6000 falls short even though the packets span 100–66000, while 6000 + 6000
  // qualifies and the finding covers the hole too.
  const Case cases[] = {
      {"one silent channel", {{0, 12000}}, true, {silent(0, 12000, {1})}},
      {"too short to judge", {{0, 11999}}, true, {}},
      {"both silent", {{0, 12000}}, false, {silent(0, 12000, {1, 2})}},
      {"holes do not count", {{100, 5999}, {60000, 6000}}, true, {}},
      {"placed frames count", {{100, 6000}, {60000, 6000}}, true, {silent(100, 66000, {1})}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Track track;
    for (const auto& p : c.packets) {
      std::vector<double> samples(2 * p.frames, 0.0);
      for (size_t i = 1; c.second_loud && i < samples.size(); i += 2) samples[i] = 0.5;
      ASSERT_TRUE(track.push(p.pts, samples, kStereo).ok());
    }
    // A hole in a channel that is loud on both sides is a dropout of its own.
    auto findings = findings_of(track);
    std::erase_if(findings, [](const Finding& f) { return f.kind == FindingKind::AudioDropout; });
    EXPECT_EQ(findings, c.findings);
  }
}

TEST(AudioDetector, MergesSharedRunsAndOrdersByTime) {
  // Four channels at 8 kHz (dropout length 2000 frames):
  // 1: loud at 0 and 5000; 2: loud at 0, 3000, 9000; 3: like 1; 4: silent.
  Track track;
  const AudioLayout quad{AudioLayout::kQuad, 0};
  std::vector<double> samples(4 * 9001, 0.0);
  for (const auto& [frame, channel] : {std::pair{0, 0}, {5000, 0}, {0, 1}, {3000, 1}, {9000, 1}, {0, 2}, {5000, 2}})
    samples[size_t(frame) * 4 + size_t(channel)] = 0.5;
  // At 8 kHz a dropout needs 2000 frames. Channels 1 and 3 are quiet over 1–5000 and share one
  // finding, channel 2 gives 1–3000 and 3001–9000, and channel 4 is silent for all 9001 frames.
  ASSERT_TRUE(track.push(0, samples, quad, 8000).ok());
  auto result = std::move(track.detector).finish(7);
  ASSERT_TRUE(result.ok()) << result.error();
  // Findings sort by start, so the silent one at 0 comes first. Of the two dropouts from frame 1,
  // this expectation lists the shorter first.
  auto expected = std::vector{silent(0, 9001, {4}, 8000), dropout(1, 3000, {2}, 8000), dropout(1, 5000, {1, 3}, 8000),
                              dropout(3001, 9000, {2}, 8000)};
  // finish(7) stamps 7 on every finding and on the measurement.
  for (auto& f : expected) f.track_number = 7;
  EXPECT_EQ(result->findings, expected);
  EXPECT_EQ(result->measurement.track_number, 7u);
}

TEST(AudioDetector, MeasuresTheSpanFromTheFirstPlacedFrame) {
  struct Case {
    int64_t pts;
    size_t frames;
    bool clipped;
    Status status;
  };
  // Integrated loudness needs 19200 frames, 0.4 s, from the first placed frame: 4800 + 19200 is
  // measured and one less is too short. -4800 + 23999 keeps only 19199 placed frames. Setting
  // clipped directly yields Clipped and no true peak.
  const Case cases[] = {
      {4800, 19200, false, Status::Measured},
      {4800, 19199, false, Status::TooShort},
      {-4800, 23999, false, Status::TooShort},
      {0, 48000, true, Status::Clipped},
  };
  for (const auto& c : cases) {
    Track track;
    track.detector.clipped = c.clipped;
    // The fake meter reports this peak, so a true peak is present unless clipped is set.
    track.script->peaks = {0.5};
    ASSERT_TRUE(track.push(c.pts, std::vector<double>(c.frames, 0.5)).ok());
    auto result = std::move(track.detector).finish(1);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result->measurement.integrated_loudness.status, c.status) << c.pts << " + " << c.frames;
    EXPECT_EQ(result->measurement.true_peak_dbtp.has_value(), !c.clipped);
  }
}

TEST(AudioDetector, ALaterLayoutLabelStopsTheIntegratedLoudness) {
  std::atomic<bool> cancel{false};
  for (const bool relabel : {false, true}) {
    Detector detector(std::nullopt, cancel);
    std::vector<double> tone(2 * 48000);
    // Both channels of a frame take the same value, since i / 2 is the frame index; the two pushes
    // split the 48000 frames at 24000.
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5 * std::sin(double(i / 2) * 0.13);
    const auto bytes = encode(tone, kF64le);
    const std::span<const uint8_t> all(bytes);
    const size_t half = bytes.size() / 2;
    ASSERT_TRUE(detector.push(0, 48000, kStereo, all.first(half), 8, SampleReader::pcm(kF64le)).ok());
    // LoRo keeps two channels, so the push is accepted, but it turns the integrated status to
    // UnknownLayout while the true peak is still reported.
    const AudioLayout second = relabel ? AudioLayout{AudioLayout::kLoRo, 0} : kStereo;
    ASSERT_TRUE(detector.push(24000, 48000, second, all.subspan(half), 8, SampleReader::pcm(kF64le)).ok());
    auto result = std::move(detector).finish(1);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result->measurement.integrated_loudness.status, relabel ? Status::UnknownLayout : Status::Measured);
    EXPECT_TRUE(result->measurement.true_peak_dbtp.has_value());
  }
}

TEST(AudioDetector, CancelStopsBeforeFeedingAGap) {
  Track track;
  ASSERT_EQ(*track.push(0, std::vector<double>(1000, 0.5)), 1000 / 48000.0);
  // After cancel, a push one billion frames later returns the previous 1000/48000 s. The gap is
  // not fed to the meter, and no hole becomes a dropout.
  track.cancel = true;
  ASSERT_EQ(*track.push(1'000'000'000, std::vector<double>(1000, 0.5)), 1000 / 48000.0);
  EXPECT_TRUE(findings_of(track).empty());
  EXPECT_EQ(track.metered_frames(), 1000u);
}

}  // namespace
