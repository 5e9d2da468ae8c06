#pragma once
// Progress channels as the host knows them: the page numbers its channels from 1 on every load,
// so the host gives each one an identity that no later load can reuse.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "qc_engine/json.hpp"

namespace moravel_qc {

class ChannelTable {
 public:
  // A new identity for the page's channel number in the given page load.
  uint64_t open(uint64_t page_load, uint64_t page_channel);

  // The page's number of a channel, or none once its page load has ended (then it is dropped).
  std::optional<uint64_t> page_channel(uint64_t id, uint64_t current_load);

  // Forgets every channel of loads before current_load.
  void end_loads_before(uint64_t current_load);

 private:
  struct Entry {
    uint64_t load;
    uint64_t page_channel;
  };
  std::mutex mutex_;
  uint64_t next_id_ = 1;
  std::map<uint64_t, Entry> entries_;
};

// Replaces every channel the page sent ({"__channel": n}) by {"channel": id}, the id that
// make_id returns for n. Walks nested objects and arrays.
void rewrite_channels(qc_engine::Json& args, const std::function<uint64_t(uint64_t)>& make_id);

}  // namespace moravel_qc
