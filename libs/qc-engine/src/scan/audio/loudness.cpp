/*
 * Drives the loudness backend for one track: it works out each stored channel's designation from
 * the layout code, builds the backend through the factory in integrated-plus-true-peak or
 * true-peak-only mode, and feeds it through a fixed block buffer. Zeros for timeline gaps use the
 * same buffer, with long gaps shortened where the backend state cannot tell. measure() flushes
 * what remains, picks the integrated status, then pushes a short zero tail and takes the highest
 * channel true peak. A failing backend is dropped, after which zeros are no longer fed and
 * measure() reports Unavailable unless clipped.
 */
#include "qc_engine/scan/loudness.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace qc_engine::scan::audio::loudness {

namespace {

enum class Position { FL, FR, FC, LFE, BL, BR, BC, SL, SR };

// Channel positions of each layout code, in stored order; empty for codes without positions.
std::span<const Position> positions(uint16_t code) {
  using enum Position;
  static constexpr std::array mono{FC};
  static constexpr std::array stereo{FL, FR};
  static constexpr std::array two_one{FL, FR, LFE};
  static constexpr std::array three_zero{FL, FR, FC};
  static constexpr std::array quad{FL, FR, SL, SR};
  static constexpr std::array four_zero{FL, FR, FC, BC};
  static constexpr std::array four_one{FL, FR, FC, BC, LFE};
  static constexpr std::array five_zero{FL, FR, FC, SL, SR};
  static constexpr std::array five_one{FL, FR, FC, LFE, SL, SR};
  static constexpr std::array six_zero{FL, FR, FC, BC, SL, SR};
  static constexpr std::array six_one{FL, FR, FC, LFE, BC, SL, SR};
  static constexpr std::array seven_zero{FL, FR, FC, SL, SR, BL, BR};
  static constexpr std::array seven_one{FL, FR, FC, LFE, SL, SR, BL, BR};
  static constexpr std::array seven_one_sides{FL, FR, FC, LFE, BL, BR, SL, SR};
  switch (code) {
    case AudioLayout::kMono: return mono;
    case AudioLayout::kStereo:
    case AudioLayout::kLoRo:
    case AudioLayout::kLtRt: return stereo;
    case AudioLayout::k2_1: return two_one;
    case AudioLayout::k3_0: return three_zero;
    case AudioLayout::kQuad: return quad;
    case AudioLayout::k4_0: return four_zero;
    case AudioLayout::k4_1: return four_one;
    case AudioLayout::k5_0: return five_zero;
    case AudioLayout::k5_1: return five_one;
    case AudioLayout::k6_0: return six_zero;
    case AudioLayout::k6_1: return six_one;
    case AudioLayout::k7_0: return seven_zero;
    case AudioLayout::k7_1: return seven_one;
    case AudioLayout::kSevenOneSides: return seven_one_sides;
    default: return {};
  }
}

Designation designation(Position p) {
  switch (p) {
    case Position::FL: return Designation::Left;
    case Position::FR: return Designation::Right;
    case Position::FC: return Designation::Centre;
    // LFE is left Unused, so it adds nothing to the integrated loudness.
    case Position::LFE: return Designation::Unused;
    case Position::BL: return Designation::Mp135;
    case Position::BR: return Designation::Mm135;
    case Position::BC: return Designation::Mp180;
    case Position::SL: return Designation::Mp090;
    case Position::SR: return Designation::Mm090;
  }
  return Designation::Unused;
}

}  // namespace

std::optional<std::vector<Designation>> channel_map(AudioLayout layout) {
  const auto list = positions(layout.code);
  // Codes without a position table, discrete layouts among them, and tables that disagree with the
  // channel count give no map, which puts the meter into true-peak-only mode.
  if (list.empty() || list.size() != layout.channel_count()) return std::nullopt;
  std::vector<Designation> map;
  map.reserve(list.size());
  for (const auto p : list) map.push_back(designation(p));
  return map;
}

