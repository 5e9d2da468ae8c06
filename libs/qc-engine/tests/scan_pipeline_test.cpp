/*
 * Tests scan_with_method, which picks a video route from the inspection, the scan method and
 * whether an FFmpeg executable is found. It streams pictures from that route into a sink, runs the
 * audio pass and merges the findings. Harness supplies every route, the clock and the parallelism
 * as lambdas that record calls, grids, batch widths and progress reports. A test sets harness
 * fields, calls run, then checks what was recorded. Per-attempt results and cancel flags, together
 * with a clock that moves only while pictures are delivered, drive the cases for retry,
 * cancellation and progress pacing. The last tests cover the order in which findings are sorted.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qc_engine/scan/pipeline.hpp"

namespace qs = qc_engine::scan;
using qc_engine::Status;
using qs::Decoder;
using qs::ScanMethod;
using qs::ScanProgress;
using namespace std::chrono_literals;

namespace {

// Records which route lambda ran; None is only reached by route_name's default.
enum class Route { None, Ffmpeg, ProRes, Interframe };

// Track index 2 is what ffmpeg_scan asserts, and audio tracks are numbered from 4, so findings in
// the merge test can name tracks 4 and 5.
qc_engine::prores::Inspection make_inspection(std::optional<std::string> fourcc, bool corvex, bool built_in,
                                              std::optional<double> duration = 10.0, uint32_t width = 1920,
                                              uint32_t height = 1080, size_t audio_tracks = 0) {
  qc_engine::prores::Inspection inspection;
  inspection.duration_seconds = duration;
  qc_engine::prores::VideoTrack video;
  video.fourcc = std::move(fourcc);
  video.corvex = corvex;
  video.built_in_scan = built_in;
  video.width = width;
  video.height = height;
  video.average_fps = 25.0;
  video.track_index = 2;
  inspection.video = video;
  for (size_t i = 0; i < audio_tracks; ++i) {
    qc_engine::prores::AudioTrack track;
    track.track_number = static_cast<uint32_t>(i + 4);
    inspection.audio.push_back(track);
  }
  return inspection;
}

// Four bytes are set to y, followed by eight at 128; the merge test passes y = 0 to make its black
// run.
qs::picture::Picture gray(double time, uint8_t y = 128) {
  qs::picture::Picture picture;
  picture.time = time;
  picture.pixels = {y, y, y, y, 128, 128, 128, 128, 128, 128, 128, 128};
  return picture;
}

// Fake routes on a fake clock; each video route delivers `pictures` (or the attempt's own list)
// and then returns `route_result` (or the attempt's own).
struct Harness {
  std::optional<std::string> ffmpeg = "/usr/bin/ffmpeg";
  int ffmpeg_lookups = 0;
  unsigned parallelism = 8;
  qs::ScanRoutes::Clock::time_point now{};
  std::vector<qs::picture::Picture> pictures = {gray(0), gray(0.04), gray(0.08)};
  std::chrono::microseconds step{1000};  // clock advance per delivered picture
  // Per attempt (route call): the result to return, and whether to set the cancel flag first.
  std::vector<Status> route_results;
  std::vector<bool> cancel_in_route;
  bool cancel_in_audio = false;
  qs::AudioPassOutcome audio_outcome;

  std::vector<Route> calls;
  std::vector<bool> video_toolbox_calls;
  std::vector<uint32_t> batch_widths;
  std::vector<std::pair<uint32_t, uint32_t>> grids;
  std::vector<ScanProgress> reports;
  std::optional<qs::AudioProgressContext> audio_context;
  std::optional<std::optional<std::string>> audio_ffmpeg;
  std::optional<bool> audio_used_ffmpeg;
  qs::CancelFlag cancel = false;

  Status deliver(Route route, uint32_t w, uint32_t h, const qs::PictureSink& sink) {
    // Attempts are counted across every route call, so entry k of route_results and
    // cancel_in_route applies to the k-th call, including retries.
    const size_t attempt = calls.size();
    calls.push_back(route);
    grids.emplace_back(w, h);
    for (const auto& picture : pictures) {
      // The clock advances before each push, so the first picture is already one step after the
      // start. A push that fails ends the attempt at once with that status.
      now += step;
      if (Status pushed = sink(picture); !pushed) return pushed;
    }
    // Cancellation is set only after every picture has been delivered, just before the attempt's
    // result is returned; attempts without a listed result succeed.
    if (attempt < cancel_in_route.size() && cancel_in_route[attempt]) cancel.store(true);
    return attempt < route_results.size() ? route_results[attempt] : qc_engine::success();
  }

  qs::ScanRoutes routes() {
    qs::ScanRoutes r;
    // Counting lookups lets tests assert when the pipeline asks for FFmpeg: once for the route
    // choice and once more for the audio pass.
    r.ffmpeg_executable = [this] {
      ++ffmpeg_lookups;
      return ffmpeg;
    };
    r.ffmpeg_scan = [this](const std::string&, size_t track, uint32_t w, uint32_t h, const qs::CancelFlag&,
                           const qs::PictureSink& sink) {
      EXPECT_EQ(track, 2u);
      return deliver(Route::Ffmpeg, w, h, sink);
    };
    r.prores_scan = [this](const std::string&, size_t, uint32_t w, uint32_t h, uint32_t batch, const qs::CancelFlag&,
                           const qs::PictureSink& sink) {
      batch_widths.push_back(batch);
      return deliver(Route::ProRes, w, h, sink);
    };
    r.interframe_scan = [this](const std::string&, size_t, bool vt, uint32_t w, uint32_t h, const qs::CancelFlag&,
                               const qs::PictureSink& sink) {
      video_toolbox_calls.push_back(vt);
      return deliver(Route::Interframe, w, h, sink);
    };
    // Captures what the audio pass was handed and can set the cancel flag while it runs; the
    // returned outcome is whatever the test stored.
    r.audio_scan = [this](const std::string&, const qc_engine::prores::Inspection&,
                          const std::optional<std::string>& exe, bool used_ffmpeg, const qs::CancelFlag&,
                          const qs::AudioProgressContext& context) {
      audio_context = context;
      audio_ffmpeg = exe;
      audio_used_ffmpeg = used_ffmpeg;
      if (cancel_in_audio) cancel.store(true);
      return audio_outcome;
    };
    // Time moves only in deliver, so elapsed times and pacing depend only on step and the number
    // of pictures.
    r.now = [this] { return now; };
    r.available_parallelism = [this] { return parallelism; };
    return r;
  }

  // Every progress report is kept in order, and the path is always "movie.mov".
  qs::ScanOutcome run(const qc_engine::prores::Inspection& inspection, ScanMethod method) {
    return qs::scan_with_method(
        "movie.mov", inspection, method, cancel, [this](const ScanProgress& p) { reports.push_back(p); }, routes());
  }
};

const char* route_name(Route r) {
  switch (r) {
    case Route::Ffmpeg: return "ffmpeg";
    case Route::ProRes: return "prores";
    case Route::Interframe: return "interframe";
    default: return "none";
  }
}

}  // namespace

// Cases show that Automatic asks for FFmpeg once when a built-in scan exists and goes to FFmpeg
// without asking when none does. BuiltIn and Compatibility never ask. VideoToolbox is expected
// only on the interframe route for "avc1" and "avc3"; "AVC1" gets none, so the comparison is
// case-sensitive.
TEST(ScanPipeline, RouteChoice) {
  struct Case {
    const char* name;
    ScanMethod method;
    std::optional<std::string> fourcc;
    bool corvex, built_in, ffmpeg_present;
    Route route;
    bool video_toolbox;
    int lookups;  // no audio tracks: only the route choice looks FFmpeg up
  };
  const Case cases[] = {
      {"automatic H.264 with FFmpeg", ScanMethod::Automatic, "avc1", false, true, true, Route::Ffmpeg, false, 1},
      {"automatic H.264 without FFmpeg", ScanMethod::Automatic, "avc1", false, true, false, Route::Interframe, true, 1},
      {"automatic ProRes without FFmpeg", ScanMethod::Automatic, "apch", true, true, false, Route::ProRes, false, 1},
      {"automatic HEVC without FFmpeg", ScanMethod::Automatic, "hvc1", false, true, false, Route::Interframe, false, 1},
      {"automatic other codec never asks", ScanMethod::Automatic, "mp4v", false, false, false, Route::Ffmpeg, false, 0},
      {"builtIn avc3", ScanMethod::BuiltIn, "avc3", false, true, true, Route::Interframe, true, 0},
      {"builtIn unsupported codec", ScanMethod::BuiltIn, "mp4v", false, false, true, Route::Interframe, false, 0},
      {"builtIn without fourcc", ScanMethod::BuiltIn, std::nullopt, false, false, true, Route::Interframe, false, 0},
      {"builtIn ProRes", ScanMethod::BuiltIn, "apcn", true, true, true, Route::ProRes, false, 0},
      {"builtIn AVC1 spelled otherwise", ScanMethod::BuiltIn, "AVC1", false, true, true, Route::Interframe, false, 0},
      {"compatibility ProRes without FFmpeg", ScanMethod::Compatibility, "apch", true, true, false, Route::Ffmpeg,
       false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    if (!c.ffmpeg_present) h.ffmpeg.reset();
    const auto outcome = h.run(make_inspection(c.fourcc, c.corvex, c.built_in), c.method);
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    ASSERT_TRUE(outcome.value().has_value());
    ASSERT_EQ(h.calls.size(), 1u);
    EXPECT_STREQ(route_name(h.calls[0]), route_name(c.route));
    // The scan grid is 1920 × 1080 reduced eightfold in each direction.
    EXPECT_EQ(h.grids[0], std::make_pair(240u, 135u));
    const auto& report = *outcome.value();
    // Every route except FFmpeg reports Corvex as the decoder, and the first progress report
    // already names the decoder.
    EXPECT_EQ(report.decoder, c.route == Route::Ffmpeg ? Decoder::Ffmpeg : Decoder::Corvex);
    EXPECT_EQ(report.video_toolbox, c.video_toolbox);
    ASSERT_FALSE(h.reports.empty());
    EXPECT_EQ(h.reports[0].video_toolbox, c.video_toolbox);
    EXPECT_EQ(h.reports[0].decoder, report.decoder);
    EXPECT_EQ(h.ffmpeg_lookups, c.lookups);
  }
}

// Each case fails in Compatibility mode with one audio track present, and the audio pass must not
// run.
TEST(ScanPipeline, AttemptFailures) {
  struct Case {
    const char* name;
    std::function<void(qc_engine::prores::Inspection&, Harness&)> setup;
    std::string error;
  };
  const Case cases[] = {
      {"no video track", [](auto& i, auto&) { i.video.reset(); }, "No video track found."},
      {"width missing", [](auto& i, auto&) { i.video->width.reset(); }, "The video width is missing."},
      {"height missing", [](auto& i, auto&) { i.video->height.reset(); }, "The video height is missing."},
      {"zero width", [](auto& i, auto&) { i.video->width = 0; }, "The video has empty frame dimensions."},
      {"no pictures", [](auto&, auto& h) { h.pictures.clear(); }, "The scan decoded no video frames."},
      {"route error", [](auto&, auto& h) { h.route_results = {qc_engine::fail("FFmpeg stopped (exit status: 1).\n")}; },
       "FFmpeg stopped (exit status: 1).\n"},
      {"pictures out of order",
       [](auto&, auto& h) {
         // A picture that goes back in time, from 1 s to 0.5 s, is rejected.
         h.pictures = {gray(1), gray(0.5)};
       },
       "The decoder changed frame size or returned frames out of order."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    auto inspection = make_inspection("avc1", false, true, 10.0, 1920, 1080, 1);
    c.setup(inspection, h);
    const auto outcome = h.run(inspection, ScanMethod::Compatibility);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), c.error);
    EXPECT_FALSE(h.audio_context.has_value());  // nothing after a failed picture phase
  }
}

// Expected widths are min(4, parallelism) when the method is Automatic, the duration is at least
// 30 s and the frame is at most 4096 × 2160 pixels; otherwise the width is 1. FFmpeg is absent so
// the ProRes route runs. 4096 × 2161 and 70000 × 70000 (4.9e9 pixels) are both over the limit, and
// parallelism 0 falls back to 1.
TEST(ScanPipeline, BatchWidthGate) {
  struct Case {
    const char* name;
    ScanMethod method;
    std::optional<double> duration;
    uint32_t width, height;
    unsigned parallelism;
    uint32_t batch;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"two minutes of HD, automatic", ScanMethod::Automatic, 120.0, 1920, 1080, 8, 4},
      {"builtIn never batches", ScanMethod::BuiltIn, 120.0, 1920, 1080, 8, 1},
      {"exactly 30 s", ScanMethod::Automatic, 30.0, 1920, 1080, 8, 4},
      {"29.99 s", ScanMethod::Automatic, 29.99, 1920, 1080, 8, 1},
      {"unknown duration", ScanMethod::Automatic, std::nullopt, 1920, 1080, 8, 1},
      {"NaN duration", ScanMethod::Automatic, nan, 1920, 1080, 8, 1},
      {"4096 × 2160", ScanMethod::Automatic, 60.0, 4096, 2160, 8, 4},
      {"4096 × 2161", ScanMethod::Automatic, 60.0, 4096, 2161, 8, 1},
      {"product beyond 32 bits", ScanMethod::Automatic, 60.0, 70000, 70000, 8, 1},
      {"two processors", ScanMethod::Automatic, 60.0, 1920, 1080, 2, 2},
      {"one processor", ScanMethod::Automatic, 60.0, 1920, 1080, 1, 1},
      {"platform cannot tell", ScanMethod::Automatic, 60.0, 1920, 1080, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.ffmpeg.reset();
    h.parallelism = c.parallelism;
    const auto outcome = h.run(make_inspection("apch", true, true, c.duration, c.width, c.height), c.method);
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    ASSERT_EQ(h.batch_widths, std::vector<uint32_t>{c.batch});
    ASSERT_GE(h.reports.size(), 2u);
    // Only the opening report says optimizing, and only when batching; the report for the first
    // picture does not.
    EXPECT_EQ(h.reports[0].optimizing, c.batch > 1);
    EXPECT_FALSE(h.reports[1].optimizing);
    EXPECT_EQ(h.reports[1].frames, 1u);
  }
  // Automatic with FFmpeg present takes the FFmpeg route: no batching there.
  Harness h;
  const auto outcome = h.run(make_inspection("apch", true, true, 120.0), ScanMethod::Automatic);
  ASSERT_TRUE(outcome.ok());
  EXPECT_TRUE(h.batch_widths.empty());
  EXPECT_FALSE(h.reports[0].optimizing);
}

TEST(ScanPipeline, VideoToolboxFailureRetriesOnceInSoftware) {
  Harness h;
  // Only the first attempt fails; the software retry has no listed result and so succeeds.
  h.route_results = {qc_engine::fail("This color format requires the built-in software decoder.")};
  h.step = 100ms;
  const auto inspection = make_inspection("avc3", false, true, 10.0, 1920, 1080, 2);
  const auto outcome = h.run(inspection, ScanMethod::BuiltIn);
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  ASSERT_TRUE(outcome.value());
  const auto& report = *outcome.value();
  EXPECT_EQ(h.video_toolbox_calls, (std::vector<bool>{true, false}));
  EXPECT_FALSE(report.video_toolbox);
  EXPECT_EQ(report.decoder, Decoder::Corvex);
  EXPECT_EQ(report.frames, 3u);
  // Three pictures at 100 ms for each of two attempts give 600 ms.
  EXPECT_EQ(report.elapsed_ms, 600u);  // both attempts: six pictures of 100 ms

  // opening (VT), pictures 1 and 3, notice, opening (software), pictures 1 and 3.
  ASSERT_EQ(h.reports.size(), 7u);
  EXPECT_TRUE(h.reports[0].video_toolbox);
  EXPECT_EQ(h.reports[1].frames, 1u);
  EXPECT_EQ(h.reports[2].frames, 3u);
  // The notice comes between the two attempts; it already shows the software decoder and starts
  // the counts at zero.
  const auto& notice = h.reports[3];
  EXPECT_TRUE(notice.retrying);
  EXPECT_EQ(notice.decoder, Decoder::Corvex);
  EXPECT_FALSE(notice.video_toolbox);
  EXPECT_EQ(notice.frames, 0u);
  EXPECT_EQ(notice.scanned_seconds, 0.0);
  EXPECT_EQ(notice.duration_seconds, 10.0);
  EXPECT_FALSE(notice.optimizing);
  EXPECT_FALSE(notice.audio_track.has_value());
  EXPECT_EQ(notice.audio_track_count, 2u);
  EXPECT_FALSE(h.reports[4].retrying);
  EXPECT_FALSE(h.reports[4].video_toolbox);
  EXPECT_EQ(h.reports[4].frames, 0u);
  EXPECT_EQ(h.reports[5].frames, 1u);
  EXPECT_FALSE(h.reports[6].retrying);
}

// Each case scans with BuiltIn. A failure seen after cancellation gives no report and no retry,
// and a failure on a route without VideoToolbox is returned as it is. A VideoToolbox attempt that
// fails or decodes no pictures is retried once in software, with a notice. If the retry fails too,
// its own error is returned, and a cancel during the retry gives no report.
TEST(ScanPipeline, RetryOutcomes) {
  const auto vt_error = qc_engine::fail("This color format requires the built-in software decoder.");
  struct Case {
    const char* name;
    std::optional<std::string> fourcc;
    std::vector<Status> results;
    std::vector<bool> cancel_in_route;
    bool no_pictures_first;
    std::vector<bool> expected_calls;  // VT flag per interframe call
    std::string error;                 // empty: a report; "-": cancelled
    bool notice;
  };
  const Case cases[] = {
      {"cancelled failure: no retry", "avc1", {vt_error}, {true}, false, {true}, "-", false},
      {"second failure is returned",
       "avc1",
       {vt_error, qc_engine::fail("second")},
       {},
       false,
       {true, false},
       "second",
       true},
      {"cancelled during the retry", "avc1", {vt_error}, {false, true}, false, {true, false}, "-", true},
      {"failure without VideoToolbox: no retry",
       "hvc1",
       {vt_error},
       {},
       false,
       {false},
       "This color format requires the built-in software decoder.",
       false},
      {"no pictures with VideoToolbox retries", "avc1", {}, {}, true, {true, false}, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.route_results = c.results;
    h.cancel_in_route = c.cancel_in_route;
    qs::ScanRoutes routes = h.routes();
    if (c.no_pictures_first) {
      auto inner = routes.interframe_scan;
      // VideoToolbox attempts record the call and succeed without delivering a picture; software
      // attempts go to the harness route.
      routes.interframe_scan = [&h, inner](const std::string& p, size_t t, bool vt, uint32_t w, uint32_t hh,
                                           const qs::CancelFlag& cf, const qs::PictureSink& sink) {
        if (!vt) return inner(p, t, vt, w, hh, cf, sink);
        h.video_toolbox_calls.push_back(vt);
        h.calls.push_back(Route::Interframe);
        return qc_engine::success();
      };
    }
    const auto outcome = qs::scan_with_method(
        "m.mov", make_inspection(c.fourcc, false, true), ScanMethod::BuiltIn, h.cancel,
        [&](const ScanProgress& p) { h.reports.push_back(p); }, routes);
    EXPECT_EQ(h.video_toolbox_calls, c.expected_calls);
    if (c.error.empty()) {
      ASSERT_TRUE(outcome.ok()) << outcome.error();
      EXPECT_TRUE(outcome.value().has_value());
    } else if (c.error == "-") {
      ASSERT_TRUE(outcome.ok()) << outcome.error();
      EXPECT_FALSE(outcome.value().has_value());
    } else {
      ASSERT_FALSE(outcome.ok());
      EXPECT_EQ(outcome.error(), c.error);
    }
    const bool noticed = std::any_of(h.reports.begin(), h.reports.end(), [](auto& r) { return r.retrying; });
    EXPECT_EQ(noticed, c.notice);
  }
}

// A picture is reported first, then again only when at least 200 ms of clock time have passed
// since the last report. At 100 ms steps that is pictures 1, 3 and 5, at 70 ms it is 1, 4 and 7
// (210 ms apart), and at 200 ms it is every picture. No report follows the last picture, and a
// clock that runs backwards allows no report after the first.
TEST(ScanPipeline, PictureProgressPacing) {
  struct Case {
    const char* name;
    size_t pictures;
    std::chrono::microseconds step;
    std::vector<uint64_t> reported_frames;
  };
  const Case cases[] = {
      {"1000 pictures in 150 ms", 1000, 150us, {1}}, {"every 100 ms", 6, 100ms, {1, 3, 5}},
      {"every 70 ms", 7, 70ms, {1, 4, 7}},           {"exactly 200 ms apart", 3, 200ms, {1, 2, 3}},
      {"clock going backwards", 5, -300ms, {1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.step = c.step;
    h.pictures.clear();
    for (size_t i = 0; i < c.pictures; ++i) h.pictures.push_back(gray(0.04 * i));
    const auto outcome =
        h.run(make_inspection("avc1", false, true, std::nullopt, 1920, 1080, 3), ScanMethod::Automatic);
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    // The extra report is the opening one, sent before any picture.
    ASSERT_EQ(h.reports.size(), c.reported_frames.size() + 1);
    EXPECT_EQ(h.reports[0].frames, 0u);
    EXPECT_FALSE(h.reports[0].duration_seconds.has_value());
    for (size_t i = 0; i < c.reported_frames.size(); ++i) {
      const auto& r = h.reports[i + 1];
      EXPECT_EQ(r.frames, c.reported_frames[i]);
      // scanned_seconds is the time of the reported picture, so picture n gives 0.04 × (n - 1).
      EXPECT_DOUBLE_EQ(r.scanned_seconds, 0.04 * (c.reported_frames[i] - 1));
      EXPECT_FALSE(r.duration_seconds.has_value());
      EXPECT_FALSE(r.audio_track.has_value());
      EXPECT_EQ(r.audio_track_count, 3u);
    }
  }
}

TEST(ScanPipeline, MergesPictureAndAudioFindingsInTimeOrder) {
  Harness h;
  // A black run from 0.48 s (pictures 13 and 14 of 25 fps).
  h.pictures.clear();
  // Indices 12 and 13 are 1-based frames 13 and 14, starting at 12 × 0.04 = 0.48 s.
  for (int i = 0; i < 20; ++i) h.pictures.push_back(gray(0.04 * i, i == 12 || i == 13 ? 0 : 128));
  auto audio = [](double start, uint32_t track) {
    qs::audio::Finding f;
    f.start_seconds = start;
    f.end_seconds = start + 0.1;
    f.track_number = track;
    return f;
  };
  // Audio findings arrive out of order, at 0.6, 0.48 and 0.1, and must come back sorted with the
  // picture finding among them.
  h.audio_outcome.findings = {audio(0.6, 4), audio(0.48, 5), audio(0.1, 4)};
  h.audio_outcome.report.checked_tracks = {4, 5};
  const auto outcome = h.run(make_inspection("avc1", false, true, 10.0, 1920, 1080, 2), ScanMethod::Automatic);
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  const auto& report = *outcome.value();
  ASSERT_EQ(report.findings.size(), 4u);
  EXPECT_EQ(std::get<qs::audio::Finding>(report.findings[0]).start_seconds, 0.1);
  const auto& black = std::get<qs::picture::Finding>(report.findings[1]);
  EXPECT_DOUBLE_EQ(black.start_seconds, 0.48);
  EXPECT_EQ(black.first_frame, 13u);
  EXPECT_EQ(black.frame_count, 2u);
  EXPECT_EQ(std::get<qs::audio::Finding>(report.findings[2]).track_number, 5u);  // same start: picture first
  EXPECT_EQ(std::get<qs::audio::Finding>(report.findings[3]).start_seconds, 0.6);
  EXPECT_EQ(report.audio.checked_tracks, (std::vector<uint32_t>{4, 5}));
  EXPECT_EQ(report.frames, 20u);
  EXPECT_EQ(report.duration_seconds, 10.0);
  // The audio pass got the picture phase's results and the FFmpeg found for it.
  ASSERT_TRUE(h.audio_context);
  // The audio context carries the frame count, duration and decoder from the picture phase.
  EXPECT_EQ(h.audio_context->frames, 20u);
  EXPECT_EQ(h.audio_context->duration_seconds, 10.0);
  EXPECT_EQ(h.audio_context->decoder, Decoder::Ffmpeg);
  EXPECT_EQ(*h.audio_ffmpeg, std::optional<std::string>("/usr/bin/ffmpeg"));
  EXPECT_EQ(h.audio_used_ffmpeg, true);
  EXPECT_EQ(h.ffmpeg_lookups, 2);  // route choice, then the audio pass
}

// Expected order is -NaN, -inf, -1, -0, +0, 2.0 (the picture first, then the audio), +inf and
// finally +NaN. That is the IEEE total order, so signed zeros and NaNs get fixed places.
TEST(ScanPipeline, SortUsesTheTotalOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  auto picture = [](double start) {
    qs::picture::Finding f;
    f.start_seconds = start;
    return qs::Finding(f);
  };
  auto audio = [](double start) {
    qs::audio::Finding f;
    f.start_seconds = start;
    return qs::Finding(f);
  };
  std::vector<qs::Finding> findings = {picture(2.0), picture(nan), audio(0.0), picture(-0.0), audio(-nan),
                                       audio(-inf),  picture(inf), audio(2.0), picture(-1.0)};
  qs::sort_findings(findings);
  auto start = [](const qs::Finding& f) { return std::visit([](auto& x) { return x.start_seconds; }, f); };
  ASSERT_EQ(findings.size(), 9u);
  EXPECT_TRUE(std::isnan(start(findings[0])) && std::signbit(start(findings[0])));
  EXPECT_EQ(start(findings[1]), -inf);
  EXPECT_EQ(start(findings[2]), -1.0);
  EXPECT_TRUE(start(findings[3]) == 0.0 && std::signbit(start(findings[3])));
  EXPECT_TRUE(start(findings[4]) == 0.0 && !std::signbit(start(findings[4])));
  EXPECT_TRUE(std::holds_alternative<qs::picture::Finding>(findings[5]));  // 2.0, merged first
  EXPECT_TRUE(std::holds_alternative<qs::audio::Finding>(findings[6]));
  EXPECT_EQ(start(findings[7]), inf);
  EXPECT_TRUE(std::isnan(start(findings[8])) && !std::signbit(start(findings[8])));
}

// Without audio tracks BuiltIn never asks for FFmpeg, yet the audio pass still runs with no
// executable and reports nothing.
TEST(ScanPipeline, WithoutAudioTracksFfmpegIsNotLookedUpForAudio) {
  Harness h;
  const auto outcome = h.run(make_inspection("apch", true, true), ScanMethod::BuiltIn);
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(h.ffmpeg_lookups, 0);
  ASSERT_TRUE(h.audio_ffmpeg.has_value());
  EXPECT_FALSE(h.audio_ffmpeg->has_value());
  EXPECT_EQ(h.audio_used_ffmpeg, false);
  const auto& audio = outcome.value()->audio;
  EXPECT_TRUE(audio.checked_tracks.empty() && audio.ffmpeg_tracks.empty() && audio.veldra_tracks.empty() &&
              audio.skipped_tracks.empty() && audio.measurements.empty());
}

// Every case returns success with no report. Cancelling before the start sends no progress at all.
// In the other two cases the opening report and the first picture's report are sent. A route error
// raised after cancellation is not returned as an error.
TEST(ScanPipeline, CancellationGivesNothing) {
  struct Case {
    const char* name;
    std::function<void(Harness&)> setup;
    size_t reports;  // progress reports sent before it stopped
  };
  const Case cases[] = {
      {"before the start", [](Harness& h) { h.cancel.store(true); }, 0},
      {"during the route, which then fails",
       [](Harness& h) {
         h.cancel_in_route = {true};
         h.route_results = {qc_engine::fail("Reading FFmpeg output: Broken pipe")};
       },
       2},
      {"during the audio pass", [](Harness& h) { h.cancel_in_audio = true; }, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    c.setup(h);
    const auto outcome = h.run(make_inspection("avc1", false, true, 10.0, 1920, 1080, 1), ScanMethod::Automatic);
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    EXPECT_FALSE(outcome.value().has_value());
    EXPECT_EQ(h.reports.size(), c.reports);
  }
}
