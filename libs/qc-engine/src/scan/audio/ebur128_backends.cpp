// The libebur128 meter states behind the loudness meter: one state over every channel, and
// the same measurement spread over worker threads.
#include <ebur128.h>

#include <algorithm>
#include <memory>
#include <new>
#include <system_error>

#include "qc_engine/scan/loudness.hpp"
#include "scan/audio/chunk_workers.hpp"
#include "scan/audio/true_peak.hpp"

namespace qc_engine::scan::audio::loudness {

namespace {

int ebur128_channel(Designation d) {
  switch (d) {
    case Designation::Unused: return EBUR128_UNUSED;
    case Designation::Left: return EBUR128_LEFT;
    case Designation::Right: return EBUR128_RIGHT;
    case Designation::Centre: return EBUR128_CENTER;
    case Designation::Mp090: return EBUR128_Mp090;
    case Designation::Mm090: return EBUR128_Mm090;
    case Designation::Mp135: return EBUR128_Mp135;
    case Designation::Mm135: return EBUR128_Mm135;
    case Designation::Mp180: return EBUR128_Mp180;
  }
  return EBUR128_UNUSED;
}

struct StateFree {
  void operator()(ebur128_state* s) const { ebur128_destroy(&s); }
};
using State = std::unique_ptr<ebur128_state, StateFree>;

bool set_map(ebur128_state* state, std::span<const Designation> map) {
  for (size_t c = 0; c < map.size(); ++c) {
    if (ebur128_set_channel(state, unsigned(c), ebur128_channel(map[c])) != EBUR128_SUCCESS) return false;
  }
  return true;
}

// The rates libebur128 accepts; the true peak keeps to them too.
bool measurable_rate(uint32_t rate) { return rate >= 16 && rate <= 2822400; }

std::optional<double> global_of(ebur128_state* state) {
  double out = 0;
  if (ebur128_loudness_global(state, &out) != EBUR128_SUCCESS) return std::nullopt;
  return out;
}

// libebur128 keeps the integrated loudness; the true peak is measured here, at the same
// points and far faster than libebur128's scalar filter.
class Ebur128 final : public Backend {
 public:
  Ebur128(State integrated, unsigned channels, uint32_t rate)
      : state_(std::move(integrated)), peaks_(channels, rate), channels_(channels) {}

  bool set_channel_map(std::span<const Designation> map) override { return state_ && set_map(state_.get(), map); }
  bool add_frames(std::span<const double> samples, size_t frames) override {
    if (state_ && ebur128_add_frames_double(state_.get(), samples.data(), frames) != EBUR128_SUCCESS) return false;
    peaks_.add(samples.data(), frames, channels_, 0);
    return true;
  }
  std::optional<double> global_loudness() override {
    if (!state_) return std::nullopt;
    return global_of(state_.get());
  }
  std::optional<double> true_peak(unsigned channel) override {
    if (channel >= channels_) return std::nullopt;
    return peaks_.peak(channel);
  }

 private:
  State state_;  // none when only the true peak is measured
  TruePeak peaks_;
  unsigned channels_;
};

// Each channel's true peak is independent of the others, so channel groups get true-peak
// meters of their own, each fed on its own thread; one libebur128 state sees every channel
// for the integrated loudness. Every channel gets the same results that one meter over all
// channels would, however the frames are split into calls.
class SpreadEbur128 final : public Backend {
 public:
  // A chunk holds about 2 MiB of samples, and never fewer than 1024 frames.
  static constexpr size_t kChunkSamples = 256 * 1024;
  static constexpr unsigned kMaxPeakGroups = 8;

  static std::unique_ptr<Backend> make(unsigned channels, uint32_t rate, Mode mode) {
    try {
      return make_or_throw(channels, rate, mode);
    } catch (const std::bad_alloc&) {
      return nullptr;
    } catch (const std::system_error&) {  // a worker thread could not start
      return nullptr;
    }
  }

