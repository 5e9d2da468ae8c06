/*
 * Tests the built-in ProRes scan on small movies that ffmpeg generates with black and white frames
 * planted at known positions. Helpers build these fixtures, patch the movie's edit list in place,
 * and run prores::scan with a sink that collects each Picture or feeds it to a Detector. The tests
 * compare findings with the ffmpeg route and check how pictures are timed through edit lists. They
 * also cover the errors for unscannable input, equal output across width 1 and 4 under a forced
 * stopwatch, cancellation, a damaged sample's message, and scan_with_method.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "mov/movie.hpp"
#include "prores/decode.hpp"
#include "prores/scan.hpp"
#include "qc_engine/prores/inspection.hpp"
#include "qc_engine/prores/samples.hpp"
#include "qc_engine/scan/ffmpeg.hpp"
#include "qc_engine/scan/picture_detector.hpp"
#include "qc_engine/scan/pipeline.hpp"
#include "support/fixtures.hpp"
#include "support/prores_frames.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qc_engine::Status;
using qc_engine::scan::picture::Detector;
using qc_engine::scan::picture::Finding;
using qc_engine::scan::picture::Picture;

// 40 grey frames at 25 fps: black 5–9, one white frame at 20, black 36–39.
std::string planted() {
  // 1.6 s at 25 fps gives 40 frames of 0.04 s each; frame n starts at n / 25 s, so the first black
  // run starts at 0.2 s.
  return qc_test::ffmpeg_fixture("scan-planted.mov", {"-f", "lavfi", "-i", "color=c=gray:s=64x36:r=25:d=1.6", "-vf",
                                                      "drawbox=c=black:t=fill:enable='between(n,5,9)+between(n,36,39)',"
                                                      "drawbox=c=white:t=fill:enable='eq(n,20)'",
                                                      "-c:v", "prores_ks", "-profile:v", "3"});
}

// The same samples behind an edit list of two entries: an empty 0.2 s, then the whole track.
std::string planted_with_edits() {
  return qc_test::ffmpeg_fixture("scan-planted-edits.mov", {"-itsoffset", "0.2", "-i", planted(), "-c", "copy"});
}

// A rate of 0x10000 plays at normal speed, 0x8000 at half speed, and 0 holds one frame for the
// edit's whole duration.
struct Edit {
  uint32_t duration_ms;  // the movie time scale is 1000
  int32_t media_frames;  // -1: empty edit; frames of 512 media units
  uint32_t rate;         // 16.16
};

// Rewrites the two entries of the edit list in a copy of the movie.
std::string with_edits(const std::string& name, const std::array<Edit, 2>& edits) {
  auto bytes = qc_test::read_file(planted_with_edits());
  const char tag[] = "elst";
  const auto at = std::search(bytes.begin(), bytes.end(), tag, tag + 4);
  EXPECT_NE(at, bytes.end());
  // Skips the tag, the 4-byte version and flags, and the 4-byte entry count to reach the first
  // entry, three big-endian 32-bit values.
  size_t entry = static_cast<size_t>(at - bytes.begin()) + 4 + 4 + 4;
  const auto put = [&](uint32_t v) {
    for (int i = 3; i >= 0; --i) bytes[entry++] = static_cast<uint8_t>(v >> (8 * i));
  };
  for (const auto& e : edits) {
    put(e.duration_ms);
    // An empty edit becomes media time 0xFFFFFFFF; otherwise e.g. media_frames 3 becomes 1536.
    put(static_cast<uint32_t>(e.media_frames < 0 ? -1 : e.media_frames * 512));
    put(e.rate);
  }
  const auto path = qc_test::scratch_dir("scan-" + name) + "/" + name + ".mov";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

struct Run {
  Status status = qc_engine::success();
  std::vector<Picture> pictures;
};

Run builtin_scan(const std::string& path, size_t width, qc_engine::prores::Stopwatch stopwatch = nullptr,
                 std::atomic<bool>* cancel_flag = nullptr, std::function<void(size_t)> after = nullptr) {
  Run run;
  // Without a caller's flag, a local one that stays false is passed instead.
  std::atomic<bool> own_cancel{false};
  std::atomic<bool>& cancel = cancel_flag ? *cancel_flag : own_cancel;
  // Each picture is kept, then after sees the count so far, letting a test act after a chosen
  // picture as the cancel test does.
  const qc_engine::scan::PictureSink sink = [&](Picture picture) {
    run.pictures.push_back(std::move(picture));
    if (after) after(run.pictures.size());
    return qc_engine::success();
  };
  run.status = stopwatch ? qc_engine::prores::scan(path, 0, 64, 36, width, cancel, sink, stopwatch)
                         : qc_engine::prores::scan(path, 0, 64, 36, width, cancel, sink);
  return run;
}

// Both routes feed an identical Detector built from the inspection's average frame rate and
// duration, so their findings can be compared field by field.
std::vector<Finding> findings_of(const std::string& path, bool builtin) {
  auto inspection = qc_engine::prores::open(path);
  EXPECT_TRUE(inspection.ok());
  auto detector = Detector::make(inspection->video->average_fps, inspection->duration_seconds);
  const qc_engine::scan::PictureSink sink = [&](Picture picture) { return detector.push(std::move(picture)); };
  std::atomic<bool> cancel{false};
  const Status status = builtin ? qc_engine::prores::scan(path, 0, 64, 36, 1, cancel, sink)
                                : qc_engine::scan::ffmpeg::scan(path, 0, 64, 36, cancel, sink);
  EXPECT_TRUE(status.ok()) << (builtin ? "built-in: " : "ffmpeg: ") << status.error();
  auto outcome = std::move(detector).finish();
  EXPECT_TRUE(outcome.ok());
  return outcome.ok() ? outcome->findings : std::vector<Finding>{};
}

TEST(ProResScan, FindsWhatTheFfmpegRouteFinds) {
  if (!qc_engine::scan::ffmpeg::executable()) GTEST_SKIP() << "no ffmpeg";
  struct Case {
    const char* what;
    std::string path;
    size_t findings;
    double first_start;
  };
  // With no edit list the first black run starts at frame 5, 0.2 s, and the empty 0.2 s edit
  // delays it to 0.4 s. Starting the shown media at frame 3 puts frame 5 two frames in, at 0.08 s,
  // and 1480 ms covers the 37 frames 3 to 39.
  const Case cases[] = {
      {"no edit list", planted(), 3, 0.2},
      {"empty edit first", planted_with_edits(), 3, 0.4},
      {"trimmed start", with_edits("trimmed-long", {{{1480, 3, 0x10000}, {0, -1, 0x10000}}}), 3, 0.08},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto builtin = findings_of(c.path, true);
    const auto ffmpeg = findings_of(c.path, false);
    ASSERT_EQ(builtin.size(), c.findings);
    ASSERT_EQ(ffmpeg.size(), builtin.size());
    EXPECT_NEAR(builtin[0].start_seconds, c.first_start, 1e-9);
    for (size_t i = 0; i < builtin.size(); ++i) {
      EXPECT_EQ(builtin[i].kind, ffmpeg[i].kind) << i;
      EXPECT_EQ(builtin[i].first_frame, ffmpeg[i].first_frame) << i;
      EXPECT_EQ(builtin[i].frame_count, ffmpeg[i].frame_count) << i;
      EXPECT_EQ(builtin[i].at_boundary, ffmpeg[i].at_boundary) << i;
      EXPECT_NEAR(builtin[i].start_seconds, ffmpeg[i].start_seconds, 1e-6) << i;
      EXPECT_NEAR(builtin[i].end_seconds, ffmpeg[i].end_seconds, 1e-6) << i;
    }
    EXPECT_EQ(builtin[1].kind, qc_engine::scan::picture::FindingKind::PossibleGlitch);
  }
}

TEST(ProResScan, PlacesSamplesThroughTheEditList) {
  struct Case {
    const char* what;
    std::string path;
    size_t pictures;
    double first_time;
    std::optional<double> first_duration;
    double last_time;
  };
  // With no list the 40th picture starts at 39 × 0.04 = 1.56 s, and the empty edit adds 0.2 s.
  // Trimmed shows ten frames from frame 3, the last at 0.36 s. Dwell gives frame 3 one 0.4 s
  // picture, then frames 10 to 19, the last at 0.76 s. Half speed spreads ten frames over 800 ms,
  // 0.08 s each, the last at 0.72 s.
  const Case cases[] = {
      {"no edit list", planted(), 40, 0.0, 0.04, 1.56},
      {"empty edit first", planted_with_edits(), 40, 0.2, 0.04, 1.76},
      // No edit list and no duration in the track header: the fragments give the length.
      {"fragmented",
       qc_test::ffmpeg_fixture("scan-fragmented.mov",
                               {"-i", planted(), "-c", "copy", "-movflags", "frag_keyframe+empty_moov"}),
       40, 0.0, 0.04, 1.56},
      // Frames 3 to 12 shown; the rest is outside every edit.
      {"trimmed", with_edits("trimmed", {{{400, 3, 0x10000}, {0, -1, 0x10000}}}), 10, 0.0, 0.04, 0.36},
      // A dwell on frame 3 for 0.4 s, then frames 10 to 19.
      {"dwell", with_edits("dwell", {{{400, 3, 0}, {400, 10, 0x10000}}}), 11, 0.0, 0.4, 0.76},
      // Half speed: each frame shown twice as long.
      {"half speed", with_edits("slow", {{{800, 0, 0x8000}, {0, -1, 0x10000}}}), 10, 0.0, 0.08, 0.72},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto run = builtin_scan(c.path, 1);
    ASSERT_TRUE(run.status.ok()) << run.status.error();
    ASSERT_EQ(run.pictures.size(), c.pictures);
    EXPECT_NEAR(run.pictures.front().time, c.first_time, 1e-9);
    ASSERT_TRUE(run.pictures.front().duration.has_value());
    EXPECT_NEAR(*run.pictures.front().duration, *c.first_duration, 1e-9);
    EXPECT_NEAR(run.pictures.back().time, c.last_time, 1e-9);
  }
}

TEST(ProResScan, RefusesWhatItCannotScan) {
  const auto h264 = qc_test::ffmpeg_fixture("scan-mjpeg.mov",
                                            {"-f", "lavfi", "-i", "color=c=gray:s=64x36:r=25:d=0.2", "-c:v", "mjpeg"});
  const auto not_a_movie = qc_test::scratch_dir("scan-not-movie") + "/text.mov";
  std::ofstream(not_a_movie) << "this is not a movie at all, only text";
  struct Case {
    const char* what;
    std::string path;
    size_t track;
    std::string error;
    bool prefix_only;
  };
  // In "twice" both edits show frames 0 to 9, and in "dwell-twice" the dwell on frame 5 is
  // followed by frames 2 to 11, which show frame 5 again. Track 3 does not exist in the one-track
  // movie. For the container error only the prefix is compared.
  const Case cases[] = {
      {"two edits show one sample", with_edits("twice", {{{400, 0, 0x10000}, {400, 0, 0x10000}}}), 0,
       "The built-in scan cannot review a source frame shown by multiple edits.", false},
      {"dwell on a shown sample", with_edits("dwell-twice", {{{400, 5, 0}, {400, 2, 0x10000}}}), 0,
       "The built-in scan cannot review a source frame shown by multiple edits.", false},
      {"not ProRes", h264, 0, "Corvex scanning requires a ProRes video track.", false},
      {"no such track", planted(), 3, "The video track is missing.", false},
      {"missing file", "/nonexistent/movie.mov", 0, "Opening the file: No such file or directory", false},
      {"not a movie", not_a_movie, 0, "Reading the QuickTime container: ", true},
  };
  for (const auto& c : cases) {
    std::atomic<bool> cancel{false};
    size_t delivered = 0;
    const qc_engine::scan::PictureSink sink = [&](Picture) {
      ++delivered;
      return qc_engine::success();
    };
    const auto status = qc_engine::prores::scan(c.path, c.track, 8, 8, 1, cancel, sink);
    ASSERT_FALSE(status.ok()) << c.what;
    if (c.prefix_only) {
      EXPECT_EQ(status.error().rfind(c.error, 0), 0u) << c.what << ": " << status.error();
    } else {
      EXPECT_EQ(status.error(), c.error) << c.what;
    }
  }
}

TEST(ProResScan, ParallelAndSequentialGiveTheSamePictures) {
  // The stopwatch reads 0, 100 ms and 1 s on its first three calls and 1 s plus the given amount
  // on each later one. The shared counter keeps this sequence across copies of the lambda, so the
  // two four-wide runs differ only in that last amount.
  const auto forced = [](std::chrono::nanoseconds parallel) {
    auto calls = std::make_shared<int>(0);
    return [calls, parallel]() -> std::chrono::nanoseconds {
      const int n = (*calls)++;
      return n == 0 ? 0ns : n == 1 ? 100ms : n == 2 ? 1s : 1s + parallel;
    };
  };
  // Each scan frees its decoders and their frame buffers: none is kept for the next.
  const auto sequential = builtin_scan(planted(), 1);
  EXPECT_EQ(qc_engine::prores::idle_decoders(), 0u);
  const auto parallel = builtin_scan(planted(), 4, forced(10ms));
  EXPECT_EQ(qc_engine::prores::idle_decoders(), 0u);
  const auto calibrated_away = builtin_scan(planted(), 4, forced(200ms));
  EXPECT_EQ(qc_engine::prores::idle_decoders(), 0u);
  for (const auto* run : {&sequential, &parallel, &calibrated_away}) {
    ASSERT_TRUE(run->status.ok()) << run->status.error();
    ASSERT_EQ(run->pictures.size(), 40u);
  }
  for (size_t i = 0; i < 40; ++i) {
    EXPECT_EQ(parallel.pictures[i].pixels, sequential.pictures[i].pixels) << i;
    EXPECT_EQ(calibrated_away.pictures[i].pixels, sequential.pictures[i].pixels) << i;
    EXPECT_EQ(parallel.pictures[i].time, sequential.pictures[i].time) << i;
  }
}

TEST(ProResScan, CancelStopsAtTheNextSampleAndIsNoFailure) {
  std::atomic<bool> cancel{false};
  // The flag is raised inside the sink after the seventh picture; the scan must deliver no eighth
  // and still return success.
  const auto run = builtin_scan(planted(), 1, nullptr, &cancel, [&](size_t n) {
    if (n == 7) cancel = true;
  });
  ASSERT_TRUE(run.status.ok());
  EXPECT_EQ(run.pictures.size(), 7u);
}

TEST(ProResScan, ADamagedSampleNamesItsFrameAndTime) {
  // Sample 11 (index 10, at 0.4 s) with its picture zeroed behind an intact header.
  const auto source = planted();
  auto bytes = qc_test::read_file(source);
  const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto movie = qc_engine::mov::open(fd);
  ::close(fd);
  ASSERT_TRUE(movie.ok());
  // sample_at finds the sample by media time; frames are 512 units long, so 10 × 512 starts the
  // eleventh sample, index 10.
  auto eleventh = qc_engine::prores::sample_at(movie->tracks[0], 10 * 512);
  ASSERT_TRUE(eleventh.ok());
  ASSERT_EQ(eleventh->index, 10u);
  // Zeroing from 200 bytes into the sample to its end leaves the frame header readable, so the
  // failure must come from decoding.
  std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(eleventh->offset + 200),
            bytes.begin() + static_cast<std::ptrdiff_t>(eleventh->offset + eleventh->size), 0);
  const auto path = qc_test::scratch_dir("scan-damaged") + "/damaged.mov";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  const auto run = builtin_scan(path, 1);
  ASSERT_FALSE(run.status.ok());
  // The message counts frames from 1 and gives the sample's time to three decimals, 10 × 0.04 =
  // 0.400 s; the ten earlier pictures still reach the sink.
  EXPECT_EQ(run.status.error().rfind("Frame 11 at 0.400 s: Decoding ProRes: ", 0), 0u) << run.status.error();
  EXPECT_EQ(run.pictures.size(), 10u);
}

}  // namespace

namespace {

// The engine's own routes: a built-in scan of a ProRes movie goes through this route.
TEST(ProResScan, BuiltInMethodScansProResInProcess) {
  const auto path = planted();
  auto inspection = qc_engine::prores::open(path);
  ASSERT_TRUE(inspection.ok());
  std::atomic<bool> cancel{false};
  std::vector<qc_engine::scan::ScanProgress> reports;
  const qc_engine::scan::ProgressCallback progress = [&](const qc_engine::scan::ScanProgress& p) {
    reports.push_back(p);
  };
  auto outcome =
      qc_engine::scan::scan_with_method(path, *inspection, qc_engine::scan::ScanMethod::BuiltIn, cancel, progress);
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  // The outcome wraps an optional report, which must be present for a ProRes movie scanned with
  // the built-in method.
  ASSERT_TRUE(outcome->has_value());
  const auto& report = **outcome;
  EXPECT_EQ(report.decoder, qc_engine::scan::Decoder::Corvex);
  EXPECT_EQ(report.frames, 40u);
  ASSERT_EQ(report.findings.size(), 3u);
  const auto& glitch = std::get<qc_engine::scan::picture::Finding>(report.findings[1]);
  EXPECT_EQ(glitch.kind, qc_engine::scan::picture::FindingKind::PossibleGlitch);
  // The white frame planted at index 20 is reported as frame 21, so findings here count frames
  // from 1.
  EXPECT_EQ(glitch.first_frame, 21u);
  ASSERT_FALSE(reports.empty());
  EXPECT_FALSE(reports.front().optimizing);
}

}  // namespace
