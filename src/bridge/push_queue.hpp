#pragma once
// Progress pushes waiting for the main loop. A scan's audio pass reports every quarter second
// of decoded sound, thousands of messages in a few seconds; the window holds each batch for a
// while (app_shell.cpp) and hands it to the page in one call instead of one call each.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace moravel_qc {

class PushQueue {
 public:
  // Any thread. True when the queue was empty: the caller then schedules one take() on the
  // main thread, which carries this push and every one added before it runs.
  bool add(uint64_t page_load, std::string push_json);

  // The queued pushes of `current_load`, in the order added, as one JSON array text; those of
  // an ended page load are dropped. Empty text when none is left. Empties the queue.
  std::string take(uint64_t current_load);

 private:
  struct Queued {
    uint64_t page_load;
    std::string push_json;
  };
  std::mutex mutex_;
  std::vector<Queued> queued_;
};

}  // namespace moravel_qc
