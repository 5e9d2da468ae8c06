/*
 * Keeps at most one reduction job in flight on a worker thread while the caller goes on decoding.
 * mutex_ guards job_, result_, thrown_ and stopping_. push() parks a job and wakes the worker
 * through started_. The worker stores its result or exception and signals finished_, and the next
 * push() or settle() first collects that through deliver_in_flight(). The last picture reaches the
 * sink only through settle().
 */
#include "scan/one_behind.hpp"

#include <system_error>
#include <utility>

namespace qc_engine::scan {

OneBehind::OneBehind(PictureSink sink, bool threaded) : sink_(std::move(sink)) {
  if (!threaded) return;
  try {
    // A thread that cannot start leaves thread_ unjoinable, and push() then runs each job inline.
    thread_ = std::thread([this] { work(); });
  } catch (const std::system_error&) {
    // Inline: push() runs each job itself.
  }
}

OneBehind::~OneBehind() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  started_.notify_all();
  if (thread_.joinable()) thread_.join();
}

Status OneBehind::push(Job job) {
  if (auto delivered = deliver_in_flight(); !delivered) return delivered;
  if (!thread_.joinable()) {
    auto picture = job();
    if (!picture) return picture.failure();
    return sink_(std::move(*picture));
  }
  {
    std::lock_guard lock(mutex_);
    job_ = std::move(job);
  }
  started_.notify_one();
  return success();
}

Status OneBehind::settle(Status status) {
  if (auto delivered = deliver_in_flight(); !delivered) return delivered;
  return status;
}

Status OneBehind::deliver_in_flight() {
  std::optional<Result<picture::Picture>> result;
  {
    std::unique_lock lock(mutex_);
    if (!job_) return success();
    finished_.wait(lock, [&] { return result_.has_value() || thrown_ != nullptr; });
    job_.reset();
    // A job's exception is rethrown on the calling thread, after job_ is cleared so no job is left
    // in flight.
    if (thrown_) std::rethrow_exception(std::exchange(thrown_, nullptr));
    result = std::move(result_);
    result_.reset();
  }
  if (!*result) return result->failure();
  return sink_(std::move(**result));
}

void OneBehind::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    started_.wait(lock, [&] { return stopping_ || (job_ && !result_ && !thrown_); });
    if (stopping_) return;
    Job job = std::move(*job_);
    *job_ = nullptr;  // still in flight; the frame the job held is released with `job`
    lock.unlock();
    std::optional<Result<picture::Picture>> result;
    std::exception_ptr thrown;
    try {
      result = job();
    } catch (...) {
      thrown = std::current_exception();
    }
    job = nullptr;
    lock.lock();
    result_ = std::move(result);
    thrown_ = thrown;
    finished_.notify_one();
  }
}

}  // namespace qc_engine::scan
