// Drives the audio detector and its loudness meter over a raw interleaved f32le file, the
// way the FFmpeg audio reader does (8 channels in FFmpeg's "7.1" order), and prints what it
// found and how long it took.
//   loudness_bench FILE CHANNELS RATE
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "qc_engine/scan/audio_detector.hpp"

using namespace qc_engine::scan::audio;

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s FILE CHANNELS RATE\n", argv[0]);
    return 2;
  }
  const auto channels = uint16_t(std::atoi(argv[2]));
  const auto rate = uint32_t(std::atol(argv[3]));
  const int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  // Eight channels take the seven-one layout with sides and a count of 0; any other count is read
  // as that many discrete channels.
  const AudioLayout layout =
      channels == 8 ? AudioLayout{AudioLayout::kSevenOneSides, 0} : AudioLayout{AudioLayout::kDiscrete, channels};
  // Each frame holds one 4-byte float per channel, so 8 channels give 32-byte frames and
  // 131072-byte blocks of 4096 frames.
  const size_t frame_bytes = size_t(channels) * 4;
  std::vector<uint8_t> block(4096 * frame_bytes);

  const auto started = std::chrono::steady_clock::now();
  std::atomic<bool> cancel{false};
  Detector detector(std::nullopt, cancel);
  int64_t pts = 0;
  for (;;) {
    size_t filled = 0;
    // read may return fewer bytes than asked, so it is repeated until the block is full or the
    // file ends.
    while (filled < block.size()) {
      const ssize_t n = read(fd, block.data() + filled, block.size() - filled);
      if (n < 0) {
        std::perror("read");
        return 1;
      }
      if (n == 0) break;
      filled += size_t(n);
    }
    // Drops a trailing partial frame: with 32-byte frames, 100 bytes become 96. Less than one
    // frame ends the loop.
    filled -= filled % frame_bytes;
    if (filled == 0) break;
    // pts is the index of the block's first sample frame, so timestamps count frames at the given
    // rate.
    const auto pushed = detector.push(pts, rate, layout, {block.data(), filled}, 4, SampleReader::float32_le());
    if (!pushed.ok()) {
      std::fprintf(stderr, "%s\n", pushed.error().c_str());
      return 1;
    }
    pts += int64_t(filled / frame_bytes);
  }
  close(fd);
  auto result = std::move(detector).finish(1);
  if (!result.ok()) {
    std::fprintf(stderr, "%s\n", result.error().c_str());
    return 1;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const auto& m = result->measurement;
  std::printf("frames %lld findings %zu integrated %.2f LUFS (status %d) true peak %.2f dBTP in %.2f s\n",
              static_cast<long long>(pts), result->findings.size(), m.integrated_loudness.lufs,
              int(m.integrated_loudness.status), m.true_peak_dbtp.value_or(-999), seconds);
  return 0;
}
