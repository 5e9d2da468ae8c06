// Whole scans through the FFmpeg route of movies that ffmpeg made, with planted pictures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <tuple>

#include "qc_engine/prores/inspection.hpp"
#include "qc_engine/scan/pipeline.hpp"
#include "support/cancel_timing.hpp"
#include "support/fixtures.hpp"
#include "support/processes.hpp"

namespace qs = qc_engine::scan;
using namespace std::chrono_literals;

namespace {

// Live child processes of this test process.
int live_children() {
  // Counts processes whose parent is this process and whose state is not 'Z', so a zombie waiting
  // to be reaped is not counted.
  int count = 0;
  for (const auto& process : qc_test::processes()) {
    if (process.parent == ::getpid() && process.state != 'Z') ++count;
  }
  return count;
}

// One expected picture finding: its kind, its first frame counted from 1, its length in frames,
// and whether the run reaches the end of the movie.
struct Expected {
  qs::picture::FindingKind kind;
  uint64_t first_frame, frame_count;
  bool at_boundary;
};

}  // namespace

TEST(FfmpegScan, FindsExactlyThePlantedPictures) {
  // Static gray at 23.976 fps, 48 pictures: black 11–13, one white 31, black 46–48 (the end).
  const std::string source = "color=c=gray:s=320x180:r=24000/1001:d=2";
  // drawbox counts n from 0, so frames 10–12 here are frames 11–13 in the findings. The last black
  // run ends on the 48th and last picture, which is why only that run is expected at_boundary.
  const std::string plants =
      "drawbox=c=black:t=fill:enable='between(n,10,12)+between(n,45,47)',"
      "drawbox=c=white:t=fill:enable='eq(n,30)'";
  struct Movie {
    const char* name;
    std::vector<std::string> codec;
  };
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
  // The length of one picture in seconds. A finding at frame 31 starts at 30 × 1001/24000 =
  // 1.25125 s, and the run from frame 46 over 3 frames ends at 48 × frame = 2.002 s.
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
    // Compatibility selects the FFmpeg route, as the decoder check below confirms. Every progress
    // report is kept so that the first two can be checked.
    const auto outcome = qs::scan_with_method(path, *inspection, qs::ScanMethod::Compatibility, cancel,
                                              [&](const qs::ScanProgress& p) { reports.push_back(p); });
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    // An ok outcome without a value is the cancelled case, so a report must be present here.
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
    // The first report comes before any picture and the second after the first picture, so
    // progress starts at zero and counts each picture.
    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(reports.front().frames, 0u);
    EXPECT_EQ(reports[1].frames, 1u);
    EXPECT_EQ(live_children(), 0);
  }
}

// Compatibility scan of an 8-second 720p movie, cancelled from the first progress report that has
// a picture. The run must give an ok outcome with no report, return within the cancel limit and
// leave no child behind.
TEST(FfmpegScan, CancelStopsFfmpegPromptly) {
  const std::string path = qc_test::ffmpeg_fixture(
      "busy-720p.mp4",
      {"-f", "lavfi", "-i", "testsrc2=s=1280x720:r=25:d=8", "-c:v", "libx264", "-preset", "ultrafast"});
  const auto inspection = qc_engine::prores::open(path);
  ASSERT_TRUE(inspection.ok()) << inspection.error();
  std::atomic<bool> cancel = false;
  std::chrono::steady_clock::time_point cancelled_at;
  // Cancelled from the first picture's report: a timer loses the race to a fast machine, or
  // fires before FFmpeg started on a loaded one.
  const auto outcome =
      qs::scan_with_method(path, *inspection, qs::ScanMethod::Compatibility, cancel, [&](const qs::ScanProgress& p) {
        // Checking the flag first means cancelled_at is set only once, at the first such report,
        // so later reports cannot move the measured moment.
        if (p.frames >= 1 && !cancel.load()) {
          cancelled_at = std::chrono::steady_clock::now();
          cancel.store(true);
        }
      });
  const auto returned_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_FALSE(outcome.value().has_value());
  EXPECT_LT(returned_at - cancelled_at, qc_test::cancel_return_limit());
  EXPECT_EQ(live_children(), 0);
}

namespace {

// The picture findings of a whole scan by one method: (kind, first frame, count, start, end).
using Runs = std::vector<std::tuple<qs::picture::FindingKind, uint64_t, uint64_t, double, double>>;

// Scans path fully with method. Any open error, scan error or cancellation is recorded as a test
// failure and yields an empty list, so callers that compare sizes fail instead of reading missing
// data.
Runs picture_runs(const std::string& path, qs::ScanMethod method) {
  const auto inspection = qc_engine::prores::open(path);
  if (!inspection.ok()) {
    ADD_FAILURE() << inspection.error();
    return {};
  }
  std::atomic<bool> cancel = false;
  const auto outcome = qs::scan_with_method(path, *inspection, method, cancel, [](const qs::ScanProgress&) {});
  if (!outcome.ok() || !outcome.value()) {
    ADD_FAILURE() << path << ": " << (outcome.ok() ? "cancelled" : outcome.error());
    return {};
  }
  Runs runs;
  // Only picture findings are kept; other alternatives of the variant are skipped.
  for (const auto& finding : outcome.value()->findings) {
    if (const auto* f = std::get_if<qs::picture::Finding>(&finding))
      runs.emplace_back(f->kind, f->first_frame, f->frame_count, f->start_seconds, f->end_seconds);
  }
  return runs;
}

}  // namespace

