#pragma once
// The threads the long commands run on. Tasks may wait (dialogs, media work), so the pool is
// sized for waiting, not for the processor count.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qc_engine/result.hpp"

namespace moravel_qc {

class WorkerPool {
 public:
  explicit WorkerPool(size_t threads);
  // Runs every queued task, then joins.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void post(std::function<void()> task);

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// What an exception escaping a task says about itself.
std::string describe_current_exception();

// Runs a command's media step; an exception escaping it becomes the failure
// crash_text + its description (for example "The scan stopped unexpectedly: " and the cause).
template <class T, class F>
qc_engine::Result<T> run_blocking(const std::string& crash_text, F&& step) {
  try {
    return std::forward<F>(step)();
  } catch (...) {
    return qc_engine::fail(crash_text + describe_current_exception());
  }
}

}  // namespace moravel_qc
