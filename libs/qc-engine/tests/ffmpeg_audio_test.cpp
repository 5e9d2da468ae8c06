// Reading audio tracks with FFmpeg: the ashowinfo line parser, layout names, fake programs
// with odd output, and real scans of ffmpeg-made movies.
#include "qc_engine/scan/ffmpeg_audio.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>

#include "qc_engine/prores/inspection.hpp"
#include "qc_engine/scan/audio_pass.hpp"
#include "qc_engine/scan/ffmpeg.hpp"
#include "support/fixtures.hpp"

namespace fs = std::filesystem;
namespace ff = qc_engine::scan::ffmpeg;
namespace qs = qc_engine::scan;
using qc_engine::scan::audio::AudioLayout;

namespace {

// A log prefix in ashowinfo's shape; every line handed to the parser starts with it.
const std::string PREFIX = "[Parsed_ashowinfo_2 @ 0x55fa9c301880] ";

// Puts an n: field ahead of the case's fields, so the parser must step over fields it does not
// use.
std::string packet_line(const std::string& fields) { return PREFIX + "n:3 " + fields; }

}  // namespace

// The expected packets list pts, byte count, rate, layout and channels; the byte count is
// nb_samples × channels × 4, for example 1024 × 2 × 4 = 8192 in the first case and 1536 × 6 × 4 =
// 36864 for 5.1(side).
TEST(FfmpegAudioPacket, ParsesOrRefusesLines) {
  struct Case {
    const char* fields;
    std::optional<ff::AudioPacket> expected;
  };
  // A chlayout that is missing, empty, FFmpeg's "6 channels" wording, or a name whose count
  // differs from channels (5.1(side) with 8) gets this discrete code.
  const uint16_t discrete = AudioLayout::kDiscrete;
  // pts must fit int64 exactly and take at most one leading sign; rate fits uint32; channels run
  // from 1 to 65535; nb_samples is at least 1; pts, channels, rate and nb_samples are all
  // required, and pts_time does not stand in for pts. At the packet limit, 8388608 stereo samples
  // (67108864 bytes) pass and 8388609 are refused, and a product that overflows 64 bits, such as
  // 65535 × 2^62 × 4, is refused.
  const Case cases[] = {
      {"pts:1024 pts_time:0.0213333 pos:4132 fmt:flt channels:2 chlayout:stereo rate:48000 nb_samples:1024 "
       "checksum:8531A788 plane_checksums: [ 8531A788 ]",
       ff::AudioPacket{1024, 8192, 48000, AudioLayout::kStereo, 2}},
      {"pts:0 channels:2 chlayout:stereo rate:48000 nb_samples:4096", ff::AudioPacket{0, 32768, 48000, 1, 2}},
      {"pts:0 channels:6 chlayout:5.1(side) rate:48000 nb_samples:1536",
       ff::AudioPacket{0, 36864, 48000, AudioLayout::k5_1, 6}},
      {"pts:0 channels:8 chlayout:5.1(side) rate:48000 nb_samples:1", ff::AudioPacket{0, 32, 48000, discrete, 8}},
      {"pts:0 channels:8 chlayout:7.1 rate:48000 nb_samples:1",
       ff::AudioPacket{0, 32, 48000, AudioLayout::kSevenOneSides, 8}},
      // FFmpeg describes a layout it could not guess as "6 channels".
      {"pts:0 channels:6 chlayout:6 channels rate:48000 nb_samples:1", ff::AudioPacket{0, 24, 48000, discrete, 6}},
      {"pts:0 channels:6 rate:48000 nb_samples:1", ff::AudioPacket{0, 24, 48000, discrete, 6}},
      {"pts:0 channels:2 chlayout: rate:48000 nb_samples:1", ff::AudioPacket{0, 8, 48000, discrete, 2}},
      // Signs, extremes and the packet limit.
      {"pts:-1024 channels:1 chlayout:mono rate:+44100 nb_samples:+10", ff::AudioPacket{-1024, 40, 44100, 0, 1}},
      {"pts:+7 channels:+1 chlayout:mono rate:8000 nb_samples:1", ff::AudioPacket{7, 4, 8000, 0, 1}},
      {"pts:-9223372036854775808 channels:1 rate:1 nb_samples:1", ff::AudioPacket{INT64_MIN, 4, 1, discrete, 1}},
      {"pts:9223372036854775807 channels:1 rate:4294967295 nb_samples:1",
       ff::AudioPacket{INT64_MAX, 4, 4294967295u, discrete, 1}},
      {"pts:0 channels:2 chlayout:stereo rate:48000 nb_samples:8388608", ff::AudioPacket{0, 67108864, 48000, 1, 2}},
      {"pts:0 channels:2 chlayout:stereo rate:48000 nb_samples:8388609", std::nullopt},
      {"pts:0 channels:65535 rate:48000 nb_samples:4611686018427387904", std::nullopt},  // 64-bit overflow
      {"pts:0 channels:2 rate:48000 nb_samples:18446744073709551615", std::nullopt},
      // Unusable fields.
      {"pts:NOPTS pts_time:NOPTS channels:2 chlayout:stereo rate:48000 nb_samples:1024", std::nullopt},
      {"pts:9223372036854775808 channels:1 rate:1 nb_samples:1", std::nullopt},
      {"pts:-9223372036854775809 channels:1 rate:1 nb_samples:1", std::nullopt},
      {"pts:- channels:1 rate:1 nb_samples:1", std::nullopt},
      {"pts:+-1 channels:1 rate:1 nb_samples:1", std::nullopt},
      {"pts:1x channels:1 rate:1 nb_samples:1", std::nullopt},
      {"pts_time:0 channels:2 chlayout:stereo rate:48000 nb_samples:1024", std::nullopt},
      {"pts:0 channels:2 chlayout:stereo rate:48000", std::nullopt},
      {"pts:0 channels:2 chlayout:stereo nb_samples:1024", std::nullopt},
      {"pts:0 chlayout:stereo rate:48000 nb_samples:1024", std::nullopt},
      {"pts:0 channels:-2 rate:48000 nb_samples:1024", std::nullopt},
      {"pts:0 channels:65536 rate:48000 nb_samples:1", std::nullopt},
      {"pts:0 channels:2 rate:4294967296 nb_samples:1", std::nullopt},
      {"pts:0 channels:0 rate:48000 nb_samples:1024", std::nullopt},
      {"pts:0 channels:2 chlayout:stereo rate:48000 nb_samples:0", std::nullopt},
  };
  for (const auto& c : cases) {
    // The whole line, prefix included, goes in, and the parsed packet or nullopt is compared with
    // the expected one.
    EXPECT_EQ(ff::audio_packet(packet_line(c.fields)), c.expected) << c.fields;
  }
}

