/*
 * Maps host-wide channel identities, drawn from one counter that is never reset, to the page's own
 * channel numbers. Each entry is tagged with the page load that opened it. Channel markers in
 * command arguments are rewritten into such identities.
 */
#include "bridge/channels.hpp"

#include "commands/progress_channel.hpp"

namespace moravel_qc {

uint64_t ChannelTable::open(uint64_t page_load, uint64_t page_channel) {
  std::lock_guard lock(mutex_);
  const uint64_t id = next_id_++;
  entries_[id] = Entry{page_load, page_channel};
  return id;
}

std::optional<uint64_t> ChannelTable::page_channel(uint64_t id, uint64_t current_load) {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(id);
  if (it == entries_.end()) return std::nullopt;
  // An entry from an earlier load is erased when it is looked up, so stale channels go away as
  // they are asked about.
  if (it->second.load != current_load) {
    entries_.erase(it);
    return std::nullopt;
  }
  return it->second.page_channel;
}

void ChannelTable::end_loads_before(uint64_t current_load) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const auto& entry) { return entry.second.load < current_load; });
}

namespace {

std::optional<uint64_t> page_channel_number(const qc_engine::Json& value) {
  if (!value.is_object() || value.size() != 1) return std::nullopt;
  return decode_channel_id(value, "__channel");
}

}  // namespace

void rewrite_channels(qc_engine::Json& args, const std::function<uint64_t(uint64_t)>& make_id) {
  if (const auto number = page_channel_number(args)) {
    // The marker object is replaced whole, so its contents are not walked.
    args = qc_engine::Json{{"channel", make_id(*number)}};
    return;
  }
  if (args.is_object() || args.is_array())
    for (auto& item : args) rewrite_channels(item, make_id);
}

}  // namespace moravel_qc
