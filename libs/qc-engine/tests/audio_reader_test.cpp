// The in-process audio reader: placing and trimming decoded packets, the edit rules, the
// AAC configuration check, the decoders' refusals, and real movies read both in process and
// by FFmpeg.
#include "qc_engine/prores/audio_reader.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

#include "prores/audio/reader.hpp"
#include "qc_engine/audio_layout.hpp"
#include "qc_engine/prores/inspection.hpp"
#include "qc_engine/scan/audio_detector.hpp"
#include "qc_engine/scan/audio_pass.hpp"
#include "qc_engine/scan/ffmpeg.hpp"
#include "qc_engine/scan/ffmpeg_audio.hpp"
#include "support/boxes.hpp"
#include "support/fake_loudness.hpp"
#include "support/fixtures.hpp"

namespace pa = qc_engine::prores::audio;
namespace qa = qc_engine::scan::audio;
namespace mov = qc_engine::mov;
using qa::AudioLayout;
using qc_engine::prores::SampleLocation;

namespace {

// Builds the timing of one packet (decode time, duration and composition offset) for tests that
// drive `place` and the decoders without a real sample table.
SampleLocation at(int64_t dts, uint32_t duration, int32_t composition_offset = 0) {
  SampleLocation s;
  s.dts = dts;
  s.duration = duration;
  s.composition_offset = composition_offset;
  return s;
}

}  // namespace

// Each case feeds `place` a packet's frame count, whether it is limited to its stored duration,
// its timing, the stream rate, the media time scale and an optional edit window, and expects
// {position, skip, kept} in output frames. For example, with 2112 frames of priming the third
// block starts at 2048, so 2112 − 2048 = 64 frames are skipped and 960 are kept at position 0; the
// fourth block at 3072 then lands at 3072 − 2112 = 960.
TEST(AudioReaderPlacing, PlacesAndTrimsPacketsThroughTheEdit) {
  struct Case {
    const char* name;
    uint64_t frames;
    bool limit;
    SampleLocation sample;
    uint32_t rate;
    uint32_t timescale;
    std::optional<pa::EditWindow> window;
    pa::Placement want;
  };
  // The window fields are media start, movie start and movie end, all in seconds: priming windows
  // begin 2112 or 1024 frames into the media, and `late_start` places media 0 one second into the
  // movie and ends at three seconds.
  const pa::EditWindow priming_2112{2112.0 / 48000, 0, 1};
  const pa::EditWindow priming_1024{1024.0 / 44100, 0, 1};
  const pa::EditWindow late_start{0, 1, 3};
  // More traces: an edit ending at one second (48000 frames) keeps only the 100 frames before it;
  // a packet at dts 60 on a 600 time scale starts at 60 / 600 × 48000 = 4800; and a composition
  // offset of −500 moves dts 1000 to position 500.
  const Case cases[] = {
      {"2112 priming: first block dropped", 1024, true, at(0, 1024), 48000, 48000, priming_2112, {0, 1024, 0}},
      {"2112 priming: second block dropped", 1024, true, at(1024, 1024), 48000, 48000, priming_2112, {0, 1024, 0}},
      {"2112 priming: third keeps its last 960", 1024, true, at(2048, 1024), 48000, 48000, priming_2112, {0, 64, 960}},
      {"2112 priming: fourth follows without a gap",
       1024,
       true,
       at(3072, 1024),
       48000,
       48000,
       priming_2112,
       {960, 0, 1024}},
      {"1024 priming: first block dropped", 1024, true, at(0, 1024), 44100, 44100, priming_1024, {0, 1024, 0}},
      {"1024 priming: second block starts the timeline",
       1024,
       true,
       at(1024, 1024),
       44100,
       44100,
       priming_1024,
       {0, 0, 1024}},
      {"edit end cuts the block",
       1024,
       true,
       at(48000 + 2112 - 100, 1024),
       48000,
       48000,
       priming_2112,
       {47900, 0, 100}},
      {"block wholly after the edit", 1024, true, at(60000, 1024), 48000, 48000, priming_2112, {57888, 0, 0}},
      {"short last block yields its duration", 1024, true, at(9216, 300), 48000, 48000, std::nullopt, {9216, 0, 300}},
      {"PCM is never limited by duration", 1024, false, at(9216, 300), 48000, 48000, std::nullopt, {9216, 0, 1024}},
      {"empty edit first moves every packet", 480, false, at(0, 480), 48000, 48000, late_start, {48000, 0, 480}},
      {"empty edit first, later packet", 480, false, at(4800, 480), 48000, 48000, late_start, {52800, 0, 480}},
      {"no edit list, non-zero first time", 1024, true, at(60, 13), 48000, 600, std::nullopt, {4800, 0, 1024}},
      {"no edit list, composition offset counts",
       1024,
       false,
       at(1000, 1024, -500),
       48000,
       48000,
       std::nullopt,
       {500, 0, 1024}},
  };
  // Only `kept` is compared for every case, because a packet with nothing kept has no meaningful
  // position or skip.
  for (const auto& c : cases) {
    const pa::Placement got = pa::place(c.frames, c.limit, c.sample, c.rate, c.timescale, c.window);
    EXPECT_EQ(got.kept, c.want.kept) << c.name;
    if (got.kept == 0) continue;
    EXPECT_EQ(got.position, c.want.position) << c.name;
    EXPECT_EQ(got.skip, c.want.skip) << c.name;
  }
}

