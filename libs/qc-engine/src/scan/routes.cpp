#include <thread>

#include "qc_engine/scan/ffmpeg.hpp"
#include "qc_engine/scan/interframe.hpp"
#include "qc_engine/scan/pipeline.hpp"
#include "prores/scan.hpp"

namespace qc_engine::scan {

ScanRoutes ScanRoutes::standard() {
  ScanRoutes routes;
  routes.ffmpeg_executable = [] { return ffmpeg::executable(); };
  routes.ffmpeg_scan = ffmpeg::scan;
  routes.prores_scan = [](const std::string& path, size_t track_index, uint32_t grid_width, uint32_t grid_height,
                          uint32_t batch_width, const CancelFlag& cancel, const PictureSink& sink) {
    return prores::scan(path, track_index, grid_width, grid_height, batch_width, cancel, sink);
  };
  routes.interframe_scan = [](const std::string& path, size_t track_index, bool video_toolbox, uint32_t grid_width,
                              uint32_t grid_height, const CancelFlag& cancel, const PictureSink& sink) {
    return interframe::scan(path, track_index, video_toolbox, grid_width, grid_height, cancel, sink);
  };
  // The audio pass joins here once it exists.
  routes.audio_scan = [](const std::string&, const prores::Inspection& inspection, const std::optional<std::string>&,
                         bool, const CancelFlag&, const AudioProgressContext&) {
    AudioPassOutcome outcome;
    for (const auto& track : inspection.audio) {
      outcome.report.skipped_tracks.push_back({track.track_number, audio::SkippedTrack::Reason::RequiresFfmpeg, {}});
    }
    return outcome;
  };
  routes.now = [] { return Clock::now(); };
  routes.available_parallelism = [] { return std::thread::hardware_concurrency(); };
  return routes;
}

}  // namespace qc_engine::scan
