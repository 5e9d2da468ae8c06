#pragma once
// The progress channel one long command call was handed by the page.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

#include "commands/shell_services.hpp"
#include "session.hpp"

namespace moravel_qc {

class ProgressChannel {
 public:
  ProgressChannel(ShellServices& shell, uint64_t id) : shell_(shell), id_(id) {}

  // The command's cancel flag: a failed send sets it, so the work stops when the page is gone.
  // A send that failed before the flag was bound sets it here.
  void bind_cancel(CancelFlag flag);

  // Sends one JSON message with the next running index (from 0). Does nothing once closed.
  void send(const qc_engine::Json& message);

  // Called before the command's reply: nothing is sent after it.
  void close();

  uint64_t id() const { return id_; }

 private:
  ShellServices& shell_;
  const uint64_t id_;
  std::mutex mutex_;
  uint64_t next_index_ = 0;
  bool closed_ = false;
  bool failed_ = false;
  CancelFlag cancel_;
};

// A channel as the page names it, {key: <id>}, id a non-negative integer: {"channel": id} in a
// command's arguments, {"__channel": number} in the page's own message.
std::optional<uint64_t> decode_channel_id(const qc_engine::Json& value, std::string_view key = "channel");

}  // namespace moravel_qc
