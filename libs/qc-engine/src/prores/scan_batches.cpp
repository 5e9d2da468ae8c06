// Decoding slots into detector pictures, alone or in parallel, and the batch calibration.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>

#include "prores/decode.hpp"
#include "prores/decode_stream.hpp"
#include "prores/preview.hpp"
#include "prores/scan.hpp"

namespace qc_engine::prores {
namespace {

using std::chrono::nanoseconds;

// 1.25 × the duration, through floating-point seconds as the calibration rule has it.
nanoseconds scaled_by_margin(nanoseconds d) {
  // The count is split into whole seconds and a remainder so the double keeps nanosecond
  // precision: 2,000,000,000 ns gives 2.0 s, then 2.5e9 ns. Results beyond about ±9.2e18 clamp to
  // the duration limits, so llround never leaves the int64 range.
  const int64_t n = d.count();
  const double seconds = static_cast<double>(n / 1'000'000'000) + static_cast<double>(n % 1'000'000'000) / 1e9;
  const double scaled = 1.25 * seconds * 1e9;
  if (!(scaled < 9.2e18)) return nanoseconds::max();
  if (!(scaled > -9.2e18)) return nanoseconds::min();
  return nanoseconds(std::llround(scaled));
}

}  // namespace

// Readings are only meaningful as differences, which is how calibrate uses them.
Stopwatch steady_stopwatch() {
  return [] { return std::chrono::duration_cast<nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()); };
}

// Decodes the stored sample, reduces it to the grid using the decoded sample_bits, and stamps time
// and duration in seconds. A decode error gets the 1-based frame number and the time to three
// decimals: index 0 with pts 3003 in a 1/30000 time base gives "Frame 1 at 0.100 s: ...".
Result<Picture> ScanSample::picture(int64_t time_base_num, int64_t time_base_den, uint32_t grid_width,
                                    uint32_t grid_height, bool sliced) const {
  const TimeBase time_base{time_base_num, time_base_den};
  auto decoded = decode_picture(data, pts, sliced);
  if (!decoded) {
    char where[64];
    std::snprintf(where, sizeof where, "%.3f", time_base.seconds(pts));
    // Widening to 64 bits keeps the number right even for the largest 32-bit index.
    return fail("Frame " + std::to_string(uint64_t{index} + 1) + " at " + where + " s: " + decoded.error());
  }
  auto pixels = preview::scan_pixels(*decoded, decoded->sample_bits, grid_width, grid_height);
  // A grid reduction failure is passed on without the frame prefix.
  if (!pixels) return pixels.failure();
  Picture picture;
  picture.time = time_base.seconds(pts);
  // An unknown duration (0 or less) leaves the picture's default duration.
  if (duration > 0) picture.duration = time_base.seconds(duration);
  picture.pixels = std::move(*pixels);
  return picture;
}

// Each worker writes only its own outcome element, so no lock is needed; leaving the block joins
// every started thread before outcomes are read. If a thread cannot start, the started ones still
// finish and are joined, then the whole call fails. Otherwise a worker that threw fails the call
// wherever it sits, and else the failure of the lowest failing slot is returned, even when later
// slots succeeded.
Result<std::vector<Picture>> parallel_pictures(const std::vector<ScanSample>& slots, int64_t time_base_num,
                                               int64_t time_base_den, uint32_t grid_width, uint32_t grid_height) {
  struct Outcome {
    std::optional<Result<Picture>> result;  // none: the worker ended abnormally
  };
  std::vector<Outcome> outcomes(slots.size());
  std::optional<std::string> refused;
  {
    std::vector<std::jthread> workers;
    workers.reserve(slots.size());
    for (size_t i = 0; i < slots.size(); ++i) {
      try {
        workers.emplace_back([&, i] {
          try {
            outcomes[i].result = slots[i].picture(time_base_num, time_base_den, grid_width, grid_height);
          } catch (...) {
            outcomes[i].result.reset();
          }
        });
      } catch (const std::system_error& error) {
        refused = std::string("Could not start a scan worker: ") + error.what();
        break;
      }
    }
  }  // every started worker is joined here
  if (refused) return fail(*refused);

  std::vector<Picture> pictures;
  pictures.reserve(slots.size());
  std::optional<Failure> first_failure;
  for (auto& outcome : outcomes) {
    if (!outcome.result) return fail("A scan worker stopped unexpectedly.");
    if (!first_failure) {
      if (outcome.result->ok()) {
        pictures.push_back(std::move(outcome.result->value()));
      } else {
        first_failure = outcome.result->failure();
      }
    }
  }
  if (first_failure) return *first_failure;
  return pictures;
}

