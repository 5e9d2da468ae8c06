/*
 * Runs a fixed set of worker threads over a ring of sample slots. The route thread fills the slot
 * after the held ones and submits it. Workers claim slots in submission order through the
 * `submitted_` and `claimed_` counters, which the mutex guards. `take_oldest` waits for the oldest
 * slot's result, so pictures come back in submission order whatever order the workers finish in.
 */
#include "prores/decode_stream.hpp"

#include <stdexcept>

namespace qc_engine::prores {

DecodeStream::DecodeStream(size_t workers, TimeBase time_base, uint32_t grid_width, uint32_t grid_height)
    : time_base_(time_base),
      grid_width_(grid_width),
      grid_height_(grid_height),
      ring_(2 * (workers < 1 ? 1 : workers)) {
  threads_.reserve(workers);
  try {
    // A destructor does not run for a constructor that throws, so the catch joins the threads
    // already started before rethrowing.
    for (size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
  } catch (...) {
    stop();
    throw;
  }
}

DecodeStream::~DecodeStream() { stop(); }

void DecodeStream::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  queued_.notify_all();
  for (auto& thread : threads_) thread.join();
  threads_.clear();
}

void DecodeStream::submit() {
  {
    std::lock_guard lock(mutex_);
    ++submitted_;
  }
  // `held_` is changed outside the lock because only the route thread reads or writes it.
  ++held_;
  queued_.notify_one();
}

Result<Picture> DecodeStream::take_oldest() {
  // Waiting on a slot never submitted would never end.
  if (held_ == 0) throw std::logic_error("DecodeStream::take_oldest with nothing submitted");
  Entry& entry = ring_[oldest_];
  std::unique_lock lock(mutex_);
  decoded_.wait(lock, [&] { return entry.result.has_value(); });
  Result<Picture> picture = std::move(*entry.result);
  entry.result.reset();
  lock.unlock();
  oldest_ = (oldest_ + 1) % ring_.size();
  --held_;
  return picture;
}

void DecodeStream::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    queued_.wait(lock, [&] { return stopping_ || claimed_ < submitted_; });
    if (stopping_) return;
    // Slots are claimed in the order they were submitted; the ring never holds more than
    // its size, so the claim count names the entry.
    Entry& entry = ring_[claimed_++ % ring_.size()];
    // The decode runs unlocked so workers run in parallel; the route thread does not touch a
    // submitted slot until its result is set.
    lock.unlock();
    std::optional<Result<Picture>> result;
    try {
      result = entry.slot.picture(time_base_.num, time_base_.den, grid_width_, grid_height_);
    } catch (...) {
      result = fail("A scan worker stopped unexpectedly.");
    }
    lock.lock();
    entry.result = std::move(result);
    decoded_.notify_all();
  }
}

}  // namespace qc_engine::prores