// Uniform near-black pictures at the codes around the black limit: FFmpeg's 8-bit output
// dithered a uniform 10-bit picture over two values, so its route missed the black run.
TEST(FfmpegScan, BothMethodsJudgeUniformDeepPicturesAlike) {
  struct Movie {
    const char* name;
    const char* format;
    std::vector<std::string> codec;
  };
  const Movie movies[] = {
      {"prores-422", "yuv422p10le", {"-c:v", "prores_ks", "-profile:v", "3"}},
      {"prores-4444", "yuv444p10le", {"-c:v", "prores_ks", "-profile:v", "4"}},
      {"hevc-10bit", "yuv420p10le", {"-c:v", "libx265", "-tag:v", "hvc1", "-x265-params", "log-level=none"}},
  };
  // 10-bit luma codes: 85 and 86 give Y 6 (black), 87 gives 7.
  const struct {
    int code;
    bool black;
  } levels[] = {{85, true}, {86, true}, {87, false}};
  // Each movie is built at three uniform luma codes with chroma at 512, the 10-bit middle, and is
  // scanned both ways. By the grid formula, 85 maps to (21.25 − 16) × 255/219 ≈ 6.11 → 6, and 87
  // maps to 6.70 → 7. The built-in route must give one finding for codes 85 and 86 and none for
  // 87, and the FFmpeg route must match it in kind, frames and times.
  for (const auto& movie : movies) {
    for (const auto& level : levels) {
      const std::string name = std::string("near-black-") + movie.name + "-" + std::to_string(level.code) + ".mov";
      SCOPED_TRACE(name);
      std::vector<std::string> args = {
          "-f",  "lavfi",
          "-i",  "color=c=black:s=320x240:r=25:d=0.4",
          "-vf", std::string("format=") + movie.format + ",geq=lum=" + std::to_string(level.code) + ":cb=512:cr=512"};
      args.insert(args.end(), movie.codec.begin(), movie.codec.end());
      const std::string path = qc_test::ffmpeg_fixture(name, args);
      const Runs built_in = picture_runs(path, qs::ScanMethod::BuiltIn);
      const Runs ffmpeg = picture_runs(path, qs::ScanMethod::Compatibility);
      EXPECT_EQ(built_in.size(), level.black ? 1u : 0u);
      ASSERT_EQ(ffmpeg.size(), built_in.size());
      for (size_t i = 0; i < built_in.size(); ++i) {
        EXPECT_EQ(std::get<0>(ffmpeg[i]), std::get<0>(built_in[i]));
        EXPECT_EQ(std::get<1>(ffmpeg[i]), std::get<1>(built_in[i]));
        EXPECT_EQ(std::get<2>(ffmpeg[i]), std::get<2>(built_in[i]));
        EXPECT_NEAR(std::get<3>(ffmpeg[i]), std::get<3>(built_in[i]), 1e-6);
        EXPECT_NEAR(std::get<4>(ffmpeg[i]), std::get<4>(built_in[i]), 1e-6);
      }
    }
  }
}

// The last picture is held for half a second over a black tail. FFmpeg 5.1 gives no frame
// durations, so its route used to end the run one average frame after the picture began.
TEST(FfmpegScan, TheLastPictureLastsUntilTheTrackEnds) {
  // A 49-picture gray part (1.96 s at 25 fps) and one black picture make a 50-picture movie
  // without B-frames. The copy below changes only packet 49, the last one, to last half a second.
  // The black run therefore starts at 49 × 0.04 = 1.96 s and must end at 1.96 + 0.5 = 2.46 s.
  const std::string base = qc_test::ffmpeg_fixture(
      "held-last-base.mov", {"-f", "lavfi", "-i", "color=c=gray:s=64x48:r=25:d=1.96,format=yuv420p", "-f", "lavfi",
                             "-i", "color=c=black:s=64x48:r=25:d=0.04", "-filter_complex", "[0][1]concat=n=2:v=1:a=0",
                             "-c:v", "libx264", "-bf", "0"});
  const std::string held = qc_test::ffmpeg_fixture(
      "held-last.mov", {"-i", base, "-c", "copy", "-bsf:v", "setts=duration='if(eq(N,49),0.5/TB,DURATION)'"});
  const Runs built_in = picture_runs(held, qs::ScanMethod::BuiltIn);
  const Runs ffmpeg = picture_runs(held, qs::ScanMethod::Compatibility);
  ASSERT_EQ(built_in.size(), 1u);
  ASSERT_EQ(ffmpeg.size(), 1u);
  // The FFmpeg route must find the black picture as frame 50 and end it where the built-in route
  // does, at the end of the track.
  EXPECT_EQ(std::get<1>(ffmpeg[0]), 50u);
  EXPECT_NEAR(std::get<3>(ffmpeg[0]), 1.96, 1e-6);
  EXPECT_NEAR(std::get<4>(built_in[0]), 2.46, 1e-6);
  EXPECT_NEAR(std::get<4>(ffmpeg[0]), std::get<4>(built_in[0]), 1e-6);
}
