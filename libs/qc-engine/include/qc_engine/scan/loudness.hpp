#pragma once
// Integrated loudness and true peak of one audio track, over an EBU R 128 meter.
//
// Operations: `Meter::make` at the track's first packet, then `push` (one sample at a time,
// interleaved) and `add_silence` (frames of zeros for gaps) in timeline order, then
// `measure` once. The meter never reports an error text: a failing EBU R 128 call drops its
// state and the integrated loudness becomes "unavailable".
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "qc_engine/audio_layout.hpp"
#include "qc_engine/scan/records.hpp"

namespace qc_engine::scan::audio::loudness {

// ITU-R BS.1770 channel designations the engine's layouts use; `Unused` is not counted.
enum class Designation { Unused, Left, Right, Centre, Mp090, Mm090, Mp135, Mm135, Mp180 };

enum class Mode { TruePeakAndIntegrated, TruePeakOnly };

// One EBU R 128 meter state. Every call can fail; a failure is reported as false or none.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual bool set_channel_map(std::span<const Designation> map) = 0;
  // Interleaved frames: samples.size() is a whole number of frames.
  virtual bool add_frames(std::span<const double> samples, size_t frames) = 0;
  // LUFS; negative infinity when no block passes the gates.
  virtual std::optional<double> global_loudness() = 0;
  // Linear: the larger of the channel's sample peak and its oversampled true peak.
  virtual std::optional<double> true_peak(unsigned channel) = 0;
};

// Makes a backend, or none when the meter cannot be created.
using BackendFactory = std::function<std::unique_ptr<Backend>(unsigned channels, uint32_t rate, Mode mode)>;

// The libebur128 meter: one state over every channel, fed on the calling thread.
std::unique_ptr<Backend> make_ebur128(unsigned channels, uint32_t rate, Mode mode);
// The same measurement with the true peaks of channel groups and the integrated loudness
// each on a worker thread of its own, while the caller reads on. What it reports equals what
// make_ebur128 reports; failures may surface one call late. Falls back to make_ebur128 when
// its threads or buffers cannot be had.
std::unique_ptr<Backend> make_spread_ebur128(unsigned channels, uint32_t rate, Mode mode);

// The channel map of a layout in stored channel order, or none when some channel has no
// designation (always so for a discrete or undetermined layout).
std::optional<std::vector<Designation>> channel_map(AudioLayout layout);

struct Reading {
  Integrated integrated;
  std::optional<double> true_peak_dbtp;
};

class Meter {
 public:
  static constexpr size_t kBlockFrames = 1024;

  // Never fails: a meter that cannot be created or mapped is kept without state.
  static Meter make(uint32_t rate, AudioLayout layout, const BackendFactory& factory = make_spread_ebur128);

  // One sample, interleaved frame after frame. Ignored once the meter has no state.
  void push(double sample) {
    if (!state_) return;
    buffer_[buffered_++] = sample;
    if (buffered_ == buffer_limit_) flush();
  }

  // push() of each sample in turn.
  void push_samples(std::span<const double> samples) {
    while (!samples.empty() && state_) {
      const size_t n = std::min(samples.size(), buffer_limit_ - buffered_);
      std::copy_n(samples.data(), n, buffer_.get() + buffered_);
      buffered_ += n;
      samples = samples.subspan(n);
      if (buffered_ == buffer_limit_) flush();
    }
  }

  // Feeds `frames` frames of zeros; stops before any chunk of at most 1024 frames once
  // `cancel` is set. A long stretch costs no more than a short one: past the lead that lets the
  // filters settle at zero, whole cycles of silence change nothing the meter reports (they add
  // no peak and fall below the absolute gate) and are left out.
  void add_silence(int64_t frames, const std::atomic<bool>& cancel);

  // Seconds of silence fed in full before whole cycles are left out: far longer than the
  // K-weighting filters need to decay to zero.
  static constexpr int64_t kSilenceLeadSeconds = 10;

  // span: frames from the track's first placed frame to its covered end. Consumes the meter.
  Reading measure(int64_t span, uint32_t rate, bool clipped) &&;

  AudioLayout layout() const { return layout_; }
  bool integrated() const { return integrated_; }
  // A later packet's layout differs from the one the meter was made with: the channel map
  // no longer describes the audio, for good.
  void clear_integrated() { integrated_ = false; }
  bool has_state() const { return state_ != nullptr; }

 private:
  Meter() = default;
  void flush();
  void feed_zeros(int64_t frames, const std::atomic<bool>& cancel);

  std::unique_ptr<Backend> state_;
  std::unique_ptr<double[]> buffer_;
  size_t buffered_ = 0;
  size_t buffer_limit_ = 0;
  unsigned channels_ = 0;
  uint32_t rate_ = 0;
  AudioLayout layout_;
  bool integrated_ = false;
};

}  // namespace qc_engine::scan::audio::loudness
