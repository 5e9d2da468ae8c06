// Reads and measures one audio track of a movie with one reader and prints how long it took.
//   builtin_audio_bench MOVIE TRACK_INDEX builtin|veldra|ffmpeg [unmetered]
// "unmetered" leaves the loudness meter without a state, timing the reading and the
// dropout search alone.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qc_engine/prores/audio_reader.hpp"
#include "qc_engine/scan/audio_detector.hpp"
#include "qc_engine/scan/ffmpeg.hpp"
#include "qc_engine/scan/ffmpeg_audio.hpp"

using namespace qc_engine::scan::audio;

int main(int argc, char** argv) {
  if (argc != 4 && !(argc == 5 && std::strcmp(argv[4], "unmetered") == 0)) {
    std::fprintf(stderr, "usage: %s MOVIE TRACK_INDEX builtin|veldra|ffmpeg [unmetered]\n", argv[0]);
    return 2;
  }
  const std::string movie = argv[1];
  const auto track = size_t(std::atol(argv[2]));
  const std::string how = argv[3];
  std::atomic<bool> cancel{false};
  const loudness::BackendFactory no_meter = [](unsigned, uint32_t, loudness::Mode) { return nullptr; };
  Detector detector(std::nullopt, cancel,
                    argc == 5 ? no_meter : loudness::BackendFactory(loudness::make_spread_ebur128));
  const auto started = std::chrono::steady_clock::now();
  qc_engine::Status status = qc_engine::success();
  if (how == "ffmpeg") {
    const auto ffmpeg = qc_engine::scan::ffmpeg::executable();
    if (!ffmpeg) {
      std::fprintf(stderr, "no ffmpeg\n");
      return 1;
    }
    status = qc_engine::scan::ffmpeg::scan_audio(*ffmpeg, movie, 0, cancel, detector, [](double) {});
  } else {
    status = qc_engine::prores::audio::scan(movie, track, how == "veldra", cancel, detector, [](double) {});
  }
  if (!status.ok()) {
    std::fprintf(stderr, "%s\n", status.error().c_str());
    return 1;
  }
  auto result = std::move(detector).finish(1);
  if (!result.ok()) {
    std::fprintf(stderr, "%s\n", result.error().c_str());
    return 1;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("%.3f %.2f %zu\n", seconds, result->measurement.integrated_loudness.lufs, result->findings.size());
  return 0;
}
