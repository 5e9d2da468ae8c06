/*
 * Runs a whole scan. scan_with_method settles on FFmpeg or the built-in decoder and decides
 * whether video_toolbox is set. scan_inner sends the video track down one of the three ScanRoutes
 * routes, with a PictureSinkState feeding each picture to the Detector and reporting progress. It
 * then runs the audio pass and merges and sorts every finding into one ScanReport. A cancel seen
 * after a stage yields an outcome with no report instead of a failure, and a failed scan with
 * video_toolbox set is tried once more without it.
 */
#include "qc_engine/scan/pipeline.hpp"

#include <algorithm>
#include <bit>

#include "mov/codec_codes.hpp"
#include "qc_engine/scan/picture_detector.hpp"

namespace qc_engine::scan {

namespace {

using Clock = ScanRoutes::Clock;

constexpr auto PICTURE_PROGRESS_INTERVAL = std::chrono::milliseconds(200);
// 4096 × 2160 = 8,847,360 pixels, the largest frame that gets a batch wider than 1.
constexpr uint64_t PARALLEL_MAX_PIXELS = uint64_t{4096} * 2160;
constexpr double PARALLEL_MIN_SECONDS = 30.0;
constexpr unsigned MAX_BATCH_WIDTH = 4;

// An outcome that holds no report marks a cancelled scan, as distinct from a failure.
ScanOutcome cancelled() { return ScanOutcome(std::optional<ScanReport>()); }

uint64_t whole_ms_since(Clock::time_point start, Clock::time_point now) {
  if (now <= start) return 0;  // a clock that went backwards counts as no time
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
}

Decoder decoder_for(bool use_ffmpeg) { return use_ffmpeg ? Decoder::Ffmpeg : Decoder::Corvex; }

// The callback every video route hands its pictures to: detector first, then progress at most
// every 200 ms. It owns nothing.
class PictureSinkState {
 public:
  PictureSinkState(picture::Detector& detector, const ProgressCallback& progress, const ScanRoutes& routes,
                   Decoder decoder, bool video_toolbox, std::optional<double> movie_duration, uint32_t audio_tracks)
      : detector_(detector),
        progress_(progress),
        routes_(routes),
        decoder_(decoder),
        video_toolbox_(video_toolbox),
        movie_duration_(movie_duration),
        audio_tracks_(audio_tracks) {}

  Status operator()(picture::Picture picture) {
    if (Status pushed = detector_.push(std::move(picture)); !pushed) return pushed;
    const Clock::time_point now = routes_.now();
    // Progress is due on the first picture, then once 200 ms have passed; a clock that stands
    // still or goes back is never due.
    const bool due = !last_report_ || (now > *last_report_ && now - *last_report_ >= PICTURE_PROGRESS_INTERVAL);
    if (!due) return success();
    ScanProgress report;
    report.decoder = decoder_;
    report.video_toolbox = video_toolbox_;
    report.frames = detector_.frames();
    report.scanned_seconds = detector_.scanned_seconds();
    report.duration_seconds = movie_duration_;
    report.audio_track_count = audio_tracks_;
    progress_(report);
    last_report_ = now;
    return success();
  }

