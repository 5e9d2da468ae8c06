#pragma once
// Reducing a decoded frame to the detector grid on a thread of its own, one frame behind the
// decoding: the route thread goes on to decode the next frame meanwhile. push() first waits
// for the picture before it and hands that one to the sink, so the sink sees the same
// pictures, and the route the same first failure, as when each frame is reduced and
// delivered before the next is decoded.
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "qc_engine/result.hpp"
#include "qc_engine/scan/picture.hpp"

namespace qc_engine::scan {

class OneBehind {
 public:
  using Job = std::function<Result<picture::Picture>()>;

  // `threaded` false, or a thread that cannot start: each job runs inline in push().
  explicit OneBehind(PictureSink sink, bool threaded = true);
  ~OneBehind();  // drops the picture in flight
  OneBehind(const OneBehind&) = delete;
  OneBehind& operator=(const OneBehind&) = delete;

  // Delivers the picture in flight (its failure, or the sink's, is returned and `job` is
  // dropped), then starts `job`.
  Status push(Job job);
  // Delivers the picture in flight; its failure, or the sink's, comes before `status`.
  Status settle(Status status);

 private:
  Status deliver_in_flight();
  void work();

  PictureSink sink_;
  std::mutex mutex_;
  std::condition_variable started_;
  std::condition_variable finished_;
  std::optional<Job> job_;  // in flight until `result_` or `thrown_` is set
  std::optional<Result<picture::Picture>> result_;
  std::exception_ptr thrown_;
  bool stopping_ = false;
  std::thread thread_;  // last: started once the rest is ready
};

}  // namespace qc_engine::scan
