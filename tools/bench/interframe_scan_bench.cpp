// Whole-track in-process scans of the movies named on the command line, one run each.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "qc_engine/scan/interframe.hpp"

namespace {

using namespace qc_engine;

void scan_movie(benchmark::State& state, const std::string& path, uint32_t grid_width, uint32_t grid_height) {
  std::atomic<bool> cancel{false};
  uint64_t pictures = 0;
  for (auto _ : state) {
    const auto status =
        scan::interframe::scan(path, 0, false, grid_width, grid_height, cancel, [&](scan::picture::Picture) {
          ++pictures;
          return success();
        });
    if (!status) state.SkipWithError(status.error().c_str());
  }
  state.SetItemsProcessed(static_cast<int64_t>(pictures));
}

}  // namespace

// Arguments after the benchmark flags: MOVIE [MOVIE…], each a 1920 × 1080 movie whose first
// track is its video track.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    const std::string path = argv[i];
    benchmark::RegisterBenchmark(path.c_str(), scan_movie, path, 240u, 135u)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