namespace {

// The rate is 16.16 fixed point, so the default 0x10000 is normal speed; the cases below use
// 0x8000 for half speed and 0 for a dwell.
mov::EditEntry edit(uint64_t duration, int64_t media_time, int32_t rate = 0x10000) {
  return mov::EditEntry{duration, media_time, rate};
}

// One edit-list case: an empty `error` means `edit_plan` must succeed with the given window and
// stop, both of which may be absent.
struct EditCase {
  const char* name;
  std::vector<mov::EditEntry> edits;
  uint32_t movie_timescale;
  int32_t smallest_offset;
  bool fragmented;
  std::string error;
  std::optional<pa::EditWindow> window;
  std::optional<int64_t> stop;
};

}  // namespace

// The media time scale is 48000 throughout. With movie scale 600, an edit of 600 units from media
// 2112 gives the window {2112/48000 = 0.044 s, 0, 1 s} and stops at media time 2112 + 48000. An
// edit of 1 unit at scale 7 lasts 48000 / 7 ≈ 6857.14 media units, which is rounded up to 6858,
// and then 10 is added for the −10 composition offset.
TEST(AudioReaderEdits, AcceptsOneNormalEditAndRefusesTheRest) {
  const EditCase cases[] = {
      {"no edit list", {}, 600, 0, false, "", std::nullopt, std::nullopt},
      {"one edit with priming", {edit(600, 2112)}, 600, 0, false, "", pa::EditWindow{0.044, 0, 1}, 2112 + 48000},
      {"empty edit then one normal edit",
       {edit(600, -1), edit(1200, 0)},
       600,
       0,
       false,
       "",
       pa::EditWindow{0, 1, 3},
       96000},
      {"trailing empty edit is allowed",
       {edit(600, 0), edit(600, -1)},
       600,
       0,
       false,
       "",
       pa::EditWindow{0, 0, 1},
       48000},
      {"stop rounds up and allows for negative offsets",
       {edit(1, 0)},
       7,
       -10,
       false,
       "",
       pa::EditWindow{0, 0, 1.0 / 7},
       6858 + 10},
      {"fragments: no stop", {edit(600, 0)}, 600, 0, true, "", pa::EditWindow{0, 0, 1}, std::nullopt},
      {"no movie time scale",
       {edit(600, 0)},
       0,
       0,
       false,
       "The audio edit has no valid movie time scale.",
       std::nullopt,
       std::nullopt},
      {"only empty edits",
       {edit(600, -1), edit(600, -1)},
       600,
       0,
       false,
       "The audio track contains only empty edits.",
       std::nullopt,
       std::nullopt},
      {"half speed",
       {edit(600, 0, 0x8000)},
       600,
       0,
       false,
       "The built-in audio reader cannot scan time-remapped audio.",
       std::nullopt,
       std::nullopt},
      {"dwell",
       {edit(600, 0, 0)},
       600,
       0,
       false,
       "The built-in audio reader cannot scan time-remapped audio.",
       std::nullopt,
       std::nullopt},
      {"two normal edits",
       {edit(600, 0), edit(600, 48000)},
       600,
       0,
       false,
       "The built-in audio reader cannot scan multiple audio edits.",
       std::nullopt,
       std::nullopt},
  };
  for (const auto& c : cases) {
    mov::Movie movie;
    movie.has_movie_header = true;
    // A zero movie time scale is left as it is so that the "no movie time scale" case can reach
    // its refusal.
    movie.movie_timescale = c.movie_timescale;
    mov::Track track;
    track.media_timescale = 48000;
    track.has_edit_list = !c.edits.empty();
    track.edits = c.edits;
    // The table is filled only when an offset is given, so the smallest composition offset that
    // `edit_plan` finds is the case's value.
    if (c.smallest_offset != 0) track.table.composition_offsets = {{1, 0}, {2, c.smallest_offset}};
    // A single fragment sample is enough for the track to count as fragmented; a fragmented track
    // gets a window but no stop.
    if (c.fragmented) track.fragment_samples.push_back(at(0, 1024));
    const auto plan = pa::edit_plan(movie, track);
    if (!c.error.empty()) {
      // A plan that succeeds is shown as an empty message, so an expected refusal that does not
      // happen appears as a mismatch and not as a crash.
      EXPECT_EQ(plan.ok() ? "" : plan.error(), c.error) << c.name;
      continue;
    }
    // From here the plan must succeed; the window's fields are compared as doubles because they
    // come from divisions.
    ASSERT_TRUE(plan.ok()) << c.name << ": " << plan.error();
    ASSERT_EQ(plan->window.has_value(), c.window.has_value()) << c.name;
    if (c.window) {
      EXPECT_DOUBLE_EQ(plan->window->media_start, c.window->media_start) << c.name;
      EXPECT_DOUBLE_EQ(plan->window->movie_start, c.window->movie_start) << c.name;
      EXPECT_DOUBLE_EQ(plan->window->movie_end, c.window->movie_end) << c.name;
    }
    EXPECT_EQ(plan->stop, c.stop) << c.name;
  }
}

