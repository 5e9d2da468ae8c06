// Packets of any shape, timing and sample format pushed through the audio detector.
// Input: repeated [pts i16][rate choice u8][layout u8][width u8][format u8][length u8][bytes].
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "qc_engine/scan/audio_detector.hpp"

using namespace qc_engine::scan::audio;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static constexpr uint32_t kRates[] = {0, 8000, 22050, 44100, 48000, 96000, 1, 4000000};
  static constexpr uint16_t kCodes[] = {AudioLayout::kMono,     AudioLayout::kStereo,      AudioLayout::k5_1,
                                        AudioLayout::kQuad,     AudioLayout::k7_1,         AudioLayout::kSevenOneSides,
                                        AudioLayout::kDiscrete, AudioLayout::kUndetermined};
  std::atomic<bool> cancel{false};
  // A movie of two seconds bounds the silence a far-off pts can ask for. The one-state meter
  // keeps inputs fast; the threaded one is tested to report exactly what it reports.
  Detector detector(2.0, cancel, loudness::make_ebur128);
  while (size >= 7) {
    int16_t pts;
    std::memcpy(&pts, data, 2);
    const uint32_t rate = kRates[data[2] % 8];
    const AudioLayout layout{kCodes[data[3] % 8], uint16_t(data[3] >> 3)};
    const size_t width = data[4] % 10;
    const uint8_t f = data[5];
    const qc_engine::prores::PcmLayout format{uint32_t(f >> 3) * 4, (f & 1) != 0, (f & 2) != 0, (f & 4) != 0};
    const size_t length = std::min<size_t>(data[6] * 16u, size - 7);
    data += 7;
    size -= 7;
    const auto pushed =
        detector.push(int64_t(pts) * 64, rate, layout, {data, length}, width, SampleReader::pcm(format));
    data += length;
    size -= length;
    if (!pushed.ok()) return 0;
  }
  (void)std::move(detector).finish(1);
  return 0;
}
