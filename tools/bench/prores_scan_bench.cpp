// One built-in ProRes scan of a movie, timed: `prores_scan_bench MOVIE [BATCH_WIDTH]`.
// Prints the frame count and the wall-clock seconds; the batch width defaults to the
// processors available, at most 4, as an automatic scan of a long movie would use.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "prores/scan.hpp"
#include "qc_engine/prores/inspection.hpp"
#include "qc_engine/scan/picture.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s MOVIE [BATCH_WIDTH]\n", argv[0]);
    return 2;
  }
  const unsigned processors = std::thread::hardware_concurrency();
  size_t width = processors == 0 ? 1 : (processors < 4 ? processors : 4);
  if (argc > 2) width = std::strtoul(argv[2], nullptr, 10);

  const auto start = std::chrono::steady_clock::now();
  auto inspection = qc_engine::prores::open(argv[1]);
  if (!inspection || !inspection->video || !inspection->video->width || !inspection->video->height) {
    std::fprintf(stderr, "cannot inspect %s\n", argv[1]);
    return 1;
  }
  auto grid = qc_engine::scan::picture::Grid::make(*inspection->video->width, *inspection->video->height);
  if (!grid) return 1;
  std::atomic<bool> cancel{false};
  uint64_t frames = 0;
  const qc_engine::scan::PictureSink sink = [&](qc_engine::scan::picture::Picture) {
    ++frames;
    return qc_engine::success();
  };
  const auto status =
      qc_engine::prores::scan(argv[1], inspection->video->track_index, grid->width, grid->height, width, cancel, sink);
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  if (!status) {
    std::fprintf(stderr, "%s\n", status.error().c_str());
    return 1;
  }
  std::printf("%llu %.3f\n", static_cast<unsigned long long>(frames), elapsed.count());
  return 0;
}