// Each configuration byte string is parsed first, and only those that parse are put to
// `built_in_accepts`. Parsing and accepting are therefore separate checks: 7.1, HE-AAC, a program
// config element or a core-coder dependency all parse but are refused.
TEST(AudioReaderAacConfig, AcceptsOnlyPlainAacLcUpToFivePointOne) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool parses;
    bool accepted;
  };
  // Fields: object type (5 bits), rate index (4), channel configuration (4), then frame
  // length, depends-on-core and extension flags.
  const Case cases[] = {
      {"LC 48 kHz stereo", {0x11, 0x90}, true, true},
      {"LC 44.1 kHz 5.1", {0x12, 0x30}, true, true},
      {"LC 48 kHz mono, 960 frames", {0x11, 0x8C}, true, true},
      {"LC with a program config element", {0x11, 0x80, 0x00, 0x00}, true, false},
      {"LC 7.1 (configuration 7)", {0x11, 0xB8}, true, false},
      {"LC at rate index 13", {0x16, 0x90}, true, false},
      {"LC depending on a core coder", {0x11, 0x92, 0x00, 0x00}, true, false},
      {"explicit SBR (HE-AAC)", {0x29, 0x91, 0x88, 0x00}, true, false},
      {"explicit PS (HE-AACv2)", {0xE9, 0x91, 0x88, 0x00}, true, false},
      {"backward-compatible SBR", {0x11, 0x90, 0x56, 0xE5, 0xB0}, true, false},
      {"Main profile", {0x09, 0x90}, true, false},
      {"truncated", {0x11}, false, false},
      {"empty", {}, false, false},
  };
  // A configuration that fails to parse has nothing to accept, so the acceptance check is skipped
  // for it.
  for (const auto& c : cases) {
    const auto config = pa::parse_audio_specific_config(c.bytes);
    ASSERT_EQ(config.ok(), c.parses) << c.name;
    if (!config.ok()) continue;
    EXPECT_EQ(pa::built_in_accepts(*config), c.accepted) << c.name;
  }
  // Following the field layout above, 0x11 0x8C reads as object type 2, rate index 3, channel
  // configuration 1 and a frame length flag of 1; the three expectations that follow check the
  // decoded fields directly.
  const auto frame960 = pa::parse_audio_specific_config(std::vector<uint8_t>{0x11, 0x8C});
  ASSERT_TRUE(frame960.ok());
  EXPECT_TRUE(frame960->frame_length_flag);
  EXPECT_EQ(frame960->sample_rate, 48000u);
  EXPECT_EQ(frame960->channel_config, 1u);
}

namespace {

// A 48 kHz, 16-bit, two-channel 'sowt' description. The decoder test below also changes its
// four-character code to 'twos' to make a case that the general library refuses.
mov::SampleDescription pcm_stereo16() {
  mov::SampleDescription d;
  d.fourcc = mov::fourcc("sowt");
  d.is_sound = true;
  d.channel_count = 2;
  d.sample_rate = 48000;
  d.pcm = qc_engine::prores::PcmLayout{16, false, true, false};
  return d;
}

// `has_esds` is set only for a non-empty configuration, so `aac({})` stands for an AAC entry with
// no decoder configuration at all.
mov::SampleDescription aac(std::vector<uint8_t> config) {
  mov::SampleDescription d;
  d.fourcc = mov::fourcc("mp4a");
  d.is_sound = true;
  d.channel_count = 2;
  d.sample_rate = 48000;
  d.has_esds = !config.empty();
  d.esds_config = std::move(config);
  return d;
}

}  // namespace

