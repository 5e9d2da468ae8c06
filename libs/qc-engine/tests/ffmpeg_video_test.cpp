/*
 * Tests ff::scan, the FFmpeg route that turns one track of a movie into Pictures, together with
 * the parsers it relies on. time_base and timestamp read showinfo lines from standard error, and
 * grid_from_limited16 maps each frame's 16-bit limited-range planes onto the 8-bit grid. Fake
 * ffmpeg scripts, whose folders are handed to ScopedPath, check the arguments passed, the outcome
 * of each kind of run, and cancellation. Real ffmpeg fixtures check exact times, plane layout and
 * a movie name that is not UTF-8.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "qc_engine/scan/ffmpeg.hpp"
#include "support/cancel_timing.hpp"
#include "support/fixtures.hpp"
#include "support/scoped_path.hpp"

namespace fs = std::filesystem;
namespace ff = qc_engine::scan::ffmpeg;
using qc_engine::Status;
using qc_engine::scan::picture::Picture;
using namespace std::chrono_literals;

namespace {

// The prefix that showinfo puts before its lines, used to build realistic fake output.
const std::string SHOWINFO = "[Parsed_showinfo_2 @ 0x55d0c0a3c280] ";

using qc_test::ScopedPath;

// A folder holding a fake "ffmpeg" that runs the given shell script.
std::string fake_ffmpeg(const std::string& name, const std::string& script) {
  // Each call rewrites the script in the named scratch folder and gives it mode 0755.
  const fs::path folder = qc_test::scratch_dir(name);
  const fs::path program = folder / "ffmpeg";
  std::ofstream(program) << "#!/bin/sh\n" << script << "\n";
  ::chmod(program.c_str(), 0755);
  return folder.string();
}

struct Collected {
  Status status = qc_engine::success();
  std::vector<Picture> pictures;
};

// Runs ff::scan and keeps every delivered Picture. The callback always accepts, so the status
// reflects only the route itself.
Collected scan_collect(const std::string& movie, size_t track, uint32_t width, uint32_t height,
                       const std::atomic<bool>& cancel) {
  Collected out;
  out.status = ff::scan(movie, track, width, height, cancel, [&](Picture picture) {
    out.pictures.push_back(std::move(picture));
    return qc_engine::success();
  });
  return out;
}

}  // namespace

TEST(FfmpegVideo, TimeBase) {
  struct Case {
    std::string line;
    std::optional<double> expected;
  };
  // A time base is accepted only as a positive numerator and denominator, each optionally preceded
  // by +, with the denominator up to 4294967295, and followed by some delimiter. A value ending
  // the line, a space after the slash, a missing slash, a zero, a minus sign and a denominator of
  // 4294967296 are all refused. The showinfo prefix is not required.
  const Case cases[] = {
      {SHOWINFO + "config in time_base: 1/24000, frame_rate: 24000/1001", 1.0 / 24000},
      {SHOWINFO + "config in time_base: +1/+90000,", 1.0 / 90000},
      {"config in time_base:  1001/30000 , x", 1001.0 / 30000},
      {SHOWINFO + "config in time_base: 1/24000", std::nullopt},
      {SHOWINFO + "config in time_base: 0/1, frame_rate: 25/1", std::nullopt},
      {SHOWINFO + "config in time_base: 1/0, frame_rate: 25/1", std::nullopt},
      {SHOWINFO + "config in time_base: 1/ 25, frame_rate: 25/1", std::nullopt},
      {SHOWINFO + "config in time_base: 25, frame_rate: 25/1", std::nullopt},
      {SHOWINFO + "config in time_base: -1/25,", std::nullopt},
      {SHOWINFO + "config in time_base: +/25,", std::nullopt},
      {SHOWINFO + "config in time_base: 1/4294967296,", std::nullopt},
      {SHOWINFO + "config in time_base: 1/4294967295,", 1.0 / 4294967295.0},
      {SHOWINFO + "config out time_base: 0/0, frame_rate: 0/0", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ff::time_base(c.line), c.expected) << c.line;
}

TEST(FfmpegVideo, Timestamp) {
  const double tb = 1.0 / 24000;
  struct Case {
    std::string line;
    std::optional<double> base;
    std::optional<double> pts;  // none: no timing at all
    std::optional<double> duration;
  };
  // With a time base, pts is taken in ticks (1001 × 1/24000). Without one, or when pts is not a
  // plain integer (NOPTS, inf, +-3), pts_time is used instead. A duration comes from the duration
  // ticks when positive, and from duration_time only when there is no duration field; a zero or
  // negative field gives none. A line with no usable time gives no timing at all.
  const Case cases[] = {
      // As FFmpeg 5.1 prints them: no duration at all.
      {"n:   1 pts:   1001 pts_time:0.0417083 pos:     3834 fmt:yuv444p", tb, 1001 * tb, std::nullopt},
      {"n:   1 pts:   1001 pts_time:0.0417083 pos:     3834 fmt:yuv444p", std::nullopt, 0.0417083, std::nullopt},
      {"n: 0 pts: -2002 pts_time:-0.0834167 duration: 1001 duration_time:0.0417083", tb, -2002 * tb, 1001 * tb},
      {"n: 0 pts: 0 pts_time:0 duration: 0 duration_time:0.0417083", tb, 0.0, std::nullopt},
      {"n: 0 pts: 0 pts_time:0 duration_time:0.04", tb, 0.0, 0.04},
      {"n: 0 pts: 0 pts_time:0 duration: -5 duration_time:0.04", tb, 0.0, std::nullopt},
      {"n: 0 pts: NOPTS pts_time:0.5", tb, 0.5, std::nullopt},
      {"n: 0 pts: inf pts_time:2.5e-1", tb, 0.25, std::nullopt},
      {"n: 0 pts: +-3 pts_time:+1.5", tb, 1.5, std::nullopt},
      {"n: 0 pts: NOPTS pts_time:NOPTS", tb, std::nullopt, std::nullopt},
      {"n: 0 pts:", tb, std::nullopt, std::nullopt},
      {"n: 0 pos: 12 fmt:yuv444p", tb, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto timing = ff::timestamp(c.line, c.base);
    ASSERT_EQ(timing.has_value(), c.pts.has_value()) << c.line;
    if (!timing) continue;
    EXPECT_DOUBLE_EQ(timing->pts, *c.pts) << c.line;
    EXPECT_EQ(timing->duration.has_value(), c.duration.has_value()) << c.line;
    if (timing->duration && c.duration) {
      EXPECT_DOUBLE_EQ(*timing->duration, *c.duration) << c.line;
    }
  }
}

// The fake records each argument on its own line. The movie name, which contains a colon and a
// space, is passed as "file:" plus its absolute path, and protocols are limited to file and pipe.
// -map picks track 3, and the filter scales to the 240×135 grid with nearest-neighbour sampling
// before showinfo. Raw frames go to pipe:1.
TEST(FfmpegVideo, PassesTheMovieAndGridToFfmpeg) {
  const fs::path dir = qc_test::scratch_dir("ffmpeg-args");
  const std::string record = (dir / "args").string();
  const std::string folder = fake_ffmpeg("ffmpeg-args-bin", "for a in \"$@\"; do echo \"$a\"; done > " + record);
  ScopedPath path(folder);
  std::atomic<bool> cancel = false;
  const auto run = scan_collect("movie: one.mov", 3, 240, 135, cancel);
  ASSERT_TRUE(run.status.ok()) << run.status.error();
  std::ifstream in(record);
  std::vector<std::string> args;
  for (std::string line; std::getline(in, line);) args.push_back(line);
  auto after = [&](const std::string& flag) -> std::string {
    for (size_t i = 0; i + 1 < args.size(); ++i)
      if (args[i] == flag) return args[i + 1];
    return "";
  };
  ASSERT_FALSE(args.empty());
  EXPECT_EQ(args.front(), "-hide_banner");
  EXPECT_EQ(after("-i"), "file:" + (fs::current_path() / "movie: one.mov").string());
  EXPECT_EQ(after("-protocol_whitelist"), "file,pipe");
  EXPECT_EQ(after("-map"), "0:3");
  EXPECT_EQ(after("-vf"), "scale=240:135:flags=neighbor:out_range=tv,format=yuv444p16le,showinfo=checksum=0");
  EXPECT_EQ(args.back(), "pipe:1");
}

// 16-bit limited range, as every source depth reaches it by a shift, to the 8-bit grid with
// the built-in route's formula (halves away from zero, clamped).
TEST(FfmpegVideo, GridFromLimited16MatchesTheBuiltInFormula) {
  // The cases fit luma mapped from 16–235 and chroma from 16–240, in 8-bit terms, onto 0–255. For
  // example, 10-bit 86 is 21.5, so (21.5 − 16) × 255/219 ≈ 6.40 → 6. Chroma 512 is 128, so (128 −
  // 16) × 255/224 = 127.5 → 128, a half rounded away from zero.
  const struct {
    uint16_t y, cb;
    uint8_t grid_y, grid_cb;
  } cases[] = {
      {85 << 6, 512 << 6, 6, 128},    // 10-bit near black, neutral chroma
      {86 << 6, 64 << 6, 6, 0},       // 10-bit luma 6.40; chroma at the limited floor
      {87 << 6, 960 << 6, 7, 255},    // 6.70 rounds up; chroma at the limited ceiling
      {345 << 4, 2048 << 4, 6, 128},  // 12-bit: 6.48
      {346 << 4, 0, 7, 0},            // 12-bit: 6.55; below the floor clamps
      {16 << 8, 240 << 8, 0, 255},    // 8-bit limited black and chroma top
      {235 << 8, 65535, 255, 255},    // 8-bit limited white; above the ceiling clamps
  };
  for (const auto& c : cases) {
    // One cell per plane: three little-endian 16-bit samples, Y then Cb then Cr, with both chroma
    // planes set to cb.
    const std::vector<uint8_t> frame = {uint8_t(c.y & 0xFF), uint8_t(c.y >> 8),    uint8_t(c.cb & 0xFF),
                                        uint8_t(c.cb >> 8),  uint8_t(c.cb & 0xFF), uint8_t(c.cb >> 8)};
    EXPECT_EQ(qc_engine::scan::ffmpeg::grid_from_limited16(frame, 1),
              (std::vector<uint8_t>{c.grid_y, c.grid_cb, c.grid_cb}))
        << c.y << " " << c.cb;
  }
}

// Two cells a plane: the first plane maps as luma, the other two as chroma, and a short frame
// (a read cut off) leaves the cells it lacks at zero. 8-bit 235 is white as luma, 249 as chroma.
TEST(FfmpegVideo, GridFromLimited16PlanesAndShortFrames) {
  const auto sample = [](uint16_t v) { return std::vector<uint8_t>{uint8_t(v & 0xFF), uint8_t(v >> 8)}; };
  std::vector<uint8_t> frame;
  // Two cells per plane, as 8-bit values shifted to 16 bits: Y holds 235 and 16, Cb holds 235 and
  // 128, and Cr holds 240 and 235.
  for (uint16_t v : {235 << 8, 16 << 8, 235 << 8, 128 << 8, 240 << 8, 235 << 8}) {
    const auto bytes = sample(v);
    frame.insert(frame.end(), bytes.begin(), bytes.end());
  }
  // Seven bytes hold three whole samples (the two luma cells and the first Cb cell), so the grid
  // is 255, 0, 249 followed by zeros. Two bytes give only the first luma cell.
  const struct {
    size_t bytes;
    std::vector<uint8_t> grid;
  } cases[] = {
      {12, {255, 0, 249, 128, 255, 249}},
      {7, {255, 0, 249, 0, 0, 0}},  // an odd byte is no sample
      {2, {255, 0, 0, 0, 0, 0}},
      {0, {0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qc_engine::scan::ffmpeg::grid_from_limited16(std::span(frame.data(), c.bytes), 2), c.grid) << c.bytes;
  }
}

TEST(FfmpegVideo, FakeFfmpegOutcomes) {
  // Grid 2 × 1: twelve bytes a frame (16-bit samples). The route holds each picture back until
  // the next one comes or the run succeeds, so a failed run never delivers its last one.
  const std::string config = "echo '" + SHOWINFO + "config in time_base: 1/1000, frame_rate: 25/1' >&2;";
  // Each frame is a showinfo frame line on standard error followed by twelve bytes on standard
  // output: six little-endian 16-bit samples, forming Y, Cb and Cr planes of two cells each. The
  // expected pixels below show what the bytes map to.
  const std::string frame0 = "echo '" + SHOWINFO +
                             "n:   0 pts:      0 pts_time:0 pos: 1 fmt:yuv444p' >&2;"
                             "printf '\\000\\020\\000\\020\\000\\200\\000\\200\\000\\200\\000\\200';";
  const std::string frame1 = "echo '" + SHOWINFO +
                             "n:   1 pts:     40 pts_time:0.04 pos: 2 fmt:yuv444p' >&2;"
                             "printf '\\000\\020\\000\\353\\000\\200\\000\\200\\000\\020\\000\\360';";
  struct Case {
    const char* name;
    std::string script;
    size_t pictures;
    std::string error;  // empty: success
  };
  // With the config line's time base of 1/1000, frame1's pts of 40 gives 0.04 s. A failing run
  // delivers one picture fewer than it produced. In the cut-short case, the frame line has a pts
  // but no pts_time and still gets its time from the base, so the run fails on reading, not on
  // timing.
  const Case cases[] = {
      {"two frames", config + frame0 + "echo '" + SHOWINFO + "color_range:pc' >&2;" + frame1, 2, ""},
      // showinfo writes several lines a frame; none of them may push the cause out of the tail.
      {"failing exit quotes the tail, never the showinfo lines",
       config + frame0 + "for i in 1 2 3 4 5; do echo \"[in#0] trouble $i\" >&2; done;" + frame1 +
           "for i in 1 2 3 4 5 6; do echo '" + SHOWINFO + "color_range:pc color_space:unknown' >&2; done; exit 1",
       1,
       "FFmpeg stopped (exit status: 1).\n[in#0] trouble 1\n[in#0] trouble 2\n[in#0] trouble 3\n[in#0] trouble 4\n"
       "[in#0] trouble 5"},
      {"a tail of showinfo lines only gives no cause",
       config + "for i in 1 2 3; do echo '" + SHOWINFO + "color_range:pc' >&2; done; exit 1", 0,
       "FFmpeg stopped (exit status: 1).\nFFmpeg gave no cause."},
      {"output without showinfo lines", "echo 'Stream #0:0: Video' >&2; printf '\\001\\002\\003\\004\\005\\006'", 0,
       "FFmpeg stopped sending timestamps."},
      {"a frame line without a time",
       config + "echo '" + SHOWINFO + "n: 0 pts: NOPTS pts_time:NOPTS' >&2; printf abcdef", 0,
       "FFmpeg returned a frame without a presentation timestamp."},
      {"a frame cut short", config + frame0 + "echo '" + SHOWINFO + "n: 1 pts: 40' >&2; printf abc", 0,
       "Reading a decoded video frame: unexpected end of file"},
      {"killed by a signal", config + frame0 + "echo 'Killed' >&2; kill -9 $$", 0,
       "FFmpeg stopped (signal: 9 (SIGKILL)).\nKilled"},
      // A movie title that is not UTF-8 must not stop the timestamps.
      {"undecodable diagnostics", config + "printf 'title: \\377\\376\\n' >&2;" + frame0 + frame1, 2, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedPath path(fake_ffmpeg("ffmpeg-fake", c.script));
    std::atomic<bool> cancel = false;
    const auto run = scan_collect("movie.mov", 0, 2, 1, cancel);
    if (c.error.empty()) {
      EXPECT_TRUE(run.status.ok()) << run.status.error();
    } else {
      ASSERT_FALSE(run.status.ok());
      EXPECT_EQ(run.status.error(), c.error);
    }
    ASSERT_EQ(run.pictures.size(), c.pictures);
    // Neither frame line has a duration field, so the second picture has no duration. Its time of
    // 0.04 is 40 ticks of 1/1000.
    if (c.pictures == 2) {
      EXPECT_EQ(run.pictures[0].time, 0.0);
      EXPECT_DOUBLE_EQ(run.pictures[1].time, 0.04);
      EXPECT_FALSE(run.pictures[1].duration.has_value());
      EXPECT_EQ(run.pictures[0].pixels, (std::vector<uint8_t>{0, 0, 128, 128, 128, 128}));
      EXPECT_EQ(run.pictures[1].pixels, (std::vector<uint8_t>{0, 255, 128, 128, 0, 255}));
    }
  }
}

TEST(FfmpegVideo, WithoutFfmpegTheRouteRefuses) {
  // The folder given to ScopedPath is empty, and scan returns this fixed text as its error.
  ScopedPath path(qc_test::scratch_dir("ffmpeg-none"));
  std::atomic<bool> cancel = false;
  const auto run = scan_collect("movie.mov", 0, 2, 1, cancel);
  ASSERT_FALSE(run.status.ok());
  EXPECT_EQ(run.status.error(), "FFmpeg is required for this video codec.");
}

TEST(FfmpegVideo, CancelEndsASlowRunQuickly) {
  // There is no config line, so times come from pts_time. Picture 0 is delivered only once frame 1
  // arrives. The canceller waits for that delivery for up to 2000 × 5 ms = 10 s, then 50 ms more
  // while the script sleeps. Cancelling ends the run with success and without delivering the
  // held-back second picture.
  ScopedPath path(fake_ffmpeg("ffmpeg-slow", "echo '" + SHOWINFO +
                                                 "n: 0 pts_time:0' >&2; printf 'abcdefghijkl';"
                                                 "echo '" +
                                                 SHOWINFO +
                                                 "n: 1 pts_time:0.04' >&2; printf 'abcdefghijkl'; /bin/sleep 30"));
  std::atomic<bool> cancel = false;
  std::atomic<bool> delivered = false;
  std::chrono::steady_clock::time_point cancelled_at;
  // Cancel while the child sleeps, whatever the machine's load made of its start.
  std::thread canceller([&] {
    for (int i = 0; i < 2000 && !delivered.load(); ++i) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(50ms);
    cancelled_at = std::chrono::steady_clock::now();
    cancel.store(true);
  });
  size_t pictures = 0;
  const Status status = ff::scan("movie.mov", 0, 2, 1, cancel, [&](Picture) {
    ++pictures;
    delivered.store(true);
    return qc_engine::success();
  });
  const auto returned_at = std::chrono::steady_clock::now();
  canceller.join();
  EXPECT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(pictures, 1u);
  EXPECT_LT(returned_at - cancelled_at, qc_test::cancel_return_limit());
}

// Real FFmpeg output: frame times come from the time base, planes follow the grid.
TEST(FfmpegVideo, RealScanGivesExactTimesAndPlanes) {
  const std::string filter =
      "drawbox=c=black:t=fill:enable='between(n,10,12)',drawbox=c=white:t=fill:enable='eq(n,30)'";
  struct Movie {
    const char* name;
    std::vector<std::string> args;
  };
  const Movie movies[] = {
      {"gray-h264-bframes.mp4",
       {"-f", "lavfi", "-i", "color=c=gray:s=320x180:r=24000/1001:d=2", "-vf", filter, "-c:v", "libx264", "-bf", "3",
        "-pix_fmt", "yuv420p"}},
      {"gray-prores.mov",
       {"-f", "lavfi", "-i", "color=c=gray:s=320x180:r=24000/1001:d=2", "-vf", filter, "-c:v", "prores_ks",
        "-profile:v", "3"}},
  };
  // At 24000/1001 fps, picture n must be at n × 1001/24000 s within 1e-9. This holds for the
  // B-frame file too, so pictures arrive in presentation order.
  for (const auto& movie : movies) {
    SCOPED_TRACE(movie.name);
    const std::string file = qc_test::ffmpeg_fixture(movie.name, movie.args);
    std::atomic<bool> cancel = false;
    const auto run = scan_collect(file, 0, 240, 135, cancel);
    ASSERT_TRUE(run.status.ok()) << run.status.error();
    ASSERT_EQ(run.pictures.size(), 48u);
    for (size_t n = 0; n < run.pictures.size(); ++n) {
      const auto& picture = run.pictures[n];
      EXPECT_NEAR(picture.time, n * 1001.0 / 24000, 1e-9) << n;
      ASSERT_EQ(picture.pixels.size(), 240u * 135 * 3);
      // Planes are stored one after another, each 240 × 135. Index 240 × 60 + 100 is row 60,
      // column 100 of Y, and adding 240 × 135 gives the same cell of Cb. Pictures 10–12, counting
      // from 0, are black, picture 30 is white, and the rest are gray near 128.
      const int y = picture.pixels[240 * 60 + 100];
      const int cb = picture.pixels[240 * 135 + 240 * 60 + 100];
      if (n >= 10 && n <= 12) {
        EXPECT_LT(y, 7) << n;
      } else if (n == 30) {
        EXPECT_GT(y, 230) << n;
      } else {
        EXPECT_NEAR(y, 128, 8) << n;
      }
      EXPECT_NEAR(cb, 128, 4) << n;
    }
  }
}

// FFmpeg echoes the movie's name in its diagnostics; a name that is not UTF-8 must not stop them.
TEST(FfmpegVideo, RealScanOfAMovieNamedInLatin1) {
  // 0.4 s at 25 fps gives the 10 pictures expected below. The copy's name is not valid UTF-8.
  const std::string source = qc_test::ffmpeg_fixture(
      "gray-short.mov", {"-f", "lavfi", "-i", "color=c=gray:s=64x36:r=25:d=0.4", "-c:v", "prores_ks"});
  const fs::path renamed = fs::path(qc_test::scratch_dir("ffmpeg-latin1")) / "caf\xE9 r\xE9sum\xE9.mov";
  fs::copy_file(source, renamed);
  std::atomic<bool> cancel = false;
  const auto run = scan_collect(renamed.string(), 0, 64, 36, cancel);
  ASSERT_TRUE(run.status.ok()) << run.status.error();
  EXPECT_EQ(run.pictures.size(), 10u);
}