// A width of 0 becomes 1. Only a width above 1 calibrates, and only width 1 keeps the decode-ahead
// request; 0 means no decode-ahead decision is pending.
SampleBatches::SampleBatches(size_t width, TimeBase time_base, uint32_t grid_width, uint32_t grid_height,
                             const std::atomic<bool>& cancel, PictureSink sink, Stopwatch stopwatch,
                             size_t decode_ahead)
    : slots_(width < 1 ? 1 : width),
      calibrating_(width > 1),
      time_base_(time_base),
      grid_width_(grid_width),
      grid_height_(grid_height),
      cancel_(cancel),
      sink_(std::move(sink)),
      stopwatch_(std::move(stopwatch)),
      decode_ahead_(width <= 1 ? decode_ahead : 0) {}

size_t SampleBatches::available_decode_ahead() { return std::thread::hardware_concurrency(); }

SampleBatches::~SampleBatches() = default;

// Once a stream exists, its slot is filled instead, so the bytes go straight to the workers.
ScanSample& SampleBatches::next_slot() { return stream_ ? stream_->slot_to_fill() : slots_[filled_]; }

// Worker count is capped by MAX_DECODE_AHEAD, then by how many decoded frames fit in
// DECODE_AHEAD_MEMORY: 8 available with 64 MiB frames gives min(4, 6) = 4, while 200 MiB frames
// give 1, so no workers. A zero need counts as 1 byte to avoid dividing by zero.
size_t decode_ahead_workers(std::optional<uint64_t> frame_memory, size_t available) {
  const size_t workers = std::min(available, SampleBatches::MAX_DECODE_AHEAD);
  if (!frame_memory) return workers;  // the frame's own decode reports what is wrong with it
  return static_cast<size_t>(
      std::min<uint64_t>(workers, SampleBatches::DECODE_AHEAD_MEMORY / std::max<uint64_t>(*frame_memory, 1)));
}

// Runs on the first commit, when slots_[0] holds the first sample, and sizes the pool from that
// frame's header; decode_ahead_ is zeroed so this happens once. The swap moves the first sample
// into the stream's fill slot, so the submit that follows hands it to the workers.
void SampleBatches::start_decoding_ahead() {
  // One frame's slices leave cores idle while the frame is read and reduced to the grid;
  // whole frames on their own threads keep them busy, and delivery stays one at a time. Each
  // worker holds a decoded frame, so large frames get fewer workers.
  const auto header = read_frame_header(slots_[0].data);
  const size_t workers =
      decode_ahead_workers(header ? std::optional(decoded_memory_need(*header)) : std::nullopt, decode_ahead_);
  decode_ahead_ = 0;
  // Below 2 workers, or with no readable header and little parallelism, frames stay on the route
  // thread with sliced decoding.
  if (workers < 2) return;
  try {
    stream_ = std::make_unique<DecodeStream>(workers, time_base_, grid_width_, grid_height_);
  } catch (const std::system_error&) {
    return;  // decoding on this thread only costs time
  }
  std::swap(stream_->slot_to_fill(), slots_[0]);
}

// With a stream, each commit submits one sample and filled_ tracks the position within the current
// batch, wrapping at the width. Without one, decoding waits until the batch's last slot is filled;
// at width 1 that is every commit.
Status SampleBatches::commit() {
  if (decode_ahead_ > 1) start_decoding_ahead();
  if (stream_) {
    stream_->submit();
    if (++filled_ == slots_.size()) filled_ = 0;
    // Two whole batches held: the older one goes out while the workers go on.
    if (stream_->full()) return deliver_oldest_batch();
    return success();
  }
  if (++filled_ < slots_.size()) return success();
  filled_ = 0;
  return decode_full_batch();
}

// All width results are taken in order before any is checked, so a failing batch delivers none of
// its pictures and returns its first failure.
Status SampleBatches::deliver_oldest_batch() {
  std::vector<Result<Picture>> results;
  results.reserve(slots_.size());
  for (size_t i = 0; i < slots_.size(); ++i) results.push_back(stream_->take_oldest());
  std::vector<Picture> pictures;
  pictures.reserve(slots_.size());
  for (auto& result : results) {
    if (!result) return result.failure();
    pictures.push_back(std::move(*result));
  }
  return deliver(pictures);
}