// `general` picks the decoder under test: the general library's `veldra::Decoder` or the built-in
// `AudioDecoder`. Each case compares the refusal message exactly, and an accepted description
// compares as an empty string.
TEST(AudioReaderDecoders, RefuseWhatTheyCannotRead) {
  const std::string lc_only = "The built-in reader supports AAC-LC with standard channel layouts up to 5.1.";
  struct Case {
    const char* name;
    mov::SampleDescription description;
    bool general;
    std::string error;
  };
  mov::SampleDescription twos = pcm_stereo16();
  twos.fourcc = mov::fourcc("twos");
  // Only its four-character code is set, so this entry has no decoder configuration to offer.
  mov::SampleDescription alac_bare;
  alac_bare.fourcc = mov::fourcc("alac");
  const Case cases[] = {
      {"AAC without esds", aac({}), false, "The AAC track has no decoder configuration."},
      {"AAC with a broken configuration", aac({0x11}), false,
       "Reading the AAC configuration: the configuration is truncated."},
      {"AAC 7.1", aac({0x11, 0xB8}), false, lc_only},
      {"HE-AAC", aac({0x29, 0x91, 0x88, 0x00}), false, lc_only},
      {"PCM through the library", twos, true, "This audio format is not supported by Veldra."},
      {"ALAC without its atom", alac_bare, true, "The audio track is missing its decoder configuration."},
      {"AAC without esds through the library", aac({}), true, "The audio track is missing its decoder configuration."},
  };
  for (const auto& c : cases) {
    std::string error;
    if (c.general) {
      auto made = pa::veldra::Decoder::make(c.description);
      error = made.ok() ? "" : made.error();
    } else {
      auto made = pa::AudioDecoder::make(c.description);
      error = made.ok() ? "" : made.error();
    }
    EXPECT_EQ(error, c.error) << c.name;
  }

  auto pcm = pa::AudioDecoder::make(pcm_stereo16());
  ASSERT_TRUE(pcm.ok());
  // Two 16-bit channels make 4 bytes per frame: 1000 bytes hold exactly 250 frames, which matches
  // the packet's duration, while 1001 leaves a partial frame.
  std::vector<uint8_t> odd(1001), whole(1000);
  const auto bad = pcm->decode(at(0, 250), odd);
  EXPECT_EQ(bad.ok() ? "" : bad.error(), "The PCM packet does not contain complete audio frames.");
  const auto good = pcm->decode(at(0, 250), whole);
  ASSERT_TRUE(good.ok()) << good.error();
  // Decoded PCM points at the caller's buffer rather than a copy, so that buffer must outlive the
  // result.
  EXPECT_EQ(good->bytes.data(), whole.data());
  EXPECT_EQ(good->layout, AudioLayout::kStereo);
  // PCM packets are not trimmed to their stored duration and are not checked for clipping, unlike
  // the decoded formats.
  EXPECT_FALSE(good->limit_to_duration);
  EXPECT_FALSE(good->check_clipping);

  // Plain AAC-LC stereo at 48 kHz is the one configuration here that the built-in decoder accepts.
  auto lc = pa::AudioDecoder::make(aac({0x11, 0x90}));
  ASSERT_TRUE(lc.ok()) << lc.error();
}

// A stored AMR sample is split at its frames' sizes; frames without speech stand for 20 ms of
// silence, and a sample that ends inside a frame is refused.
TEST(AudioReaderDecoders, GeneralLibrarySplitsAmrSamplesIntoFrames) {
  // The description carries only its code, yet the decoder is made; the rate and layout checked
  // below come from the AMR stream itself.
  mov::SampleDescription samr;
  samr.fourcc = mov::fourcc("samr");
  samr.is_sound = true;
  auto decoder = pa::veldra::Decoder::make(samr);
  ASSERT_TRUE(decoder.ok()) << decoder.error();
  // A 32-byte frame that starts with its header byte, followed by filler the decoder takes as
  // speech.
  std::vector<uint8_t> speech(32, 0x55);
  speech[0] = 0x3C;                                                 // 12.2 kbit/s
  std::vector<uint8_t> sid = {0x44, 1, 2, 3, 4, 5}, none = {0x7C};  // comfort noise, no data
  std::vector<uint8_t> sample;
  // The sample holds five frames in this order: speech, speech, comfort noise, no data, speech.
  for (const std::vector<uint8_t>* frame : {&speech, &speech, &sid, &none, &speech}) {
    sample.insert(sample.end(), frame->begin(), frame->end());
  }
  const auto decoded = (*decoder)->decode(at(0, 800), sample);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded->rate, 8000u);
  EXPECT_EQ(decoded->layout, AudioLayout::kMono);
  // Each frame gives 20 ms at 8000 Hz, which is 160 samples, and each sample is an 8-byte double,
  // so five frames make 5 × 160 × 8 bytes.
  ASSERT_EQ(decoded->bytes.size(), 5u * 160 * 8);
  const auto value = [&](size_t i) {
    double v;
    std::memcpy(&v, decoded->bytes.data() + i * 8, 8);
    return v;
  };
  // Samples 320 to 639 come from the third and fourth frames, the two without speech, and must be
  // exact silence.
  for (size_t i = 320; i < 640; ++i) ASSERT_EQ(value(i), 0.0) << i;
  double loudest = 0;
  // The last frame, samples 640 to 799, must carry speech again, so the decoder recovers after the
  // silent frames.
  for (size_t i = 640; i < 800; ++i) loudest = std::max(loudest, std::fabs(value(i)));
  EXPECT_GT(loudest, 0.0);

  // Dropping one byte leaves the final speech frame one byte short of its size, which is refused
  // rather than read.
  sample.pop_back();
  const auto cut = (*decoder)->decode(at(800, 800), sample);
  EXPECT_EQ(cut.ok() ? "" : cut.error(), "The AMR sample ends inside a frame.");
}

