// Whole scans through the FFmpeg route of movies that ffmpeg made, with planted pictures.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "qc_engine/prores/inspection.hpp"
#include "qc_engine/scan/pipeline.hpp"
#include "support/cancel_timing.hpp"
#include "support/processes.hpp"
#include "support/fixtures.hpp"

namespace qs = qc_engine::scan;
using namespace std::chrono_literals;

namespace {

// Live child processes of this test process.
int live_children() {
  int count = 0;
  for (const auto& process : qc_test::processes()) {
    if (process.parent == ::getpid() && process.state != 'Z') ++count;
  }
  return count;
}

struct Expected {
  qs::picture::FindingKind kind;
  uint64_t first_frame, frame_count;
  bool at_boundary;
};

}  // namespace

TEST(FfmpegScan, FindsExactlyThePlantedPictures) {
  // Static gray at 23.976 fps, 48 pictures: black 11–13, one white 31, black 46–48 (the end).
  const std::string source = "color=c=gray:s=320x180:r=24000/1001:d=2";
  const std::string plants =
      "drawbox=c=black:t=fill:enable='between(n,10,12)+between(n,45,47)',"
      "drawbox=c=white:t=fill:enable='eq(n,30)'";
  struct Movie { const char* name; std::vector<std::string> codec; };
  const Movie movies[] = {
      {"planted-prores.mov", {"-c:v", "prores_ks", "-profile:v", "3"}},
      {"planted-h264.mp4", {"-c:v", "libx264", "-bf", "3", "-pix_fmt", "yuv420p"}},
      {"planted-hevc.mp4", {"-c:v", "libx265", "-x265-params", "log-level=none:bframes=4", "-pix_fmt", "yuv420p"}},
  };
  const Expected expected[] = {
      {qs::picture::FindingKind::BlackPicture, 11, 3, false},
      {qs::picture::FindingKind::PossibleGlitch, 31, 1, false},
      {qs::picture::FindingKind::BlackPicture, 46, 3, true},
  };
  const double frame = 1001.0 / 24000;
  for (const auto& movie : movies) {
    SCOPED_TRACE(movie.name);
    std::vector<std::string> args = {"-f", "lavfi", "-i", source, "-vf", plants};
    args.insert(args.end(), movie.codec.begin(), movie.codec.end());
    const std::string path = qc_test::ffmpeg_fixture(movie.name, args);
    const auto inspection = qc_engine::prores::open(path);
    ASSERT_TRUE(inspection.ok()) << inspection.error();
    std::atomic<bool> cancel = false;
    std::vector<qs::ScanProgress> reports;
    const auto outcome = qs::scan_with_method(path, *inspection, qs::ScanMethod::Compatibility, cancel,
                                              [&](const qs::ScanProgress& p) { reports.push_back(p); });
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    ASSERT_TRUE(outcome.value().has_value());
    const auto& report = *outcome.value();
    EXPECT_EQ(report.decoder, qs::Decoder::Ffmpeg);
    EXPECT_EQ(report.frames, 48u);
    ASSERT_TRUE(inspection->duration_seconds.has_value());
    EXPECT_NEAR(report.duration_seconds, 48 * frame, 1e-6);
    ASSERT_EQ(report.findings.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      const auto& f = std::get<qs::picture::Finding>(report.findings[i]);
      EXPECT_EQ(f.kind, expected[i].kind) << i;
      EXPECT_EQ(f.first_frame, expected[i].first_frame) << i;
      EXPECT_EQ(f.frame_count, expected[i].frame_count) << i;
      EXPECT_EQ(f.at_boundary, expected[i].at_boundary) << i;
      // Times from the pictures' own timestamps; FFmpeg 5.1 gives no frame durations.
      EXPECT_NEAR(f.start_seconds, (expected[i].first_frame - 1) * frame, 1e-9) << i;
      EXPECT_NEAR(f.end_seconds, (expected[i].first_frame - 1 + expected[i].frame_count) * frame, 1e-6) << i;
    }
    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(reports.front().frames, 0u);
    EXPECT_EQ(reports[1].frames, 1u);
    EXPECT_EQ(live_children(), 0);
  }
}

TEST(FfmpegScan, CancelStopsFfmpegPromptly) {
  const std::string path = qc_test::ffmpeg_fixture(
      "busy-720p.mp4", {"-f", "lavfi", "-i", "testsrc2=s=1280x720:r=25:d=8", "-c:v", "libx264", "-preset", "ultrafast"});
  const auto inspection = qc_engine::prores::open(path);
  ASSERT_TRUE(inspection.ok()) << inspection.error();
  std::atomic<bool> cancel = false;
  std::chrono::steady_clock::time_point cancelled_at;
  std::thread canceller([&] {
    std::this_thread::sleep_for(400ms);
    cancelled_at = std::chrono::steady_clock::now();
    cancel.store(true);
  });
  const auto outcome =
      qs::scan_with_method(path, *inspection, qs::ScanMethod::Compatibility, cancel, [](const qs::ScanProgress&) {});
  const auto returned_at = std::chrono::steady_clock::now();
  canceller.join();
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_FALSE(outcome.value().has_value());
  EXPECT_LT(returned_at - cancelled_at, qc_test::CANCEL_RETURN_LIMIT);
  EXPECT_EQ(live_children(), 0);
}
