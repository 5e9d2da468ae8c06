/*
 * One mutex orders every send, close and cancel binding of a command's progress channel. This
 * keeps message indexes consecutive, and a failure stops the work whether it comes before or after
 * the flag is bound.
 */
#include "commands/progress_channel.hpp"

namespace moravel_qc {

void ProgressChannel::bind_cancel(CancelFlag flag) {
  std::lock_guard lock(mutex_);
  cancel_ = std::move(flag);
  if (failed_ && cancel_) cancel_->store(true);
}

void ProgressChannel::send(const qc_engine::Json& message) {
  const std::string text = qc_engine::to_json_text(message);
  std::lock_guard lock(mutex_);
  if (closed_) return;
  // Held across the hand-over so that indexes reach the page in order; the shell never waits.
  if (!shell_.send_progress(id_, next_index_++, text)) {
    // failed_ stays set, and later sends still reach the shell with advancing indexes.
    failed_ = true;
    if (cancel_) cancel_->store(true);
  }
}

void ProgressChannel::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
}

std::optional<uint64_t> decode_channel_id(const qc_engine::Json& value, std::string_view key) {
  if (!value.is_object()) return std::nullopt;
  const auto it = value.find(key);
  if (it == value.end() || !it->is_number_integer()) return std::nullopt;
  // Unsigned ids are read directly, so values above INT64_MAX are kept; signed ones are rejected
  // when negative.
  if (it->is_number_unsigned()) return it->get<uint64_t>();
  const auto id = it->get<int64_t>();
  if (id < 0) return std::nullopt;
  return static_cast<uint64_t>(id);
}

}  // namespace moravel_qc
