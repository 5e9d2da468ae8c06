/*
 * Runs a fixed set of jobs on one thread each, in rounds over shared sample data. start() stores
 * the samples and frame count, sets the running count and bumps a generation number; each thread
 * runs its job once per generation outside the lock and counts down, and the last to finish wakes
 * wait(). wait() reports whether any job returned false. The destructor waits for the current
 * round, then stop() wakes and joins every thread.
 */
#include "scan/audio/chunk_workers.hpp"

namespace qc_engine::scan::audio {

ChunkWorkers::ChunkWorkers(std::vector<Job> jobs) : jobs_(std::move(jobs)) {
  threads_.reserve(jobs_.size());
  try {
    // If a thread cannot be started, the ones already started are stopped and joined before the
    // exception leaves, so none outlives the object.
    for (size_t i = 0; i < jobs_.size(); ++i) threads_.emplace_back([this, i] { work(i); });
  } catch (...) {
    stop();
    throw;
  }
}

ChunkWorkers::~ChunkWorkers() {
  wait();
  stop();
}

void ChunkWorkers::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  started_.notify_all();
  for (auto& thread : threads_) thread.join();
  threads_.clear();
}

void ChunkWorkers::start(std::span<const double> samples, size_t frames) {
  {
    std::lock_guard lock(mutex_);
    samples_ = samples;
    frames_ = frames;
    // Every thread must finish this round before wait() returns.
    running_ = threads_.size();
    ++generation_;
  }
  started_.notify_all();
}

bool ChunkWorkers::wait() {
  std::unique_lock lock(mutex_);
  finished_.wait(lock, [this] { return running_ == 0; });
  return !failed_;
}

void ChunkWorkers::work(size_t job) {
  size_t seen = 0;
  std::unique_lock lock(mutex_);
  for (;;) {
    // Comparing with the last generation seen makes each thread run its job exactly once per
    // start() and ignore spurious wakeups.
    started_.wait(lock, [&] { return stopping_ || generation_ != seen; });
    if (stopping_) return;
    seen = generation_;
    const auto samples = samples_;
    const size_t frames = frames_;
    // The lock is released during the job so all jobs run at the same time; the span and frame
    // count were copied first.
    lock.unlock();
    const bool ok = jobs_[job](samples, frames);
    lock.lock();
    if (!ok) failed_ = true;
    if (--running_ == 0) finished_.notify_one();
  }
}

}  // namespace qc_engine::scan::audio