 private:
  picture::Detector& detector_;
  const ProgressCallback& progress_;
  const ScanRoutes& routes_;
  Decoder decoder_;
  bool video_toolbox_;
  std::optional<double> movie_duration_;
  uint32_t audio_tracks_;
  std::optional<Clock::time_point> last_report_;
};

uint32_t batch_width(const prores::Inspection& inspection, bool use_ffmpeg, bool automatic, const ScanRoutes& routes) {
  const auto& video = *inspection.video;
  // Batching applies only to an automatic built-in scan of a corvex track with a known duration.
  if (!automatic || use_ffmpeg || !video.corvex || !inspection.duration_seconds) return 1;
  const uint64_t pixels = uint64_t{*video.width} * uint64_t{*video.height};
  // A 3840 × 2160 frame (8,294,400 pixels) passes; a duration under 30 s, or NaN, which fails the
  // negated test, gives 1.
  if (pixels > PARALLEL_MAX_PIXELS || !(*inspection.duration_seconds >= PARALLEL_MIN_SECONDS)) return 1;
  const unsigned available = routes.available_parallelism();
  if (available == 0) return 1;
  // Eight reported threads give 4, and two give 2.
  return std::min(available, MAX_BATCH_WIDTH);
}

// Negative numbers flip their magnitude bits, so integer order becomes the IEEE total order.
int64_t total_order_key(double value) {
  const auto bits = std::bit_cast<int64_t>(value);
  // Example: for −1.0 and −2.0 the XOR keeps the sign bit and flips the rest, so −2.0 gets the
  // smaller key; NaNs with the sign bit clear sort after +∞.
  return bits < 0 ? bits ^ INT64_MAX : bits;
}

double start_of(const Finding& finding) {
  return std::visit([](const auto& f) { return f.start_seconds; }, finding);
}

}  // namespace

void sort_findings(std::vector<Finding>& findings) {
  // The sort is stable, so findings with equal starts keep their order, pictures before audio, as
  // scan_inner appends them.
  std::stable_sort(findings.begin(), findings.end(), [](const Finding& a, const Finding& b) {
    return total_order_key(start_of(a)) < total_order_key(start_of(b));
  });
}

ScanOutcome scan_inner(const std::string& path, const prores::Inspection& inspection, bool use_ffmpeg, bool automatic,
                       bool video_toolbox, const CancelFlag& cancel, const ProgressCallback& progress,
                       const ScanRoutes& routes) {
  // This check comes before any work, so a cancelled scan does not even report opening.
  if (cancel.load()) return cancelled();
  if (!inspection.video) return fail("No video track found.");
  const auto& video = *inspection.video;
  if (!video.width) return fail("The video width is missing.");
  if (!video.height) return fail("The video height is missing.");
  auto grid = picture::Grid::make(*video.width, *video.height);
  if (!grid) return grid.failure();

  const Clock::time_point started = routes.now();
  const uint32_t batch = batch_width(inspection, use_ffmpeg, automatic, routes);
  const Decoder decoder = decoder_for(use_ffmpeg);
  const auto audio_tracks = static_cast<uint32_t>(inspection.audio.size());

  ScanProgress opening;
  opening.decoder = decoder;
  opening.video_toolbox = video_toolbox;
  opening.duration_seconds = inspection.duration_seconds;
  // optimizing tells the page whether batching is on.
  opening.optimizing = batch > 1;
  opening.audio_track_count = audio_tracks;
  progress(opening);

  picture::Detector detector = picture::Detector::make(video.average_fps, inspection.duration_seconds);
  PictureSinkState sink_state(detector, progress, routes, decoder, video_toolbox, inspection.duration_seconds,
                              audio_tracks);
  // The sink is a reference, so the route calls this sink_state and its detector rather than a
  // copy.
  const PictureSink sink = std::ref(sink_state);

  // FFmpeg is used when asked for; otherwise corvex tracks take the batched built-in route and the
  // rest take the interframe route.
  Status routed = success();
  if (use_ffmpeg) {
    routed = routes.ffmpeg_scan(path, video.track_index, grid->width, grid->height, cancel, sink);
  } else if (video.corvex) {
    routed = routes.prores_scan(path, video.track_index, grid->width, grid->height, batch, cancel, sink);
  } else {
    routed = routes.interframe_scan(path, video.track_index, video_toolbox, grid->width, grid->height, cancel, sink);
  }
  if (cancel.load()) return cancelled();  // an error the cancel caused is not reported
  if (!routed) return routed.failure();

  // The detector judges its last picture only here, after the route has delivered all of them.
  auto finished = std::move(detector).finish();
  if (!finished) return finished.failure();
  picture::DetectorOutcome pictures = std::move(finished).value();

  std::optional<std::string> ffmpeg;
  // The FFmpeg path is looked up only when there are audio tracks.
  if (!inspection.audio.empty()) ffmpeg = routes.ffmpeg_executable();
  const AudioProgressContext context{&progress, decoder, video_toolbox, pictures.frames, pictures.duration_seconds};
  AudioPassOutcome audio = routes.audio_scan(path, inspection, ffmpeg, use_ffmpeg, cancel, context);
  if (cancel.load()) return cancelled();

  ScanReport report;
  report.decoder = decoder;
  report.video_toolbox = video_toolbox;
  report.frames = pictures.frames;
  report.duration_seconds = pictures.duration_seconds;
  report.findings.reserve(pictures.findings.size() + audio.findings.size());
  for (auto& finding : pictures.findings) report.findings.emplace_back(std::move(finding));
  for (auto& finding : audio.findings) report.findings.emplace_back(std::move(finding));
  sort_findings(report.findings);
  report.audio = std::move(audio.report);
  // The elapsed time covers both the video pass and the audio pass.
  report.elapsed_ms = whole_ms_since(started, routes.now());
  return ScanOutcome(std::optional<ScanReport>(std::move(report)));
}

ScanOutcome scan_with_method(const std::string& path, const prores::Inspection& inspection, ScanMethod method,
                             const CancelFlag& cancel, const ProgressCallback& progress, const ScanRoutes& routes) {
  if (!inspection.video) return fail("No video track found.");
  const auto& video = *inspection.video;

  bool use_ffmpeg = true;
  switch (method) {
    case ScanMethod::Automatic:
      // FFmpeg is only asked about when the track could do without it.
      use_ffmpeg = !(video.built_in_scan && !routes.ffmpeg_executable());
      break;
    case ScanMethod::BuiltIn: use_ffmpeg = false; break;
    case ScanMethod::Compatibility: use_ffmpeg = true; break;
  }
  const Clock::time_point started = routes.now();
  const mov::CodecCode* codec = video.fourcc ? mov::find_codec(*video.fourcc) : nullptr;
  // video_toolbox is only ever set on the built-in route, for a code in the H.264 family.
  const bool video_toolbox = !use_ffmpeg && codec && codec->family == mov::CodecFamily::H264;
  const bool automatic = method == ScanMethod::Automatic;

  ScanOutcome first = scan_inner(path, inspection, use_ffmpeg, automatic, video_toolbox, cancel, progress, routes);
  // A retry happens only when the first run had video_toolbox set, did not succeed, and was not
  // cancelled.
  if (!video_toolbox || first.ok() || cancel.load()) return first;

  ScanProgress notice;
  notice.decoder = Decoder::Corvex;
  notice.video_toolbox = false;
  notice.duration_seconds = inspection.duration_seconds;
  notice.retrying = true;
  notice.audio_track_count = static_cast<uint32_t>(inspection.audio.size());
  progress(notice);

  ScanOutcome second = scan_inner(path, inspection, use_ffmpeg, automatic, false, cancel, progress, routes);
  // elapsed_ms is measured from the first attempt's start, so it covers both runs.
  if (second.ok() && second.value()) second.value()->elapsed_ms = whole_ms_since(started, routes.now());
  return second;
}

ScanOutcome scan_with_method(const std::string& path, const prores::Inspection& inspection, ScanMethod method,
                             const CancelFlag& cancel, const ProgressCallback& progress) {
  return scan_with_method(path, inspection, method, cancel, progress, ScanRoutes::standard());
}

}  // namespace qc_engine::scan