// `layout_of_mask` returns a layout code and a channel count for a channel-position mask. In every
// case the count equals the number of set bits (0x63F has 8, so 8 channels). Masks that match no
// named layout, such as 0x1 and 0x33, come back as discrete.
TEST(AudioReaderDecoders, GeneralLibraryLayoutsFollowTheChannelPositions) {
  struct Case {
    uint64_t mask;
    uint16_t code;
    uint16_t channels;
  };
  const Case cases[] = {
      {0x4, AudioLayout::kMono, 1},      {0x7, AudioLayout::k3_0, 3},
      {0x107, AudioLayout::k4_0, 4},     {0x37, AudioLayout::k5_0, 5},
      {0x607, AudioLayout::k5_0, 5},     {0x3F, AudioLayout::k5_1, 6},
      {0x60F, AudioLayout::k5_1, 6},     {0x63F, AudioLayout::kSevenOneSides, 8},
      {0x3, AudioLayout::kStereo, 2},    {0x1, AudioLayout::kDiscrete, 1},
      {0x33, AudioLayout::kDiscrete, 4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pa::veldra::layout_of_mask(c.mask), (std::pair{c.code, c.channels})) << std::hex << c.mask;
  }
}

// Damaged packets make libavcodec complain; the general decoder must keep that off standard
// error like every other decoder of the engine (run alone, as ctest does, to see it).
TEST(AudioReaderDecoders, GeneralLibraryKeepsLibavcodecQuiet) {
  // Flushing first keeps any output already buffered by stdio out of the capture.
  std::fflush(stderr);
  // The original standard error descriptor is kept so it can be restored after the decoding.
  const int saved = ::dup(2);
  ASSERT_GE(saved, 0);
  std::FILE* capture = std::tmpfile();
  ASSERT_NE(capture, nullptr);
  ::dup2(::fileno(capture), 2);
  {
    // The decoder lives in this inner scope, so it is destroyed, along with anything it writes on
    // teardown, before standard error is restored.
    auto decoder = pa::veldra::Decoder::make(aac({0x11, 0x90}));
    if (decoder.ok()) {
      std::vector<uint8_t> garbage(300);
      // The bytes are deterministic but not a valid AAC block, so every decode is expected to
      // fail.
      for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = uint8_t(i * 73 + 11);
      // The decode results are discarded; all that matters here is what reaches descriptor 2.
      for (int64_t n = 0; n < 4; ++n) (void)(*decoder)->decode(at(n * 1024, 1024), garbage);
    }
    EXPECT_TRUE(decoder.ok()) << decoder.error();
  }
  // A second flush pushes anything stdio still holds into the capture before the descriptor is
  // switched back.
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  std::string written;
  std::rewind(capture);
  for (int ch; (ch = std::fgetc(capture)) != EOF;) written += char(ch);
  std::fclose(capture);
  // Any byte written to standard error during decoding fails the test.
  EXPECT_EQ(written, "");
}

namespace {

// The outcome of scanning one track: the detector's findings, its loudness measurement, and
// whether it saw clipping.
struct Reading {
  std::vector<qa::Finding> findings;
  qa::loudness::Measurement measurement;
  bool clipped = false;
};

// `how` chooses the reader: 0 is the built-in in-process reader, 1 is the general library (the
// `bool` passed to `pa::scan`), and 2 is the FFmpeg executable, which is given 0 rather than
// `track_index`. The progress callback records whether reported times ever go backwards and what
// the last time was.
Reading read_track(const std::string& movie, size_t track_index, int how) {
  std::atomic<bool> cancel{false};
  qa::Detector detector(1.0, cancel);
  double last = -1;
  bool ordered = true;
  const auto reached = [&](double seconds) {
    ordered = ordered && seconds >= last;
    last = seconds;
  };
  qc_engine::Status status = qc_engine::success();
  if (how == 2) {
    const auto ffmpeg = qc_engine::scan::ffmpeg::executable();
    if (!ffmpeg) {
      ADD_FAILURE() << "no ffmpeg";
      // Without FFmpeg the test fails and returns an empty reading, which the caller's comparisons
      // then reject.
      return {};
    }
    status = qc_engine::scan::ffmpeg::scan_audio(*ffmpeg, movie, 0, cancel, detector, reached);
  } else {
    status = pa::scan(movie, track_index, how == 1, cancel, detector, reached);
  }
  EXPECT_TRUE(status.ok()) << movie << ": " << status.error();
  EXPECT_TRUE(ordered);
  // The fixtures last one second, so progress must end past 0.9 s, showing the whole track was
  // read.
  EXPECT_GT(last, 0.9) << movie;
  // The clipping flag is read before `finish`, because `finish` consumes the detector.
  const bool clipped = detector.clipped;
  auto result = std::move(detector).finish(1);
  if (!result.ok()) {
    ADD_FAILURE() << result.error();
    return {};
  }
  return {result->findings, result->measurement, clipped};
}

}  // namespace