  static std::unique_ptr<Backend> make_or_throw(unsigned channels, uint32_t rate, Mode mode) {
    if (!measurable_rate(rate)) return nullptr;
    auto meter = std::unique_ptr<SpreadEbur128>(new SpreadEbur128(channels));
    if (mode == Mode::TruePeakAndIntegrated) {
      meter->integrated_.reset(ebur128_init(channels, rate, EBUR128_MODE_I));
      if (!meter->integrated_) return nullptr;
    }
    const unsigned groups = std::min(channels, kMaxPeakGroups);
    const unsigned per_group = (channels + groups - 1) / groups;
    for (unsigned first = 0; first < channels; first += per_group) {
      const unsigned count = std::min(per_group, channels - first);
      meter->groups_.push_back(Group{first, count, TruePeak(count, rate)});
    }
    for (auto& buffer : meter->chunks_) buffer.reset(new double[meter->chunk_frames_ * channels]);

    std::vector<ChunkWorkers::Job> jobs;
    SpreadEbur128* self = meter.get();
    if (self->integrated_) {
      jobs.emplace_back([self](std::span<const double> samples, size_t frames) {
        return ebur128_add_frames_double(self->integrated_.get(), samples.data(), frames) == EBUR128_SUCCESS;
      });
    }
    for (auto& group : self->groups_) {
      jobs.emplace_back([self, &group](std::span<const double> samples, size_t frames) {
        group.peaks.add(samples.data(), frames, self->channels_, group.first);
        return true;
      });
    }
    meter->workers_ = std::make_unique<ChunkWorkers>(std::move(jobs));
    return meter;
  }

  bool set_channel_map(std::span<const Designation> map) override {
    return integrated_ && set_map(integrated_.get(), map);
  }

  bool add_frames(std::span<const double> samples, size_t frames) override {
    if (failed_) return false;
    size_t at = 0;
    while (frames > 0) {
      const size_t n = std::min(frames, chunk_frames_ - filled_);
      std::copy_n(samples.data() + at, n * channels_, chunks_[filling_].get() + filled_ * channels_);
      at += n * channels_;
      filled_ += n;
      frames -= n;
      if (filled_ == chunk_frames_ && !hand_over()) return false;
    }
    return true;
  }

  std::optional<double> global_loudness() override {
    if (!settle() || !integrated_) return std::nullopt;
    return global_of(integrated_.get());
  }

  std::optional<double> true_peak(unsigned channel) override {
    if (!settle()) return std::nullopt;
    for (auto& group : groups_) {
      if (channel >= group.first && channel < group.first + group.count) return group.peaks.peak(channel - group.first);
    }
    return std::nullopt;
  }

 private:
  struct Group {
    unsigned first;
    unsigned count;
    TruePeak peaks;
  };

  explicit SpreadEbur128(unsigned channels)
      : channels_(channels), chunk_frames_(std::max<size_t>(1024, kChunkSamples / channels)) {}

  // The filled chunk goes to the workers once they are done with the other one.
  bool hand_over() {
    if (!workers_->wait()) return fail();
    workers_->start({chunks_[filling_].get(), filled_ * channels_}, filled_);
    filling_ ^= 1;
    filled_ = 0;
    return true;
  }

  // Everything added so far has reached the states.
  bool settle() {
    if (failed_) return false;
    if (filled_ > 0 && !hand_over()) return false;
    return workers_->wait() || fail();
  }

  bool fail() {
    failed_ = true;
    return false;
  }

  const unsigned channels_;
  const size_t chunk_frames_;
  State integrated_;
  std::vector<Group> groups_;
  // Left uninitialised: a short track never touches most of their pages.
  std::unique_ptr<double[]> chunks_[2];
  size_t filling_ = 0;
  size_t filled_ = 0;
  bool failed_ = false;
  std::unique_ptr<ChunkWorkers> workers_;  // last: stopped before the states go
};

}  // namespace

std::unique_ptr<Backend> make_ebur128(unsigned channels, uint32_t rate, Mode mode) {
  if (channels == 0 || !measurable_rate(rate)) return nullptr;
  State state;
  if (mode == Mode::TruePeakAndIntegrated) {
    state.reset(ebur128_init(channels, rate, EBUR128_MODE_I));
    if (!state) return nullptr;
  }
  return std::make_unique<Ebur128>(std::move(state), channels, rate);
}

std::unique_ptr<Backend> make_spread_ebur128(unsigned channels, uint32_t rate, Mode mode) {
  if (channels == 0) return nullptr;
  // Without threads or the memory for chunks, one state still measures.
  if (auto spread = SpreadEbur128::make(channels, rate, mode)) return spread;
  return make_ebur128(channels, rate, mode);
}

}  // namespace qc_engine::scan::audio::loudness