// decoded_layout matches names exactly, letter case and spacing included, and only when the name's
// channel count equals the given one; the (side) forms of quad, 5.0 and 5.1 share the plain name's
// code, names without a code such as 4.1 or 7.1(wide) fall back to discrete, and in every case
// here the channel count passes through unchanged.
TEST(FfmpegAudioPacket, LayoutNames) {
  struct Case {
    std::optional<std::string_view> name;
    uint16_t channels;
    ff::DecodedLayout expected;
  };
  const uint16_t discrete = AudioLayout::kDiscrete;
  const Case cases[] = {
      {"mono", 1, {AudioLayout::kMono, 1}},
      {"stereo", 2, {AudioLayout::kStereo, 2}},
      {"2.1", 3, {AudioLayout::k2_1, 3}},
      {"3.0", 3, {AudioLayout::k3_0, 3}},
      {"quad", 4, {AudioLayout::kQuad, 4}},
      {"quad(side)", 4, {AudioLayout::kQuad, 4}},
      {"4.0", 4, {AudioLayout::k4_0, 4}},
      {"5.0", 5, {AudioLayout::k5_0, 5}},
      {"5.0(side)", 5, {AudioLayout::k5_0, 5}},
      {"5.1", 6, {AudioLayout::k5_1, 6}},
      {"5.1(side)", 6, {AudioLayout::k5_1, 6}},
      {"7.1", 8, {AudioLayout::kSevenOneSides, 8}},
      // Wrong counts, other spellings and names the engine has no code for.
      {"stereo", 1, {discrete, 1}},
      {"5.1", 8, {discrete, 8}},
      {"7.1", 6, {discrete, 6}},
      {"Stereo", 2, {discrete, 2}},
      {"5.1 (side)", 6, {discrete, 6}},
      {"7.1(wide)", 8, {discrete, 8}},
      {"downmix", 2, {discrete, 2}},
      {"4.1", 5, {discrete, 5}},
      {"", 2, {discrete, 2}},
      {std::nullopt, 2, {discrete, 2}},
      {std::nullopt, 0, {discrete, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ff::decoded_layout(c.name, c.channels), c.expected) << c.name.value_or("(none)") << " " << c.channels;
  }

  // log_field picks the chlayout value out of a whole line: spaces after the colon are skipped,
  // the value ends at the next space, and a key that is absent or empty at the line's end gives
  // nullopt.
  EXPECT_EQ(ff::log_field(packet_line("fmt:flt channels:6 chlayout:5.1(side) rate:48000")), "5.1(side)");
  EXPECT_EQ(ff::log_field(packet_line("fmt:flt channels:6 chlayout:   quad rate:48000")), "quad");
  EXPECT_EQ(ff::log_field(packet_line("fmt:flt channels:6 rate:48000 chlayout:")), std::nullopt);
  EXPECT_EQ(ff::log_field(packet_line("fmt:flt channels:6 rate:48000")), std::nullopt);
}

namespace {

// A fake "ffmpeg" running the given shell script.
std::string fake_ffmpeg(const std::string& name, const std::string& script) {
  // The script is saved in a scratch directory under the name ffmpeg and first sets P to PREFIX,
  // so lines echoed as "$P ..." read like ashowinfo output; chmod 0755 makes it runnable.
  const fs::path program = fs::path(qc_test::scratch_dir(name)) / "ffmpeg";
  std::ofstream(program) << "#!/bin/sh\nP='" << PREFIX << "'\n" << script << "\n";
  ::chmod(program.c_str(), 0755);
  return program.string();
}

}  // namespace

TEST(FfmpegAudioScan, FollowsThePacketLinesThroughOddOutput) {
  // Each line announces 4096 stereo samples, 4096 × 2 × 4 = 32768 bytes; the scripts write lines
  // to stderr and sample bytes to stdout, so the scan must pair each line with its bytes.
  const std::string first = "echo \"$P n:0 pts:0 channels:2 chlayout:stereo rate:48000 nb_samples:4096\" >&2\n";
  const std::string second = "echo \"$P n:1 pts:4096 channels:2 chlayout:stereo rate:48000 nb_samples:4096\" >&2\n";
  struct Case {
    const char* name;
    std::string script;
    std::string error;  // empty: success
    // Progress calls expected, one per packet read in full before the run ended or failed.
    size_t reports;
  };
  // Side-data lines between packets are skipped; a byte past the announced total, a short read, an
  // unusable line or a changed channel count each end the scan with its own message, after the
  // packets already read; a failing exit adds the tail of stderr to the message.
  const Case cases[] = {
      {"two packets of 32768 bytes, with side data between them",
       first + "echo \"$P   side data - matrix encoding: none\" >&2\n" + second + "head -c 65536 /dev/zero", "", 2},
      {"a byte more than the lines announce", first + second + "head -c 65537 /dev/zero",
       "FFmpeg stopped sending timestamps.", 2},
      {"fewer bytes than the second line announces", first + second + "head -c 60000 /dev/zero",
       "Reading decoded audio samples: unexpected end of file", 1},
      {"a packet without a timestamp",
       first + "echo \"$P n:1 pts:NOPTS pts_time:NOPTS channels:2 chlayout:stereo rate:48000 nb_samples:4096\" >&2\n" +
           "head -c 65536 /dev/zero",
       "FFmpeg returned invalid audio timing or channel data.", 1},
      {"a packet without its sample count",
       "echo \"$P n:0 pts:0 channels:2 chlayout:stereo rate:48000\" >&2\nhead -c 8 /dev/zero",
       "FFmpeg returned invalid audio timing or channel data.", 0},
      {"a channel count that changes",
       first + "echo \"$P n:1 pts:4096 channels:1 chlayout:mono rate:48000 "
               "nb_samples:4096\" >&2\nhead -c 49152 /dev/zero",
       "The audio track changes its sample rate or channel count.", 1},
      {"a failing run", first + "head -c 32768 /dev/zero\necho 'Error while decoding stream' >&2\nexit 1",
       "FFmpeg stopped (exit status: 1).\nPart of the movie is damaged or not valid for its codec, so FFmpeg could "
       "not decode it.\nError while decoding stream",
       1},
      // AC-3 packets carry two side-data lines each; they must not push the cause out of the tail.
      {"side-data lines stay out of the tail",
       first + "head -c 32768 /dev/zero\necho '[aist#0:1] stream trouble' >&2\n"
               "for i in 1 2 3 4 5 6; do echo \"$P   side data - matrix encoding: none\" >&2; done\nexit 1",
       "FFmpeg stopped (exit status: 1).\n[aist#0:1] stream trouble", 1},
  };
  for (const auto& c : cases) {
    const std::string program = fake_ffmpeg("ffmpeg-audio-fake", c.script);
    std::atomic<bool> cancel{false};
    qs::audio::Detector detector(10.0, cancel);
    std::vector<double> reached;
    const auto status =
        ff::scan_audio(program, "movie.mov", 0, cancel, detector, [&](double seconds) { reached.push_back(seconds); });
    // An empty string stands for success, so one comparison checks both the outcome and the
    // message.
    EXPECT_EQ(status.ok() ? "" : status.error(), c.error) << c.name;
    ASSERT_EQ(reached.size(), c.reports) << c.name;
    // Report i marks the end of packet i: 4096 × (i + 1) / 48000, about 0.0853 s and then 0.1707
    // s.
    for (size_t i = 0; i < reached.size(); ++i) EXPECT_DOUBLE_EQ(reached[i], 4096.0 * double(i + 1) / 48000) << c.name;
  }
}

namespace {

// Integrated loudness of one audio track by FFmpeg's own ebur128 filter.
double ffmpeg_integrated(const std::string& movie, size_t ordinal) {
  // ffmpeg's stderr goes to a file; the paths are passed as $0 and $1 rather than pasted into the
  // command, and -map 0:a:N picks the track by its ordinal among audio streams.
  const std::string err = (fs::path(qc_test::scratch_dir("ebur128")) / "err.txt").string();
  int status = -1;
  qc_test::run_capture(
      {"/bin/sh", "-c",
       "ffmpeg -hide_banner -nostdin -i \"$0\" -map 0:a:" + std::to_string(ordinal) + " -af ebur128 -f null - 2>\"$1\"",
       movie, err},
      &status);
  std::ifstream in(err);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::smatch match;
  const std::regex summary(R"(Integrated loudness:\s*\n\s*I:\s*(-?[0-9.]+) LUFS)");
  // A failed run or a missing summary records a failure and returns NaN, which also fails the
  // EXPECT_NEAR it reaches.
  if (status != 0 || !std::regex_search(text, match, summary)) {
    ADD_FAILURE() << "no ebur128 summary for audio track " << ordinal;
    return NAN;
  }
  return std::stod(match[1]);
}

// Three audio tracks around a video track (track 2), two seconds each:
// track 1: stereo 16-bit PCM, channel 1 quiet from 0.8 s to 1.1 s;
// track 3: stereo 24-bit PCM, channel 1 quiet from 1.2 s to 1.4 s (too short to count),
//          channel 2 silent throughout;
// track 4: stereo AC-3, which carries side data on every packet.
std::string planted_movie() {
  // Inputs are listed video first but mapped as audio, video, audio, audio, giving track numbers 1
  // to 4 with video at 2; each aevalsrc has one expression per channel, split by |, and
  // not(between(...)) zeroes that channel inside the window.
  return qc_test::ffmpeg_fixture(
      "audio-planted.mov",
      {"-f",     "lavfi",
       "-i",     "color=c=gray:s=64x48:r=10:d=2",
       "-f",     "lavfi",
       "-i",     "aevalsrc=exprs='0.5*sin(2*PI*440*t)*not(between(t,0.8,1.1))|0.3*sin(2*PI*660*t)':s=48000:d=2",
       "-f",     "lavfi",
       "-i",     "aevalsrc=exprs='0.4*sin(2*PI*550*t)*not(between(t,1.2,1.4))|0':s=48000:d=2",
       "-f",     "lavfi",
       "-i",     "aevalsrc=exprs='0.2*sin(2*PI*1000*t)|0.2*sin(2*PI*500*t)':s=48000:d=2",
       "-map",   "1:a",
       "-map",   "0:v",
       "-map",   "2:a",
       "-map",   "3:a",
       "-c:v",   "mpeg4",
       "-c:a:0", "pcm_s16le",
       "-c:a:1", "pcm_s24le",
       "-c:a:2", "ac3"});
}

}  // namespace

TEST(FfmpegAudioScan, ReportsThePlantedDropoutAndSilentChannelWithFfmpegLoudness) {
  using qc_engine::prores::CodecKind;
  const std::string movie = planted_movie();
  auto opened = qc_engine::prores::open(movie);
  ASSERT_TRUE(opened.ok()) << opened.error();
  const qc_engine::prores::Inspection& inspection = opened.value();
  // Video is left out: inspection.audio holds only the three audio tracks, in track order.
  ASSERT_EQ(inspection.audio.size(), 3u);
  const std::pair<uint32_t, CodecKind> tracks[] = {{1, CodecKind::Pcm}, {3, CodecKind::Pcm}, {4, CodecKind::Other}};
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(inspection.audio[k].track_number, tracks[k].first);
    EXPECT_EQ(inspection.audio[k].codec_kind, tracks[k].second);
  }

  const auto ffmpeg = ff::executable();
  ASSERT_TRUE(ffmpeg);
  std::atomic<bool> cancel{false};
  std::vector<qs::ScanProgress> reports;
  const qs::ProgressCallback progress = [&](const qs::ScanProgress& p) { reports.push_back(p); };
  // 20 frames matches the video, 10 per second for 2 seconds, and every report below must carry
  // it.
  const qs::AudioProgressContext context{&progress, qs::Decoder::Ffmpeg, false, 20, 2.0};
  // FFmpeg alone, so that the PCM tracks are not taken by the in-process reader.
  qs::audio::Readers readers;
  // With only the ffmpeg reader set, veldra_tracks must stay empty.
  readers.ffmpeg = ff::scan_audio;
  const auto outcome = qs::audio::scan(movie, inspection, ffmpeg, true, cancel, context, readers);

  const auto& report = outcome.report;
  EXPECT_EQ(report.checked_tracks, (std::vector<uint32_t>{1, 3, 4}));
  EXPECT_EQ(report.ffmpeg_tracks, (std::vector<uint32_t>{1, 3, 4}));
  EXPECT_TRUE(report.veldra_tracks.empty());
  // Any skipped track fails the test and prints its number and detail.
  for (const auto& skipped : report.skipped_tracks) ADD_FAILURE() << skipped.track_number << ": " << skipped.detail;

  // In track order, not by time.
  ASSERT_EQ(outcome.findings.size(), 2u);
  // Index 0 is track 1's dropout and index 1 is track 3's silent channel; track 3's 0.2 s quiet
  // stretch is no finding, since only two are expected.
  const auto& silent = outcome.findings[1];
  EXPECT_EQ(silent.kind, qs::audio::FindingKind::SilentChannel);
  EXPECT_EQ(silent.track_number, 3u);
  EXPECT_EQ(silent.channels, std::vector<uint32_t>{2});
  EXPECT_DOUBLE_EQ(silent.start_seconds, 0.0);
  EXPECT_NEAR(silent.end_seconds, 2.0, 1e-3);
  const auto& dropout = outcome.findings[0];
  EXPECT_EQ(dropout.kind, qs::audio::FindingKind::AudioDropout);
  EXPECT_EQ(dropout.track_number, 1u);
  EXPECT_EQ(dropout.channels, std::vector<uint32_t>{1});
  EXPECT_NEAR(dropout.start_seconds, 0.8, 1e-3);
  EXPECT_NEAR(dropout.end_seconds, 1.1, 1e-3);

  ASSERT_EQ(report.measurements.size(), 3u);
  for (size_t k = 0; k < 3; ++k) {
    const auto& m = report.measurements[k];
    EXPECT_EQ(m.track_number, inspection.audio[k].track_number);
    ASSERT_EQ(m.integrated_loudness.status, qs::audio::loudness::Integrated::Status::Measured) << k;
    // Each track's integrated loudness must agree with ebur128 to within 0.1 LU; k is the track's
    // audio ordinal, as -map 0:a:k uses it.
    EXPECT_NEAR(m.integrated_loudness.lufs, ffmpeg_integrated(movie, k), 0.1) << "audio track " << k;
    EXPECT_TRUE(m.true_peak_dbtp.has_value());
  }

  // Each track starts at 0 and then advances in steps of at least a quarter second.
  std::vector<uint32_t> started;
  // A report at 0 marks a new track and resets last, so the quarter-second steps are checked
  // within each track.
  double last = 0;
  for (const auto& r : reports) {
    ASSERT_TRUE(r.audio_track.has_value());
    EXPECT_EQ(r.audio_track_count, 3u);
    EXPECT_EQ(r.frames, 20u);
    if (r.scanned_seconds == 0) {
      started.push_back(*r.audio_track);
    } else {
      EXPECT_GE(r.scanned_seconds, last + 0.25);
    }
    last = r.scanned_seconds;
  }
  EXPECT_EQ(started, (std::vector<uint32_t>{1, 3, 4}));
  // Three starts plus at least fifteen later reports in all.
  EXPECT_GE(reports.size(), 3u + 3 * 5);
}