// Delivers only batches held beyond the filled_ samples of the current partial batch: with width
// 4, filled_ 2 and 10 held, two batches go out and 2 samples stay.
Status SampleBatches::deliver_whole_batches() {
  while (stream_ && stream_->held() >= slots_.size() + filled_) {
    if (auto delivered = deliver_oldest_batch(); !delivered) return delivered;
  }
  return success();
}

// Only called when decoding ahead, so the stream exists.
Status SampleBatches::deliver_held_one_at_a_time() {
  while (!stream_->empty()) {
    if (cancel_.load()) {
      stopped_ = true;
      return success();
    }
    auto picture = stream_->take_oldest();
    if (!picture) return picture.failure();
    if (auto taken = sink_(std::move(*picture)); !taken) return taken;
  }
  return success();
}

// Any whole batches go first, then the filled_ slots of the partial batch, either taken from the
// stream in order or decoded here with slice threads. Resetting filled_ first means a second call
// delivers nothing more.
Status SampleBatches::finish() {
  if (decoding_ahead()) return deliver_held_one_at_a_time();
  if (auto delivered = deliver_whole_batches(); !delivered) return delivered;
  const size_t filled = filled_;
  filled_ = 0;
  for (size_t i = 0; i < filled; ++i) {
    if (cancel_.load()) {
      stopped_ = true;
      return success();
    }
    auto picture = stream_ ? stream_->take_oldest()
                           : slots_[i].picture(time_base_.num, time_base_.den, grid_width_, grid_height_, true);
    if (!picture) return picture.failure();
    if (auto taken = sink_(std::move(*picture)); !taken) return taken;
  }
  return success();
}

// Only whole batches are delivered on this path; slots of a partial batch are dropped with the
// walk's error. When decoding ahead, a cancel during the drain returns success instead of the
// error.
Status SampleBatches::settle(Status error) {
  if (decoding_ahead()) {
    if (auto delivered = deliver_held_one_at_a_time(); !delivered || stopped_) return delivered;
    return error;
  }
  if (auto delivered = deliver_whole_batches(); !delivered) return delivered;
  return error;
}

// After calibration, a stream handles every commit or the width is 1, so only slots_[0] reaches
// here.
Status SampleBatches::decode_full_batch() {
  if (calibrating_) return calibrate();
  auto picture = slots_[0].picture(time_base_.num, time_base_.den, grid_width_, grid_height_, true);
  if (!picture) return picture.failure();
  return sink_(std::move(*picture));
}

// Runs once, on the first full batch. Decoders are warmed first so neither timed pass pays setup,
// and a cancel after the sequential pass skips the parallel one. Parallel decoding is kept only
// when 1.25 × its time is below the sequential time: 100 ms sequential against 70 ms parallel
// gives 87.5 ms, so parallel; against 85 ms it gives 106.25 ms, so sequential. The winning pass's
// pictures are delivered, so the batch is not decoded again.
Status SampleBatches::calibrate() {
  calibrating_ = false;
  warm_decoders(slots_.front().data, slots_.size());
  const nanoseconds sequential_start = stopwatch_();
  std::vector<Picture> sequential;
  sequential.reserve(slots_.size());
  for (const auto& slot : slots_) {
    auto picture = slot.picture(time_base_.num, time_base_.den, grid_width_, grid_height_);
    if (!picture) return picture.failure();
    sequential.push_back(std::move(*picture));
  }
  const nanoseconds sequential_time = stopwatch_() - sequential_start;
  if (cancel_.load()) {
    stopped_ = true;
    return success();
  }

  const nanoseconds parallel_start = stopwatch_();
  auto parallel = parallel_pictures(slots_, time_base_.num, time_base_.den, grid_width_, grid_height_);
  if (!parallel) return parallel.failure();
  const nanoseconds parallel_time = stopwatch_() - parallel_start;

  if (scaled_by_margin(parallel_time) < sequential_time) {
    try {
      // Unlike the decode-ahead start, a failure to start workers here ends the scan with an
      // error.
      stream_ = std::make_unique<DecodeStream>(slots_.size(), time_base_, grid_width_, grid_height_);
    } catch (const std::system_error& error) {
      return fail(std::string("Could not start a scan worker: ") + error.what());
    }
    return deliver(*parallel);
  }
  // Width 1 from here on, so each later commit decodes its sample at once on this thread.
  slots_.resize(1);
  return deliver(sequential);
}

// Stops at the sink's first refusal and leaves later pictures undelivered.
Status SampleBatches::deliver(std::vector<Picture>& pictures) {
  for (auto& picture : pictures) {
    if (auto taken = sink_(std::move(picture)); !taken) return taken;
  }
  return success();
}

}  // namespace qc_engine::prores