// One-second audio-only movies; channel 2 of each is quiet from 0.4 s to 0.7 s, and every
// channel has its own level so a channel put in the wrong place changes the loudness.
TEST(AudioReaderMovies, InProcessReadingMatchesFfmpeg) {
  struct Case {
    const char* file;
    const char* codec;
    int channels;
    bool general;
  };
  // FFmpeg writes 7.1 with a 'chan' tag the inspection reads as the layout with sides before
  // backs, while FFmpeg's own reading calls it sides last, and the meter weighs sides more
  // than backs. So the last two channels of the 7.1 movie repeat the two before them, which
  // makes the loudness the same under either reading.
  const Case cases[] = {
      {"reader-s16-mono.mov", "pcm_s16le", 1, false}, {"reader-s16-stereo.mov", "pcm_s16le", 2, false},
      {"reader-s24-51.mov", "pcm_s24le", 6, false},   {"reader-f32-71-paired.mov", "pcm_f32le", 8, false},
      {"reader-aac-mono.mov", "aac", 1, false},       {"reader-aac-stereo.mov", "aac", 2, false},
      {"reader-aac-51.mp4", "aac", 6, false},         {"reader-aac-51.mp4", "aac", 6, true},
      {"reader-alac-stereo.mov", "alac", 2, true},
  };
  // This is indexed by channel count; the empty strings are for counts that no case uses.
  const char* layouts[] = {"", "mono", "stereo", "", "", "", "5.1", "", "7.1"};
  for (const auto& c : cases) {
    std::string exprs;
    for (int ch = 0; ch < c.channels; ++ch) {
      if (ch) exprs += "|";
      // In the 8-channel movie, channels 6 and 7 copy the level and frequency of channels 4 and 5.
      const int like = c.channels == 8 && ch >= 6 ? ch - 2 : ch;
      // For example, channel 0 gets level 0.05 at 300 Hz and channel 5 gets 0.40 at 850 Hz.
      const double level = 0.05 + 0.07 * like;
      exprs += std::to_string(level) + "*sin(2*PI*" + std::to_string(300 + 110 * like) + "*t)";
      // Only the channel at index 1, which is channel 2, is muted from 0.4 s to 0.7 s.
      if (ch == 1) exprs += "*not(between(t,0.4,0.7))";
    }
    const std::string movie = qc_test::ffmpeg_fixture(
        c.file,
        {"-f", "lavfi", "-i", "aevalsrc=exprs='" + exprs + "':s=48000:d=1:c=" + layouts[c.channels], "-c:a", c.codec});
    const Reading ours = read_track(movie, 0, c.general ? 1 : 0);
    const Reading theirs = read_track(movie, 0, 2);
    // Both readers must report the same findings in the same order, with times that agree within
    // 10 ms.
    ASSERT_EQ(ours.findings.size(), theirs.findings.size()) << c.file;
    for (size_t i = 0; i < ours.findings.size(); ++i) {
      EXPECT_EQ(ours.findings[i].kind, theirs.findings[i].kind) << c.file;
      EXPECT_EQ(ours.findings[i].channels, theirs.findings[i].channels) << c.file;
      EXPECT_NEAR(ours.findings[i].start_seconds, theirs.findings[i].start_seconds, 0.01) << c.file;
      EXPECT_NEAR(ours.findings[i].end_seconds, theirs.findings[i].end_seconds, 0.01) << c.file;
    }
    // The mono movie has no second channel to mute, so only the other movies must report
    // something.
    if (c.channels > 1) {
      EXPECT_FALSE(ours.findings.empty()) << c.file;
    }
    const auto& a = ours.measurement.integrated_loudness;
    const auto& b = theirs.measurement.integrated_loudness;
    // Loudness values are compared only when both readers actually measured one.
    ASSERT_EQ(a.status, b.status) << c.file;
    if (a.status == qa::loudness::Integrated::Status::Measured) {
      EXPECT_NEAR(a.lufs, b.lufs, 0.1) << c.file;
    }
    EXPECT_FALSE(ours.clipped) << c.file;
  }
}