// The Compatibility scan must call routes.ffmpeg_executable once for a movie with audio and never
// for one without; the lambda counts the calls and defers to the real lookup.
TEST(FfmpegAudioScan, WholeScanLooksFfmpegUpForAudioOnlyWhenThereIsAudio) {
  struct Case {
    const char* name;
    std::string movie;
    int lookups;
    std::vector<uint32_t> checked;
  };
  const Case cases[] = {
      {"with audio", planted_movie(), 1, {1, 3, 4}},
      {"without audio",
       qc_test::ffmpeg_fixture("audio-none.mov",
                               {"-f", "lavfi", "-i", "color=c=gray:s=64x48:r=10:d=1", "-c:v", "mpeg4"}),
       0,
       {}},
  };
  for (const auto& c : cases) {
    auto opened = qc_engine::prores::open(c.movie);
    ASSERT_TRUE(opened.ok()) << opened.error();
    const qc_engine::prores::Inspection& inspection = opened.value();
    auto routes = qs::ScanRoutes::standard();
    int lookups = 0;
    routes.ffmpeg_executable = [&] {
      ++lookups;
      return ff::executable();
    };
    std::atomic<bool> cancel{false};
    const auto outcome = qs::scan_with_method(
        c.movie, inspection, qs::ScanMethod::Compatibility, cancel, [](const qs::ScanProgress&) {}, routes);
    ASSERT_TRUE(outcome.ok()) << c.name << ": " << outcome.error();
    ASSERT_TRUE(outcome.value().has_value()) << c.name;
    EXPECT_EQ(lookups, c.lookups) << c.name;
    EXPECT_EQ(outcome.value()->audio.checked_tracks, c.checked) << c.name;
  }
}
