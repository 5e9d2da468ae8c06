#pragma once
// Parallel ProRes decoding without a barrier between batches: a few persistent workers take
// filled slots in sample order, and the route thread takes the pictures back in that order
// as soon as each one's turn comes.
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "prores/scan.hpp"

namespace qc_engine::prores {

class DecodeStream {
 public:
  // `workers` threads and twice as many slots. Throws std::system_error when a thread
  // cannot start (those already started are stopped again).
  DecodeStream(size_t workers, TimeBase time_base, uint32_t grid_width, uint32_t grid_height);
  ~DecodeStream();  // drops what is not taken yet and joins the workers
  DecodeStream(const DecodeStream&) = delete;
  DecodeStream& operator=(const DecodeStream&) = delete;

  // The slot to fill next; only while not full().
  ScanSample& slot_to_fill() { return ring_[(oldest_ + held_) % ring_.size()].slot; }
  // Hands the filled slot to the workers.
  void submit();
  bool full() const { return held_ == ring_.size(); }
  bool empty() const { return held_ == 0; }
  // Slots submitted and not taken yet.
  size_t held() const { return held_; }
  // The oldest submitted slot's picture, once decoded; only while not empty().
  Result<Picture> take_oldest();

 private:
  struct Entry {
    ScanSample slot;
    std::optional<Result<Picture>> result;  // none until decoded
  };
  void work();
  void stop();

  TimeBase time_base_;
  uint32_t grid_width_;
  uint32_t grid_height_;
  std::vector<Entry> ring_;
  size_t oldest_ = 0;  // ring index of the oldest slot not taken
  size_t held_ = 0;    // slots submitted and not taken, or being filled: route thread only
  std::mutex mutex_;
  std::condition_variable queued_;
  std::condition_variable decoded_;
  size_t submitted_ = 0;  // slots handed over so far, counted from the start
  size_t claimed_ = 0;    // slots a worker has started on
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace qc_engine::prores