// The audio pass must read these tracks itself: track 1 is checked, no track is handed to FFmpeg,
// and only the ALAC track goes through the general library. Its second channel is the constant 0,
// so the single finding is a silent channel 2.
TEST(AudioReaderMovies, AudioPassReadsWithoutFfmpegThroughTheInProcessReaders) {
  struct Case {
    const char* file;
    const char* codec;
    bool general;
  };
  const Case cases[] = {{"reader-pass-s16.mov", "pcm_s16le", false}, {"reader-pass-alac.mov", "alac", true}};
  for (const auto& c : cases) {
    const std::string movie = qc_test::ffmpeg_fixture(
        c.file, {"-f", "lavfi", "-i", "aevalsrc=exprs='0.3*sin(2*PI*440*t)|0':s=48000:d=1:c=stereo", "-c:a", c.codec});
    auto inspection = qc_engine::prores::open(movie);
    ASSERT_TRUE(inspection.ok()) << inspection.error();
    std::atomic<bool> cancel{false};
    const qc_engine::scan::AudioProgressContext context{nullptr, qc_engine::scan::Decoder::Ffmpeg, false, 0, 1.0};
    const auto outcome = qa::scan(movie, *inspection, std::nullopt, false, cancel, context);
    EXPECT_EQ(outcome.report.checked_tracks, std::vector<uint32_t>{1}) << c.file;
    EXPECT_TRUE(outcome.report.ffmpeg_tracks.empty()) << c.file;
    EXPECT_EQ(outcome.report.veldra_tracks, c.general ? std::vector<uint32_t>{1} : std::vector<uint32_t>{}) << c.file;
    ASSERT_EQ(outcome.findings.size(), 1u) << c.file;
    EXPECT_EQ(outcome.findings[0].kind, qa::FindingKind::SilentChannel) << c.file;
    EXPECT_EQ(outcome.findings[0].channels, std::vector<uint32_t>{2}) << c.file;
  }
}

// QuickTime PCM stores one frame per sample, and the reader joins runs of them into blocks.
// The meter must receive exactly what placing the samples one by one gives: a forged mono
// track whose chunks lie apart in the file, whose durations change for a stretch (leaving
// one-frame holes), cut by an edit that starts mid-chunk after an empty edit and stops early.
TEST(AudioReaderMovies, PcmBlocksPlaceEveryFrameAsOneByOne) {
  // 3000 samples at 700 per chunk make four full chunks and a last chunk of 200.
  constexpr uint32_t kSamples = 3000;
  constexpr uint32_t kPerChunk = 700;
  constexpr size_t kGap = 16;
  // Each sample gets a distinct non-zero value, so a frame that is lost or moved would change the
  // sequence the meter sees.
  const auto value = [](uint32_t i) { return int16_t(100 + (i * 7) % 30000); };
  qc_test::Bytes mdat;
  std::vector<uint64_t> chunk_offsets;
  const auto movie_without_offsets = [&](std::vector<uint64_t> offsets) {
    qc_test::ForgedTrack track;
    track.handler = "soun";
    track.timescale = 48000;
    track.descriptions = {qc_test::sound_entry("sowt", qc_test::SoundEntryFields{.channels = 1, .bits = 16})};
    // Samples 1500 to 1699 last two units each, so placing them one frame apiece leaves a
    // one-frame hole after each.
    track.stts = {{1500, 1}, {200, 2}, {1300, 1}};
    track.constant_size = 2;
    track.sample_count = kSamples;
    track.stsc = {{1, kPerChunk, 1}};
    track.chunk_offsets = std::move(offsets);
    // The first edit is empty for 150 / 600 = 0.25 s; the second plays 25 / 600 s of media from
    // time 937, which at 48000 is 2000 frames.
    track.elst = std::vector<std::array<int64_t, 3>>{{150, -1, 0x10000}, {25, 937, 0x10000}};
    qc_test::ForgedMovie spec;
    spec.timescale = 600;
    spec.tracks = {track};
    spec.mdat = mdat;
    return qc_test::make_movie(spec);
  };
  for (uint32_t i = 0; i < kSamples; ++i) {
    // Before each chunk, 16 bytes of 0xEE keep the chunks apart in the file.
    if (i % kPerChunk == 0) {
      mdat.insert(mdat.end(), kGap, 0xEE);
      chunk_offsets.push_back(mdat.size());
    }
    const auto v = uint16_t(value(i));
    // Sample values are written low byte first.
    mdat.push_back(uint8_t(v & 0xFF));
    mdat.push_back(uint8_t(v >> 8));
  }
  // The chunk offsets are absolute: find where 'mdat' lands, then forge again with them.
  const auto probe = movie_without_offsets(chunk_offsets);
  const auto mdat_at = qc_test::find_box(probe, {"mdat"});
  ASSERT_TRUE(mdat_at.has_value());
  // The offsets were relative to the start of the 'mdat' payload; adding the box's position and
  // its 8 header bytes makes them absolute.
  for (auto& offset : chunk_offsets) offset += *mdat_at + 8;
  const auto path = qc_test::scratch_dir("pcm-blocks") + "/forged.mov";
  qc_test::write_file(path, movie_without_offsets(chunk_offsets));

  // One by one: every sample placed and trimmed through the edit on its own.
  const pa::EditWindow window{937.0 / 48000, 150.0 / 600, 175.0 / 600};
  const int64_t stop = 937 + 2000;
  std::map<int64_t, double> placed;
  int64_t dts = 0;
  // Decode times are accumulated as in the sample table; the loop stops at 937 + 2000 because no
  // later sample can fall inside the edit.
  for (uint32_t i = 0; i < kSamples && dts < stop; ++i) {
    const uint32_t duration = i >= 1500 && i < 1700 ? 2 : 1;
    const auto p = pa::place(1, false, at(dts, duration), 48000, 48000, window);
    // Only the first sample to reach a position is kept; the holes stay absent and become zeros
    // below.
    if (p.kept == 1 && !placed.count(p.position)) placed[p.position] = value(i) / 32768.0;
    dts += duration;
  }
  ASSERT_FALSE(placed.empty());
  std::vector<double> expected;
  for (int64_t f = placed.begin()->first; f <= placed.rbegin()->first; ++f)
    expected.push_back(placed.count(f) ? placed[f] : 0.0);
  expected.insert(expected.end(), 64, 0.0);  // the meter's closing tail

  auto script = std::make_shared<qc_test::FakeMeterScript>();
  std::atomic<bool> cancel{false};
  // The fake meter records every sample it receives, so the block reader's output can be compared
  // frame by frame.
  qa::Detector detector(std::nullopt, cancel, qc_test::fake_meter(script));
  const auto status = pa::scan(path, 0, false, cancel, detector, [](double) {});
  ASSERT_TRUE(status.ok()) << status.error();
  const auto result = std::move(detector).finish(1);
  ASSERT_TRUE(result.ok()) << result.error();
  // The first placed frame is media 937, which lands 0.25 s into the movie: 0.25 × 48000 = 12000.
  EXPECT_EQ(placed.begin()->first, 12000);
  ASSERT_EQ(script->samples.size(), expected.size());
  // The comparison is exact: any frame that is dropped, doubled or shifted by the block reader
  // fails here.
  EXPECT_EQ(script->samples, expected);
}

