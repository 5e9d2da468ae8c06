// Edit lists as segments on the movie timeline, and where a segment shows a sample.
#include <limits>

#include "mov/movie.hpp"

namespace qc_engine::mov {
namespace {

using i128 = __int128;

i128 clamp64(i128 v) {
  const i128 lo = std::numeric_limits<int64_t>::min();
  const i128 hi = std::numeric_limits<int64_t>::max();
  return v < lo ? lo : v > hi ? hi : v;
}

// n ÷ d rounded to nearest, halves away from zero; d > 0. Inputs stay far inside 128 bits.
i128 round_div(i128 n, i128 d) {
  const i128 a = n < 0 ? -n : n;
  const i128 q = a / d + (2 * (a % d) >= d ? 1 : 0);
  return n < 0 ? -q : q;
}

}  // namespace

std::vector<EditSegment> Track::edit_segments() const {
  std::vector<EditSegment> out;
  uint64_t start = 0;
  for (const auto& e : edits) {
    EditSegment s;
    s.kind = e.media_time < 0 ? EditKind::Empty : e.media_rate == 0 ? EditKind::Dwell : EditKind::Normal;
    s.rate = uint32_t(e.media_rate);
    s.media_time = e.media_time;
    s.movie_start = start;
    s.movie_end = e.segment_duration > UINT64_MAX - start ? UINT64_MAX : start + e.segment_duration;
    start = s.movie_end;
    out.push_back(s);
  }
  return out;
}

std::optional<EditedTiming> edited_timing(const EditSegment& segment, int64_t presentation, int64_t, int64_t duration,
                                          uint32_t movie_scale, uint32_t media_scale) {
  if (movie_scale == 0 || media_scale == 0) return std::nullopt;
  const i128 ms = movie_scale, md = media_scale;
  const i128 start = round_div(i128(segment.movie_start) * md, ms);
  switch (segment.kind) {
    case EditKind::Empty: return std::nullopt;
    case EditKind::Dwell: {
      if (presentation != segment.media_time) return std::nullopt;
      const i128 end = round_div(i128(segment.movie_end) * md, ms);
      return EditedTiming{int64_t(clamp64(start)), int64_t(clamp64(std::max<i128>(end - start, 0)))};
    }
    case EditKind::Normal: break;
  }
  if (segment.rate == 0 || presentation < 0) return std::nullopt;
  const i128 r = segment.rate;
  const i128 m = segment.media_time;
  // Movie times beyond 2^62 only come from hostile lists; the cap keeps the product in range.
  const i128 length = std::min<i128>(i128(segment.movie_end) - i128(segment.movie_start), i128(1) << 62);
  const i128 span = round_div(length * md * r, ms * 65536);
  const i128 p = presentation;
  if (p < m || p >= m + span) return std::nullopt;
  const i128 offset = round_div((p - m) * 65536, r);
  const i128 end = std::min<i128>(p + i128(duration), m + span);
  const i128 shown = round_div((end - m) * 65536, r) - offset;
  return EditedTiming{int64_t(clamp64(start + offset)), int64_t(clamp64(std::max<i128>(shown, 0)))};
}

}  // namespace qc_engine::mov
