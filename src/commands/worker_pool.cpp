/*
 * A fixed set of threads takes tasks from one queue under a mutex. post wakes one thread, and the
 * destructor wakes all of them, so they drain the queue before exiting and being joined.
 */
#include "commands/worker_pool.hpp"

#include <exception>

namespace moravel_qc {

WorkerPool::WorkerPool(size_t threads) {
  // Zero is raised to one, so posted tasks still run.
  if (threads == 0) threads = 1;
  threads_.reserve(threads);
  for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

void WorkerPool::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void WorkerPool::run() {
  while (true) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // The queue can be empty here only when stopping, since the wait otherwise returns only with
      // work queued.
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // The task runs outside the lock so that other workers can dequeue and post can enqueue
    // meanwhile.
    task();
  }
}

std::string describe_current_exception() {
  try {
    // This rethrows the exception currently being handled, so it must be called from inside a
    // catch block.
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace moravel_qc
