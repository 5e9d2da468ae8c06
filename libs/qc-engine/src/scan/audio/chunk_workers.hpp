#pragma once
// A fixed set of threads that each run their own job over the same chunk of samples, while
// the thread that owns them fills the next chunk.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace qc_engine::scan::audio {

class ChunkWorkers {
 public:
  // Returns false when the job failed; a failure is kept until the workers are gone.
  using Job = std::function<bool(std::span<const double> samples, size_t frames)>;

  // One thread per job. Throws std::system_error when a thread cannot start (those already
  // started are stopped again).
  explicit ChunkWorkers(std::vector<Job> jobs);
  ~ChunkWorkers();
  ChunkWorkers(const ChunkWorkers&) = delete;
  ChunkWorkers& operator=(const ChunkWorkers&) = delete;

  // Every job runs over `samples`, which must stay untouched until wait() returns. The
  // previous chunk must have been waited for.
  void start(std::span<const double> samples, size_t frames);
  // Until every job has finished the chunk started last (at once when none is running).
  // False when any job has ever failed.
  bool wait();

 private:
  void work(size_t job);
  void stop();

  std::vector<Job> jobs_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable started_;
  std::condition_variable finished_;
  std::span<const double> samples_;
  size_t frames_ = 0;
  size_t generation_ = 0;
  size_t running_ = 0;
  bool stopping_ = false;
  bool failed_ = false;
};

}  // namespace qc_engine::scan::audio
