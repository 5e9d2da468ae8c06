/*
 * Collects push JSON texts from any thread, tagged with their page load, and hands them out
 * together as one JSON array.
 */
#include "bridge/push_queue.hpp"

#include <utility>

namespace moravel_qc {

bool PushQueue::add(uint64_t page_load, std::string push_json) {
  std::lock_guard lock(mutex_);
  queued_.push_back(Queued{page_load, std::move(push_json)});
  return queued_.size() == 1;
}

std::string PushQueue::take(uint64_t current_load) {
  std::vector<Queued> taken;
  {
    std::lock_guard lock(mutex_);
    taken.swap(queued_);
  }
  std::string batch;
  for (const auto& queued : taken) {
    // Pushes from other loads are dropped, not kept. When none remain, the result is empty rather
    // than [].
    if (queued.page_load != current_load) continue;
    batch += batch.empty() ? '[' : ',';
    batch += queued.push_json;
  }
  if (!batch.empty()) batch += ']';
  return batch;
}

}  // namespace moravel_qc
