/*
 * Runs `interframe::scan` end to end on short movies built with the ffmpeg command line. The scan
 * goes through `scan_movie`, which collects every delivered picture and the final status. The
 * tests check the following: pictures land on the movie timeline with their durations; edit lists
 * are applied or refused; errors read as given; damaged frames fail; and an accelerated decoder
 * factory is used or refused. They also check that cancellation stops delivery. Finally, detector
 * findings must match the FFmpeg route's, and the pipeline must retry in software when the
 * accelerated attempt refuses the colours.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "qc_engine/prores/inspection.hpp"
#include "qc_engine/scan/ffmpeg.hpp"
#include "qc_engine/scan/interframe.hpp"
#include "qc_engine/scan/picture_detector.hpp"
#include "qc_engine/scan/pipeline.hpp"
#include "support/boxes.hpp"
#include "support/fixtures.hpp"

namespace {

using namespace qc_engine;
using namespace qc_engine::scan::interframe;
using qc_engine::scan::picture::Picture;
namespace interframe = qc_engine::scan::interframe;
using qc_engine::scan::picture::Detector;
using qc_engine::scan::picture::DetectorOutcome;
using qc_engine::scan::picture::FindingKind;
using qc_engine::scan::picture::Grid;

// 0.5 s of a still grey scene at 24 fps, 64 × 48.
std::vector<std::string> grey_source() { return {"-f", "lavfi", "-i", "color=c=0x707070:s=64x48:r=24:d=0.5"}; }

// `name` is the fixture's file name; `encoder` holds the ffmpeg arguments appended after the
// source input.
struct Movie {
  const char* name;
  std::vector<std::string> encoder;
};

// Two B-frames make decode order differ from display order, so times must come out in display
// order regardless.
const Movie h264_bframes{"h264-bframes.mov", {"-c:v", "libx264", "-bf", "2", "-pix_fmt", "yuv420p"}};
const Movie h264_444{"h264-444.mov", {"-c:v", "libx264", "-pix_fmt", "yuv444p"}};
// RGB-coded, and saying so in its 'colr' atom.
const Movie h264_rgb{"h264-rgb.mov",
                     {"-c:v", "libx264rgb", "-pix_fmt", "gbrp", "-colorspace", "rgb", "-color_primaries", "bt709",
                      "-color_trc", "bt709", "-movflags", "+write_colr"}};
const Movie hevc_10bit{
    "hevc-10bit.mov",
    {"-c:v", "libx265", "-tag:v", "hvc1", "-pix_fmt", "yuv420p10le", "-x265-params", "log-level=none"}};
const Movie mjpeg{"mjpeg.mov", {"-c:v", "mjpeg", "-pix_fmt", "yuvj422p"}};

// Grey source first, then the movie's encoder arguments, handed to the fixture helper under the
// movie's name.
std::string make(const Movie& movie) {
  auto args = grey_source();
  args.insert(args.end(), movie.encoder.begin(), movie.encoder.end());
  return qc_test::ffmpeg_fixture(movie.name, args);
}

struct Run {
  Status status = success();
  std::vector<Picture> pictures;
};

// Every scan here uses a 16 × 12 grid; the sink keeps each picture and always returns success.
Run scan_movie(const std::string& path, bool accelerated = false, const AcceleratedFactory& factory = nullptr,
               size_t track = 0) {
  std::atomic<bool> cancel{false};
  Run run;
  auto sink = [&](Picture p) {
    run.pictures.push_back(std::move(p));
    return success();
  };
  // The factory is passed only when given; otherwise scan's own overload supplies the accelerated
  // decoder.
  run.status = factory ? interframe::scan(path, track, accelerated, 16, 12, cancel, sink, factory)
                       : interframe::scan(path, track, accelerated, 16, 12, cancel, sink);
  return run;
}

// An accelerated decoder stand-in: libavcodec's software H.264 decoder behind the same door.
Result<std::unique_ptr<Decoder>> software_as_accelerated(const CodecParameters& parameters) {
  // Returns libavcodec's software H.264 decoder whatever parameters arrive, so an accelerated run
  // must give the same bytes as a software run.
  return Codec{Codec::Kind::H264}.decoder(parameters);
}

TEST(InterframeScan, DeliversEveryFrameOfEachCodecOnTheMovieTimeline) {
  for (const Movie* movie : {&h264_bframes, &h264_444, &h264_rgb, &hevc_10bit, &mjpeg}) {
    const auto run = scan_movie(make(*movie));
    ASSERT_TRUE(run.status.ok()) << movie->name << ": " << run.status.error();
    // 0.5 s at 24 fps gives 12 pictures.
    ASSERT_EQ(run.pictures.size(), 12u) << movie->name;
    for (size_t i = 0; i < run.pictures.size(); ++i) {
      const auto& p = run.pictures[i];
      EXPECT_NEAR(p.time, double(i) / 24, 1e-6) << movie->name << " picture " << i;
      ASSERT_TRUE(p.duration.has_value()) << movie->name;
      EXPECT_NEAR(*p.duration, 1.0 / 24, 1e-6) << movie->name;
      // Three planes of 16 × 12 cells: 576 bytes, Cb starting at 192 and Cr at 384.
      ASSERT_EQ(p.pixels.size(), 3u * 16 * 12) << movie->name;
      // 0x70 grey: Y near 112 in full range, neutral chroma, whatever the coding.
      EXPECT_NEAR(p.pixels[0], 112, 3) << movie->name;
      EXPECT_NEAR(p.pixels[16 * 12], 128, 3) << movie->name;
      EXPECT_NEAR(p.pixels[2 * 16 * 12], 128, 3) << movie->name;
    }
  }
}

TEST(InterframeScan, SamplesBeforeTheEditAreDecodedButNotShown) {
  // Copying from 0.3 s keeps the key frame before it and an edit that hides what precedes 0.3 s.
  const auto source = make(h264_bframes);
  // A stream copy from 0.3 s, so the cut file still starts at a key frame before that point.
  const auto cut = qc_test::ffmpeg_fixture("h264-cut.mov", {"-ss", "0.3", "-i", source, "-c", "copy"});
  const auto run = scan_movie(cut);
  ASSERT_TRUE(run.status.ok()) << run.status.error();
  int status = -1;
  // ffprobe's frame count for the cut is the number of pictures the built-in scan must deliver.
  const auto shown = qc_test::run_capture(
      {"ffprobe", "-v", "error", "-count_frames", "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", cut},
      &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(run.pictures.size(), std::stoul(shown));
  EXPECT_LT(run.pictures.size(), 12u);
  ASSERT_FALSE(run.pictures.empty());
  // The first frame shown starts within one frame of the edit's start.
  EXPECT_GE(run.pictures.front().time, 0.0);
  EXPECT_LT(run.pictures.front().time, 1.0 / 24);
}

// Copies a fixture and overwrites the rate of its first edit.
std::string with_edit_rate(const std::string& source, uint32_t rate, const std::string& path) {
  std::ifstream in(source, std::ios::binary);
  std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::string marker = "elst";
  // Finds the first "elst" bytes anywhere in the file, which is taken as the edit-list box type.
  const auto at = std::search(bytes.begin(), bytes.end(), marker.begin(), marker.end());
  EXPECT_NE(at, bytes.end()) << "no edit list in " << source;
  // elst: version and flags (4), entry count (4), then duration (4), media time (4), rate (4).
  const size_t rate_at = size_t(at - bytes.begin()) + 4 + 4 + 4 + 4 + 4;
  // Written big-endian. The rate is 16.16 fixed point, so 0x20000 is double speed and 0 a dwell.
  for (int i = 0; i < 4; ++i) bytes[rate_at + i] = char(rate >> (24 - 8 * i));
  std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
  return path;
}

TEST(InterframeScan, RefusesWhatItCannotJudge) {
  const auto folder = qc_test::scratch_dir("interframe-refusals");
  const auto not_a_movie = folder + "/notes.mov";
  std::ofstream(not_a_movie) << "just some words, not boxes";
  const auto mpeg4 =
      qc_test::ffmpeg_fixture("mpeg4.mov", {"-f", "lavfi", "-i", "color=s=64x48:r=24:d=0.2", "-c:v", "mpeg4"});
  const auto bframes = make(h264_bframes);
  struct Case {
    const char* name;
    std::string path;
    size_t track;
    std::string text;  // the whole text, or its start when it ends in ": "
  };
  // The fixtures carry one video track, so track index 1 is out of range.
  const Case cases[] = {
      {"missing file", folder + "/absent.mov", 0, "Opening the movie: No such file or directory"},
      {"a folder", folder, 0, "Opening the movie: Is a directory"},
      {"not a movie", not_a_movie, 0, "Reading the movie container: "},
      {"track out of range", bframes, 1, "The video track is missing."},
      {"another codec", mpeg4, 0, "The built-in scan does not support this video codec."},
      {"double-speed edit", with_edit_rate(bframes, 0x20000, folder + "/fast.mov"), 0,
       "This video’s edit list requires the compatibility scanner."},
      {"dwell edit", with_edit_rate(bframes, 0, folder + "/dwell.mov"), 0,
       "This video’s edit list requires the compatibility scanner."},
  };
  for (const auto& c : cases) {
    const auto run = scan_movie(c.path, false, nullptr, c.track);
    ASSERT_FALSE(run.status.ok()) << c.name;
    // A text ending in ": " must start the error and be followed by more words, the system's or
    // parser's cause.
    if (c.text.ends_with(": ")) {
      EXPECT_EQ(run.status.error().rfind(c.text, 0), 0u) << c.name << ": " << run.status.error();
      EXPECT_GT(run.status.error().size(), c.text.size()) << c.name;
    } else {
      EXPECT_EQ(run.status.error(), c.text) << c.name;
    }
    EXPECT_TRUE(run.pictures.empty()) << c.name;
  }
}

// A frame whose slice data is damaged decodes with its damage concealed. FFmpeg's route
// refuses it ("corrupt decoded frame"); the built-in route must not call the movie clean.
// Without B-frames: libavcodec's frame threads can lose the concealment flag of a picture
// that another thread outputs later, in FFmpeg's route as in ours.
TEST(InterframeScan, AConcealedFrameFailsBothRoutes) {
  const auto source =
      qc_test::ffmpeg_fixture("h264-to-damage.mov", {"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=2", "-c:v",
                                                     "libx264", "-pix_fmt", "yuv420p", "-g", "50", "-bf", "0"});
  auto bytes = qc_test::read_file(source);
  const auto mdat = qc_test::find_box(bytes, {"mdat"});
  ASSERT_TRUE(mdat.has_value());
  // Reads the 32-bit big-endian size at the box's first byte, so the damage offsets below are
  // counted from the box start.
  const size_t mdat_size =
      size_t(bytes[*mdat]) << 24 | size_t(bytes[*mdat + 1]) << 16 | size_t(bytes[*mdat + 2]) << 8 | bytes[*mdat + 3];
  // Three damaged pictures, not one: which thread outputs a picture depends on timing, and a
  // busy machine could otherwise hand the one concealed picture to a thread that drops its flag.
  for (size_t part : {1, 2, 3}) {
    // Damage lands at a quarter, a half and three quarters of the box; each spot has 40 bytes
    // flipped by XOR 0x5A.
    const size_t at = *mdat + mdat_size * part / 4;
    for (size_t i = at; i < at + 40; ++i) bytes[i] ^= 0x5A;
  }
  const auto damaged = qc_test::scratch_dir("interframe-damage") + "/damaged.mov";
  qc_test::write_file(damaged, bytes);

  const auto built_in = scan_movie(damaged);
  ASSERT_FALSE(built_in.status.ok());
  EXPECT_EQ(
      built_in.status.error(),
      "Reading decoded video: the frame is damaged and the decoder could only conceal it (corrupt decoded frame)");
  std::atomic<bool> cancel{false};
  // The FFmpeg route on the same file, with a sink that keeps nothing.
  const auto ffmpeg = qc_engine::scan::ffmpeg::scan(damaged, 0, 16, 12, cancel, [](Picture) { return success(); });
  ASSERT_FALSE(ffmpeg.ok());
  EXPECT_EQ(ffmpeg.error().rfind("FFmpeg stopped (exit status: 1).\nA frame of the movie is damaged: ", 0), 0u)
      << ffmpeg.error();
  EXPECT_NE(ffmpeg.error().find("corrupt decoded frame"), std::string::npos) << ffmpeg.error();
}

TEST(InterframeScan, AcceleratedDecodingLeavesFullChromaAndRgbToSoftware) {
  // Full chroma and RGB coding are refused before any picture is delivered.
  for (const Movie* movie : {&h264_444, &h264_rgb}) {
    const auto run = scan_movie(make(*movie), true, software_as_accelerated);
    ASSERT_FALSE(run.status.ok()) << movie->name;
    EXPECT_EQ(run.status.error(), "This color format requires the built-in software decoder.") << movie->name;
    EXPECT_TRUE(run.pictures.empty()) << movie->name;
  }
  const auto path = make(h264_bframes);
  // The same software decoder behind both doors, so the pixel bytes must match picture for
  // picture.
  const auto accelerated = scan_movie(path, true, software_as_accelerated);
  const auto software = scan_movie(path);
  ASSERT_TRUE(accelerated.status.ok()) << accelerated.status.error();
  ASSERT_EQ(accelerated.pictures.size(), software.pictures.size());
  for (size_t i = 0; i < software.pictures.size(); ++i) {
    EXPECT_EQ(accelerated.pictures[i].pixels, software.pictures[i].pixels) << i;
  }

  // A factory that cannot open gives its cause after the route's own words.
  const auto refused = scan_movie(
      path, true, [](const CodecParameters&) -> Result<std::unique_ptr<Decoder>> { return fail("no device"); });
  ASSERT_FALSE(refused.status.ok());
  EXPECT_EQ(refused.status.error(), "Opening accelerated H.264 decoder: no device");
}

TEST(InterframeScan, WithoutAHardwareDeviceTheAcceleratedDecoderSaysWhy) {
  const auto run = scan_movie(make(h264_bframes), true);
  // Where a device opens, there is no failure text to check.
  if (run.status.ok()) GTEST_SKIP() << "this machine has a VA-API device";
  EXPECT_EQ(run.status.error().rfind("Opening accelerated H.264 decoder: ", 0), 0u) << run.status.error();
}

TEST(InterframeScan, StopsAtTheNextCheckWhenCancelled) {
  std::atomic<bool> cancel{false};
  size_t pictures = 0;
  // The sink sets the cancel flag after the first picture. scan must then deliver nothing more and
  // still return success, not a failure.
  const auto status = interframe::scan(make(hevc_10bit), 0, false, 16, 12, cancel, [&](Picture) {
    ++pictures;
    cancel = true;
    return success();
  });
  EXPECT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(pictures, 1u);
}

TEST(InterframeScan, FindsTheSameRunsAsTheFfmpegRoute) {
  // Frames 6 to 9 black, frame 16 white, in a still grey second.
  const std::vector<std::string> source = {
      "-f",  "lavfi",
      "-i",  "color=c=gray:s=64x48:r=24:d=1",
      "-vf", "drawbox=c=black:t=fill:enable='between(n,5,8)',drawbox=c=white:t=fill:enable='eq(n,15)'"};
  for (const Movie* movie : {&h264_bframes, &h264_444, &h264_rgb, &hevc_10bit, &mjpeg}) {
    auto args = source;
    args.insert(args.end(), movie->encoder.begin(), movie->encoder.end());
    const auto path = qc_test::ffmpeg_fixture(std::string("runs-") + movie->name, args);
    const auto grid = *Grid::make(64, 48);
    std::atomic<bool> cancel{false};
    // Feeds each picture of a route to a fresh detector and returns its finished outcome. A
    // failing push or route ends judging with that failure.
    auto judge = [&](auto route) -> Result<DetectorOutcome> {
      auto detector = Detector::make(24.0, 1.0);
      if (auto run = route([&](Picture p) { return detector.push(std::move(p)); }); !run) return run.failure();
      return std::move(detector).finish();
    };
    const auto built_in = judge([&](const qc_engine::scan::PictureSink& sink) {
      return interframe::scan(path, 0, false, grid.width, grid.height, cancel, sink);
    });
    const auto ffmpeg = judge([&](const qc_engine::scan::PictureSink& sink) {
      return qc_engine::scan::ffmpeg::scan(path, 0, grid.width, grid.height, cancel, sink);
    });
    ASSERT_TRUE(built_in.ok()) << movie->name << ": " << built_in.error();
    ASSERT_TRUE(ffmpeg.ok()) << movie->name << ": " << ffmpeg.error();
    // 1 s at 24 fps gives 24 frames.
    EXPECT_EQ(built_in->frames, 24u) << movie->name;
    EXPECT_EQ(built_in->frames, ffmpeg->frames) << movie->name;
    ASSERT_EQ(built_in->findings.size(), 2u) << movie->name;
    ASSERT_EQ(ffmpeg->findings.size(), 2u) << movie->name;
    for (size_t i = 0; i < 2; ++i) {
      const auto& a = built_in->findings[i];
      const auto& b = ffmpeg->findings[i];
      EXPECT_EQ(a.kind, b.kind) << movie->name << " finding " << i;
      EXPECT_EQ(a.first_frame, b.first_frame) << movie->name << " finding " << i;
      EXPECT_EQ(a.frame_count, b.frame_count) << movie->name << " finding " << i;
      EXPECT_NEAR(a.start_seconds, b.start_seconds, 1e-6) << movie->name << " finding " << i;
      EXPECT_NEAR(a.end_seconds, b.end_seconds, 1e-6) << movie->name << " finding " << i;
      EXPECT_EQ(a.at_boundary, b.at_boundary) << movie->name << " finding " << i;
    }
    EXPECT_EQ(built_in->findings[0].kind, FindingKind::BlackPicture) << movie->name;
    EXPECT_EQ(built_in->findings[0].first_frame, 6u) << movie->name;
    EXPECT_EQ(built_in->findings[0].frame_count, 4u) << movie->name;
    EXPECT_EQ(built_in->findings[1].kind, FindingKind::PossibleGlitch) << movie->name;
    EXPECT_EQ(built_in->findings[1].first_frame, 16u) << movie->name;
  }
}

TEST(InterframeScan, ThePipelineRetriesInSoftwareWhenTheAcceleratedAttemptRefusesTheColours) {
  namespace qs = qc_engine::scan;
  for (const bool full_chroma : {true, false}) {
    const auto path = make(full_chroma ? h264_444 : h264_bframes);
    const auto inspection = prores::open(path);
    ASSERT_TRUE(inspection.ok()) << inspection.error();
    auto routes = qs::ScanRoutes::standard();
    // No ffmpeg executable is found, so the pipeline has only the built-in route.
    routes.ffmpeg_executable = [] { return std::optional<std::string>(); };
    std::vector<bool> attempts;
    // Records whether each attempt was accelerated, then scans with the software decoder standing
    // in for hardware.
    routes.interframe_scan = [&](const std::string& p, size_t track, bool accelerated, uint32_t w, uint32_t h,
                                 const qs::CancelFlag& cancel, const qs::PictureSink& sink) {
      attempts.push_back(accelerated);
      return interframe::scan(p, track, accelerated, w, h, cancel, sink, software_as_accelerated);
    };
    std::vector<qs::ScanProgress> reports;
    std::atomic<bool> cancel{false};
    const auto outcome = qs::scan_with_method(
        path, *inspection, qs::ScanMethod::BuiltIn, cancel, [&](const qs::ScanProgress& r) { reports.push_back(r); },
        routes);
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    ASSERT_TRUE(outcome->has_value());
    const auto& report = **outcome;
    EXPECT_EQ(report.frames, 12u);
    const bool any_retry = std::any_of(reports.begin(), reports.end(), [](const auto& r) { return r.retrying; });
    if (full_chroma) {
      // 4:4:4 is refused when accelerated, so a software retry follows and is reported as
      // retrying; 4:2:0 succeeds in a single accelerated attempt.
      EXPECT_EQ(attempts, (std::vector<bool>{true, false}));
      EXPECT_TRUE(any_retry);
      EXPECT_FALSE(report.video_toolbox);
    } else {
      EXPECT_EQ(attempts, (std::vector<bool>{true}));
      EXPECT_FALSE(any_retry);
      EXPECT_TRUE(report.video_toolbox);
    }
  }
}

}  // namespace
