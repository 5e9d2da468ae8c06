#include <thread>

#include "qc_engine/scan/audio_pass.hpp"
#include "qc_engine/scan/ffmpeg.hpp"
#include "qc_engine/scan/pipeline.hpp"

namespace qc_engine::scan {

ScanRoutes ScanRoutes::standard() {
  ScanRoutes routes;
  routes.ffmpeg_executable = [] { return ffmpeg::executable(); };
  routes.ffmpeg_scan = ffmpeg::scan;
  // The in-process routes join here once they exist.
  routes.prores_scan = [](const std::string&, size_t, uint32_t, uint32_t, uint32_t, const CancelFlag&,
                          const PictureSink&) -> Status { return fail("This video requires FFmpeg scanning."); };
  routes.interframe_scan = [](const std::string&, size_t, bool, uint32_t, uint32_t, const CancelFlag&,
                              const PictureSink&) -> Status { return fail("This video requires FFmpeg scanning."); };
  routes.audio_scan = [](const std::string& path, const prores::Inspection& inspection,
                         const std::optional<std::string>& ffmpeg, bool used_ffmpeg, const CancelFlag& cancel,
                         const AudioProgressContext& context) {
    return audio::scan(path, inspection, ffmpeg, used_ffmpeg, cancel, context);
  };
  routes.now = [] { return Clock::now(); };
  routes.available_parallelism = [] { return std::thread::hardware_concurrency(); };
  return routes;
}

}  // namespace qc_engine::scan
