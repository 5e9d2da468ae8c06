/*
 * Turns a track's decoded packets into quiet-run findings and a loudness reading. push() checks
 * each packet against the rate and channel count fixed by the first one, trims it to frames not
 * yet placed and to the optional time limit, feeds any timeline gap to the meter as zeros, and
 * hands the bytes to place() with a loader chosen from the sample format. place() converts a
 * stretch at a time, feeds the meter and keeps, per channel, the last loud frame and the quiet
 * runs between loud frames. finish(), called once at the end, turns those runs into sorted, merged
 * findings and takes the meter's reading.
 */
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <tuple>

#include "qc_engine/prores/pcm_values.hpp"
#include "qc_engine/scan/audio_detector.hpp"

namespace qc_engine::scan::audio {

namespace {

constexpr const char* kInvalidPacket = "The decoder returned an invalid audio packet.";

double seconds(int64_t frame, uint32_t rate) { return double(frame) / double(rate); }

// round(x) halves away from zero, saturated to the signed 64-bit range; none for NaN.
std::optional<int64_t> rounded_frame(double x) {
  if (std::isnan(x)) return std::nullopt;
  const double r = std::round(x);
  // 9223372036854775808.0 is 2^63, the first double past INT64_MAX; every value from -2^63 up to
  // just below it converts exactly, so the cast below stays in range.
  if (r >= 9223372036854775808.0) return INT64_MAX;
  if (r < -9223372036854775808.0) return INT64_MIN;
  return int64_t(r);
}

// Frame counts are whole numbers, so a run of at least this ceiling is the same as a run of at
// least MIN_SILENCE_SECONDS.
int64_t dropout_frames(uint32_t rate) { return int64_t(std::ceil(double(rate) * MIN_SILENCE_SECONDS)); }

bool same_layout(AudioLayout a, AudioLayout b) {
  if (a.code != b.code) return false;
  // A discrete layout keeps its channel count outside the code, so two discrete layouts match only
  // when their counts agree too.
  return a.code != AudioLayout::kDiscrete || a.discrete_count == b.discrete_count;
}

// Loads for the formats readers hand over most; anything else goes through decode_sample.
struct F32Le {
  double operator()(const uint8_t* p) const {
    uint32_t bits;
    std::memcpy(&bits, p, 4);
    if constexpr (std::endian::native != std::endian::little) bits = __builtin_bswap32(bits);
    return double(std::bit_cast<float>(bits));
  }
};
struct F64Le {
  double operator()(const uint8_t* p) const {
    uint64_t bits;
    std::memcpy(&bits, p, 8);
    if constexpr (std::endian::native != std::endian::little) bits = __builtin_bswap64(bits);
    return std::bit_cast<double>(bits);
  }
};
struct S16Le {
  // The two bytes are read as a two's-complement value and scaled into [-1, 1): 0x8000 gives -1.0
  // and 0x7FFF gives 32767/32768.
  double operator()(const uint8_t* p) const { return double(int16_t(uint16_t(p[0] | (p[1] << 8)))) / 32768.0; }
};
struct S24 {
  bool big_endian;
  double operator()(const uint8_t* p) const {
    // The three bytes land in the top of a 32-bit word so that the arithmetic shift below
    // sign-extends them: little-endian FF FF FF becomes 0xFFFFFF00, then -1, which scales to about
    // -1.2e-7.
    const uint32_t v = big_endian ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8)
                                  : (uint32_t(p[2]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 8);
    return double(int32_t(v) >> 8) / 8388608.0;
  }
};
struct Generic {
  prores::PcmLayout format;
  size_t width;
  double operator()(const uint8_t* p) const { return prores::audio::decode_sample({p, width}, format); }
};

}  // namespace

Detector::Detector(std::optional<double> limit_seconds, const std::atomic<bool>& cancel,
                   loudness::BackendFactory backend)
    : limit_seconds_(limit_seconds), cancel_(&cancel), backend_(std::move(backend)) {}

Result<double> Detector::push(int64_t pts, uint32_t rate, AudioLayout layout, std::span<const uint8_t> bytes,
                              size_t sample_width, SampleReader reader) {
  const size_t channels = layout.channel_count();
  size_t frame_size = 0;
  // An overflowing channels × width product becomes frame size 0, so the packet is rejected below
  // rather than split by a wrapped size.
  if (__builtin_mul_overflow(channels, sample_width, &frame_size)) frame_size = 0;
  // Packets must hold whole frames: 12 bytes of 2-channel, 2-byte audio is 3 frames, while 13
  // bytes fails.
  if (bytes.empty() || rate == 0 || frame_size == 0 || bytes.size() % frame_size != 0) return fail(kInvalidPacket);
  const int64_t frames = int64_t(bytes.size() / frame_size);

  if (rate_ != 0) {
    if (rate != rate_ || channels != channels_.size())
      return fail("The audio track changes its sample rate or channel count.");
  } else {
    rate_ = rate;
    dropout_frames_ = dropout_frames(rate);
    channels_.assign(channels, Channel{});
    meter_.emplace(loudness::Meter::make(rate, layout, backend_));
  }

  if (last_pts_ && pts < *last_pts_) return fail("The decoder returned audio packets out of presentation order.");
  last_pts_ = pts;

  int64_t end = 0;
  if (__builtin_add_overflow(pts, frames, &end)) return fail("Invalid audio timestamp.");
  if (limit_seconds_) {
    if (const auto limit = rounded_frame(*limit_seconds_ * double(rate))) end = std::min(end, *limit);
  }
  // Frames before position_ are already placed, so an overlapping packet adds only its tail, and
  // one lying wholly inside the placed timeline just returns the current position.
  const int64_t start = std::max(pts, position_);
  if (end <= start) return seconds(position_, rate_);

  if (!same_layout(layout, meter_->layout())) meter_->clear_integrated();

  // The gap between the placed timeline and this packet reaches the meter as zeros, so loudness
  // follows timeline time; nothing is fed before the first placed frame, and a cancel during the
  // feed returns before any sample is placed.
  if (first_frame_) {
    meter_->add_silence(start - position_, *cancel_);
    if (cancel_->load()) return seconds(position_, rate_);
  } else {
    first_frame_ = start;
  }

  const auto& f = reader.format;
  if (f.is_float && f.bits == 32 && !f.big_endian && sample_width == 4)
    return place(bytes, pts, start, end, sample_width, F32Le{});
  if (f.is_float && f.bits == 64 && !f.big_endian && sample_width == 8)
    return place(bytes, pts, start, end, sample_width, F64Le{});
  if (!f.is_float && f.is_signed && f.bits == 16 && !f.big_endian && sample_width == 2)
    return place(bytes, pts, start, end, sample_width, S16Le{});
  if (!f.is_float && f.is_signed && f.bits == 24 && sample_width == 3)
    return place(bytes, pts, start, end, sample_width, S24{f.big_endian});
  return place(bytes, pts, start, end, sample_width, Generic{f, sample_width});
}

template <class Read>
Result<double> Detector::place(std::span<const uint8_t> bytes, int64_t pts, int64_t start, int64_t end,
                               size_t sample_width, Read read) {
  // Converted a stretch at a time: the meter takes the stretch whole, then each channel's
  // column is searched for quiet runs in a loop of its own.
  constexpr int64_t kStretchFrames = 1024;
  const size_t channel_count = channels_.size();
  const size_t frame_size = channel_count * sample_width;
  const uint8_t* p = bytes.data() + size_t(start - pts) * frame_size;
  stretch_.resize(size_t(kStretchFrames) * channel_count);
  for (int64_t at = start; at < end;) {
    const int64_t n = std::min(kStretchFrames, end - at);
    const size_t count = size_t(n) * channel_count;
    double* values = stretch_.data();
    bool finite = true;
    for (size_t i = 0; i < count; ++i, p += sample_width) {
      values[i] = read(p);
      finite &= std::isfinite(values[i]);
    }
    if (!finite) return fail("The decoder returned a non-finite audio sample.");
    meter_->push_samples({values, count});
    for (size_t c = 0; c < channel_count; ++c) {
      auto& channel = channels_[c];
      constexpr int64_t kNever = INT64_MIN;
      int64_t last = channel.last_loud.value_or(kNever);
      const double* column = values + c;
      for (int64_t f = 0; f < n; ++f, column += channel_count) {
        if (!(std::fabs(*column) > SILENCE_LEVEL)) continue;
        const int64_t index = at + f;
        // The frames strictly between two loud frames form a run, kept as [last + 1, index) when
        // long enough: with 4800 required, loud frames 100 and 4901 give [101, 4901). A sample is
        // loud only when its magnitude exceeds SILENCE_LEVEL, and quiet before the first or after
        // the last loud frame never becomes a run here.
        if (last != kNever && index - last - 1 >= dropout_frames_) channel.runs.emplace_back(last + 1, index);
        last = index;
      }
      if (last != kNever) channel.last_loud = last;
    }
    at += n;
  }
  // placed_frames_ counts decoded frames only, while position_ also moves across gaps.
  placed_frames_ += end - start;
  position_ = end;
  return seconds(end, rate_);
}

Result<TrackResult> Detector::finish(uint32_t track_number) && {
  if (!first_frame_) return fail("No audio samples were decoded on the movie timeline.");

  struct Event {
    int64_t start, end;
    FindingKind kind;
    uint32_t channel;
  };
  std::vector<Event> events;
  for (size_t c = 0; c < channels_.size(); ++c) {
    const auto n = uint32_t(c + 1);
    const auto& channel = channels_[c];
    // A channel that never went loud becomes one SilentChannel finding over the whole placed span,
    // provided enough frames were actually decoded to make a dropout.
    if (!channel.last_loud && placed_frames_ >= dropout_frames_)
      events.push_back({*first_frame_, position_, FindingKind::SilentChannel, n});
    for (const auto& [s, e] : channel.runs) events.push_back({s, e, FindingKind::AudioDropout, n});
  }
  // Sorting on all four fields puts events with the same span and kind next to each other,
  // channels ascending, so the loop below merges them into one finding.
  std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
    return std::tie(a.start, a.end, a.kind, a.channel) < std::tie(b.start, b.end, b.kind, b.channel);
  });

  TrackResult result;
  for (const auto& event : events) {
    const double s = seconds(event.start, rate_);
    const double e = seconds(event.end, rate_);
    auto& findings = result.findings;
    if (!findings.empty() && findings.back().start_seconds == s && findings.back().end_seconds == e &&
        findings.back().kind == event.kind) {
      findings.back().channels.push_back(event.channel);
    } else {
      findings.push_back(Finding{event.kind, s, e, track_number, {event.channel}});
    }
  }

  // The measured span runs from the first placed frame to the end, gaps included.
  auto reading = std::move(*meter_).measure(position_ - *first_frame_, rate_, clipped);
  result.measurement = {track_number, reading.integrated, reading.true_peak_dbtp};
  return result;
}

}  // namespace qc_engine::scan::audio
