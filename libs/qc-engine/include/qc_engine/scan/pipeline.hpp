#pragma once
// The whole-movie scan: route choice, pictures into the picture detector, then the audio pass.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "qc_engine/prores/records.hpp"
#include "qc_engine/result.hpp"
#include "qc_engine/scan/picture.hpp"
#include "qc_engine/scan/records.hpp"

namespace qc_engine::scan {

using CancelFlag = std::atomic<bool>;
using ProgressCallback = std::function<void(const ScanProgress&)>;

// What the audio pass needs to send its own progress reports.
struct AudioProgressContext {
  const ProgressCallback* progress = nullptr;
  Decoder decoder = Decoder::Ffmpeg;
  bool video_toolbox = false;
  uint64_t frames = 0;          // all pictures of the scan
  double duration_seconds = 0;  // the scan duration the picture detector returned
};

struct AudioPassOutcome {
  audio::AudioReport report;
  std::vector<audio::Finding> findings;
};

// The video routes, the audio pass and the platform facts one scan uses. standard() gives the
// engine's own; tests replace any of them.
struct ScanRoutes {
  using Clock = std::chrono::steady_clock;

  std::function<std::optional<std::string>()> ffmpeg_executable;
  std::function<Status(const std::string& path, size_t track_index, uint32_t grid_width, uint32_t grid_height,
                       const CancelFlag& cancel, const PictureSink& sink)>
      ffmpeg_scan;
  std::function<Status(const std::string& path, size_t track_index, uint32_t grid_width, uint32_t grid_height,
                       uint32_t batch_width, const CancelFlag& cancel, const PictureSink& sink)>
      prores_scan;
  std::function<Status(const std::string& path, size_t track_index, bool video_toolbox, uint32_t grid_width,
                       uint32_t grid_height, const CancelFlag& cancel, const PictureSink& sink)>
      interframe_scan;
  // Never fails: tracks it cannot read become skipped tracks.
  std::function<AudioPassOutcome(const std::string& path, const prores::Inspection& inspection,
                                 const std::optional<std::string>& ffmpeg, bool used_ffmpeg, const CancelFlag& cancel,
                                 const AudioProgressContext& context)>
      audio_scan;
  std::function<Clock::time_point()> now;
  std::function<unsigned()> available_parallelism;  // 0 when the platform cannot tell

  static ScanRoutes standard();
};

// A report; nothing when the scan was cancelled; or one error text.
using ScanOutcome = Result<std::optional<ScanReport>>;

ScanOutcome scan_with_method(const std::string& path, const prores::Inspection& inspection, ScanMethod method,
                             const CancelFlag& cancel, const ProgressCallback& progress);
ScanOutcome scan_with_method(const std::string& path, const prores::Inspection& inspection, ScanMethod method,
                             const CancelFlag& cancel, const ProgressCallback& progress, const ScanRoutes& routes);

// One attempt with fixed route flags.
ScanOutcome scan_inner(const std::string& path, const prores::Inspection& inspection, bool use_ffmpeg, bool automatic,
                       bool video_toolbox, const CancelFlag& cancel, const ProgressCallback& progress,
                       const ScanRoutes& routes);

// Orders findings by start time, comparing by the IEEE 754 total order; equal starts keep their
// order, so picture findings merged first stay first.
void sort_findings(std::vector<Finding>& findings);

}  // namespace qc_engine::scan
