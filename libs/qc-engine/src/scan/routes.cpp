/*
 * Assembles the default ScanRoutes value, whose fields are callables bound to the real scanners:
 * the ffmpeg lookup and scan, the ProRes picture scan, the interframe scan, the audio pass, the
 * clock and the hardware thread count. Each lambda forwards its arguments unchanged, so a holder
 * of ScanRoutes reaches every scanner through these fields, and any field can be assigned a
 * different callable.
 */
#include <thread>

#include "prores/scan.hpp"
#include "qc_engine/scan/audio_pass.hpp"
#include "qc_engine/scan/ffmpeg.hpp"
#include "qc_engine/scan/interframe.hpp"
#include "qc_engine/scan/pipeline.hpp"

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
  routes.audio_scan = [](const std::string& path, const prores::Inspection& inspection,
                         const std::optional<std::string>& ffmpeg, bool used_ffmpeg, const CancelFlag& cancel,
                         const AudioProgressContext& context) {
    return audio::scan(path, inspection, ffmpeg, used_ffmpeg, cancel, context);
  };
  routes.now = [] { return Clock::now(); };
  // hardware_concurrency returns 0 when the count cannot be determined, so callers of this route
  // can see 0.
  routes.available_parallelism = [] { return std::thread::hardware_concurrency(); };
  return routes;
}

}  // namespace qc_engine::scan
