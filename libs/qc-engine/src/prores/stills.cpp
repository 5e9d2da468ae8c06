/*
 * Picks up to three sample times in a track, at the start, the middle and nine tenths of its
 * duration, each shifted by the track's start. It reads the sample at each time and decodes it
 * once into a still with a rendered preview and its picture facts. A failed read or decode becomes
 * that still's outcome, and the remaining times are still tried. Decoders left idle are released
 * at the end.
 */
#include "prores/stills.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

#include "mov/movie.hpp"
#include "prores/decode.hpp"
#include "prores/preview.hpp"
#include "qc_engine/prores/samples.hpp"

namespace qc_engine::prores {
namespace {

// Overflow is only possible in b's direction, so b's sign picks the bound to clamp to.
int64_t saturating_add(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) {
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return sum;
}

// Only the decode is timed; rendering the preview falls outside decode_ms. frame_number is
// 1-based, and media_seconds is the composed time (dts plus composition offset) scaled by the time
// base ratio.
Result<DecodedFrame> decode_still(const SampleLocation& location, const std::vector<uint8_t>& bytes, double ratio) {
  const auto start = std::chrono::steady_clock::now();
  const int64_t pts = saturating_add(location.dts, location.composition_offset);
  auto picture = decode_picture(bytes, pts);
  if (!picture) return picture.failure();
  const auto decode_time = std::chrono::steady_clock::now() - start;

  auto rendered = preview::render(*picture, picture->depth);
  if (!rendered) return rendered.failure();

  DecodedFrame frame;
  frame.frame_number = location.index + 1;
  frame.media_seconds = static_cast<double>(pts) * ratio;
  frame.width = picture->header.width;
  frame.height = picture->header.height;
  frame.chroma = is_444(picture->header) ? "4:4:4" : "4:2:2";
  frame.output_bits = picture->depth;
  frame.color_codes = {picture->header.color_primaries, picture->header.transfer, picture->header.matrix};
  frame.luma_min = rendered->luma_min;
  frame.luma_max = rendered->luma_max;
  frame.decode_ms = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(decode_time).count());
  frame.preview = std::move(rendered->data_url);
  return frame;
}

}  // namespace

std::vector<FrameSample> read_stills(const mov::Movie& movie, int fd, size_t track_index) {
  const mov::StreamParameters& stream = movie.tracks[track_index].stream;
  // Seconds per media unit, for example 1/30000 for a 30000 time base.
  const double ratio = static_cast<double>(stream.time_base_num) / static_cast<double>(stream.time_base_den);
  // An unknown or zero duration makes all three targets equal, so only one still is tried.
  const uint64_t duration = stream.duration && *stream.duration > 0 ? *stream.duration : 0;

  std::vector<uint64_t> targets;
  // With duration 1000 and start 0 the targets are 0, 500 and 900. Only neighbouring equal targets
  // are merged here; equal samples are merged below.
  for (uint64_t t : {uint64_t{0}, duration / 2, duration - duration / 10}) {
    // A track that starts later has its first, middle and last samples that much later.
    t = t > UINT64_MAX - stream.start ? UINT64_MAX : t + stream.start;
    if (targets.empty() || targets.back() != t) targets.push_back(t);
  }

  std::vector<FrameSample> stills;
  std::vector<uint32_t> decoded;
  for (uint64_t target : targets) {
    FrameSample still;
    still.target_seconds = static_cast<double>(target) * ratio;
    // read_sample takes a signed time, so targets past its range are clamped to the largest int64.
    const auto at = static_cast<int64_t>(std::min<uint64_t>(target, std::numeric_limits<int64_t>::max()));
    auto sample = read_sample(movie, fd, track_index, at);
    if (!sample) {
      still.outcome = sample.failure();
      stills.push_back(std::move(still));
      continue;
    }
    const auto& [location, bytes] = *sample;
    // Two targets on one sample give one still, and a sample is decoded once even if it failed.
    if (std::find(decoded.begin(), decoded.end(), location.index) != decoded.end()) continue;
    decoded.push_back(location.index);
    still.outcome = decode_still(location, bytes, ratio);
    stills.push_back(std::move(still));
  }
  release_idle_decoders();
  return stills;
}

}  // namespace qc_engine::prores