// A fragment time with one flipped bit claims 3.2 years before the last fragment. The scan's
// cost must follow the samples in the file: it ends at once, the gap is one dropout.
TEST(AudioReaderMovies, AClaimedTimelineOfYearsScansInMoments) {
  // FFmpeg is asked to write a fragmented PCM movie of three seconds in fragments of about one
  // second each.
  const std::string source = qc_test::ffmpeg_fixture(
      "reader-fragmented.mov", {"-f", "lavfi", "-i", "sine=f=440:r=48000:d=3", "-c:a", "pcm_s16le", "-f", "mov",
                                "-movflags", "frag_keyframe+empty_moov", "-frag_duration", "1000000"});
  auto bytes = qc_test::read_file(source);
  std::optional<size_t> last;
  // The loop walks every fragment's 'tfdt' box and keeps the last one found.
  for (size_t n = 0; auto at = qc_test::find_box(bytes, {"moof", "traf", "tfdt"}, n); ++n) last = at;
  ASSERT_TRUE(last.has_value());
  // Byte 8 of the box is its version; version 1 means the decode time is 64 bits wide.
  ASSERT_EQ(bytes[*last + 8], 1) << "a 64-bit tfdt";
  // The decode time begins 12 bytes in, after the header, version and flags. Bit 2 of its third
  // byte is bit 42, so the time gains 2^42 units, which at 48000 units a second is about 9.16e7
  // seconds.
  bytes[*last + 12 + 2] ^= 0x04;  // bit 42 of the decode time
  const std::string movie = qc_test::scratch_dir("reader-tfdt") + "/flipped.mov";
  qc_test::write_file(movie, bytes);

  std::atomic<bool> cancel{false};
  qa::Detector detector(std::nullopt, cancel);
  const auto start = std::chrono::steady_clock::now();
  const auto status = pa::scan(movie, 0, false, cancel, detector, [](double) {});
  ASSERT_TRUE(status.ok()) << status.error();
  // The time limit checks that the scan's cost follows the samples in the file and not the claimed
  // timeline.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  auto result = std::move(detector).finish(1);
  ASSERT_TRUE(result.ok()) << result.error();
  ASSERT_EQ(result->findings.size(), 1u);
  EXPECT_EQ(result->findings[0].kind, qa::FindingKind::AudioDropout);
  // The dropout must cover the whole false gap; 9e7 seconds lies just under the jump the flipped
  // bit adds.
  EXPECT_GT(result->findings[0].end_seconds - result->findings[0].start_seconds, 9e7);
}
