// Pictures per second through the picture detector on a 1920 × 1080 grid (240 × 135 cells).
// Each push includes copying the picture in, as a route hands over a fresh one.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "qc_engine/scan/picture_detector.hpp"

using namespace qc_engine::scan::picture;

namespace {

constexpr uint32_t kWidth = 240;
constexpr uint32_t kHeight = 135;

Picture textured(uint8_t base, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> noise(0, 3);
  Picture picture;
  const size_t cells = size_t{kWidth} * kHeight;
  picture.pixels.resize(3 * cells);
  for (size_t i = 0; i < cells; ++i) {
    picture.pixels[i] = static_cast<uint8_t>(base + (i % kWidth) / 4 + noise(random));
    picture.pixels[cells + i] = static_cast<uint8_t>(120 + noise(random));
    picture.pixels[2 * cells + i] = static_cast<uint8_t>(130 + noise(random));
  }
  return picture;
}

void push_all(benchmark::State& state, const std::vector<Picture>& cycle) {
  Detector detector = Detector::make(24.0, std::nullopt);
  uint64_t n = 0;
  for (auto _ : state) {
    Picture picture = cycle[n % cycle.size()];
    picture.time = static_cast<double>(n) / 24.0;
    ++n;
    if (!detector.push(std::move(picture)).ok()) state.SkipWithError("push failed");
  }
  auto outcome = std::move(detector).finish();
  benchmark::DoNotOptimize(outcome);
  state.SetItemsProcessed(static_cast<int64_t>(n));
}

// Steady footage: neighbours agree, no picture stands out (two difference passes each).
void BM_PushTypical(benchmark::State& state) { push_all(state, {textured(40, 1), textured(41, 2), textured(40, 3)}); }

// Flicker between two pictures: every picture is a possible glitch (all three passes).
void BM_PushWorstCase(benchmark::State& state) { push_all(state, {textured(40, 1), textured(160, 2)}); }

// Black footage: the dark-cell count alone.
void BM_PushBlack(benchmark::State& state) {
  Picture black = textured(0, 4);
  std::fill(black.pixels.begin(), black.pixels.begin() + kWidth * kHeight, 0);
  push_all(state, {black});
}

}  // namespace

BENCHMARK(BM_PushTypical);
BENCHMARK(BM_PushWorstCase);
BENCHMARK(BM_PushBlack);
BENCHMARK_MAIN();