Meter Meter::make(uint32_t rate, AudioLayout layout, const BackendFactory& factory) {
  Meter meter;
  meter.layout_ = layout;
  meter.rate_ = rate;
  meter.channels_ = layout.channel_count();
  const auto map = channel_map(layout);
  meter.integrated_ = map.has_value();
  meter.buffer_limit_ = size_t(meter.channels_) * kBlockFrames;
  if (meter.channels_ == 0) return meter;
  meter.state_ = factory(meter.channels_, rate, map ? Mode::TruePeakAndIntegrated : Mode::TruePeakOnly);
  // A backend that rejects the map is dropped entirely, so the true peak goes too; the buffer
  // exists only when a backend survives.
  if (meter.state_ && map && !meter.state_->set_channel_map(*map)) meter.state_.reset();
  if (meter.state_) meter.buffer_ = std::make_unique<double[]>(meter.buffer_limit_);
  return meter;
}

void Meter::flush() {
  const size_t frames = buffered_ / channels_;
  // A rejected block drops the backend; buffered_ is reset either way.
  if (frames > 0 && !state_->add_frames({buffer_.get(), buffered_}, frames)) state_.reset();
  buffered_ = 0;
}

void Meter::add_silence(int64_t frames, const std::atomic<bool>& cancel) {
  if (state_ && rate_ > 0) {
    // libebur128 measures in 100 ms hops and keeps 400 ms (or 3 s) of filtered samples in a
    // ring; leaving out a multiple of 60 hops keeps the hop phase and the ring position, so
    // the state after the stretch is the one a full feed would leave.
    const int64_t hop = (int64_t{rate_} + 5) / 10;
    const int64_t cycle = 60 * hop;
    const int64_t lead = kSilenceLeadSeconds * int64_t{rate_};
    // The lead is fed in full and whole cycles after it are dropped: lead + 2 cycles + 1000 frames
    // feeds the lead, then 1000.
    if (frames > lead + cycle) {
      feed_zeros(lead, cancel);
      frames = (frames - lead) % cycle;
    }
  }
  feed_zeros(frames, cancel);
}

void Meter::feed_zeros(int64_t frames, const std::atomic<bool>& cancel) {
  while (frames >= 1 && state_) {
    if (cancel.load()) return;
    // Each piece fills whatever room the buffer has, flushing when full; cancel is checked once
    // per piece.
    const size_t free_frames = (buffer_limit_ - buffered_) / channels_;
    const size_t n = uint64_t(frames) < free_frames ? size_t(frames) : free_frames;
    std::fill_n(buffer_.get() + buffered_, n * channels_, 0.0);
    buffered_ += n * channels_;
    if (buffered_ == buffer_limit_) flush();
    frames -= int64_t(n);
  }
}

Reading Meter::measure(int64_t span, uint32_t rate, bool clipped) && {
  if (state_) flush();
  Reading reading;
  using S = Integrated::Status;
  // A clipped track reports only that status, with no true peak.
  if (clipped) {
    reading.integrated.status = S::Clipped;
    return reading;
  }
  if (!state_) {
    reading.integrated.status = S::Unavailable;
    return reading;
  }
  // One 400 ms gating block: ceil(0.4 × rate) frames, in integers.
  const int64_t block = (2 * int64_t(rate) + 4) / 5;
  if (!integrated_) {
    reading.integrated.status = S::UnknownLayout;
  } else if (span < block) {
    reading.integrated.status = S::TooShort;
  } else if (const auto lufs = state_->global_loudness(); !lufs) {
    reading.integrated.status = S::Unavailable;
  } else if (std::isfinite(*lufs)) {
    reading.integrated = {S::Measured, *lufs};
  } else if (*lufs < 0) {
    reading.integrated.status = S::BelowGate;
  } else {
    reading.integrated.status = S::Unavailable;
  }

  // The true-peak filter lags the input: flush its tail with zeros before asking.
  constexpr size_t kTailFrames = 64;
  static_assert(kTailFrames <= kBlockFrames, "the tail reuses the block buffer");
  std::fill_n(buffer_.get(), kTailFrames * channels_, 0.0);
  if (!state_->add_frames({buffer_.get(), kTailFrames * channels_}, kTailFrames)) return reading;
  double peak = 0;
  for (unsigned c = 0; c < channels_; ++c) {
    // Channels without a peak are skipped; since the maximum starts at 0, an all-zero track leaves
    // true_peak_dbtp unset, while a peak of 0.5 gives about -6.02 dBTP.
    if (const auto p = state_->true_peak(c)) peak = std::max(peak, *p);
  }
  if (peak > 0) reading.true_peak_dbtp = 20 * std::log10(peak);
  return reading;
}

}  // namespace qc_engine::scan::audio::loudness
