#pragma once
// What the loopback media server decides before any file is touched: who may ask, how much a
// client may make the host hold, and which media request a URL stands for.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "playback/media_server.hpp"

namespace moravel_qc {

inline constexpr size_t kTokenBytes = 16;
// Far above what a media player sends (under 1 KiB); larger requests get no reply.
inline constexpr size_t kMaxRequestHeaderBytes = 16 * 1024;
// Replies that may hold a body buffer at once, and as many again whose stalled clients made them
// give up their slot: 16 × 4 MiB bounds the memory they pin.
inline constexpr size_t kMaxConcurrentReplies = 8;
inline constexpr std::chrono::milliseconds kIdleTimeout{30'000};
// A reply whose client has taken nothing for this long gives its slot to a waiting request; it
// keeps its connection and goes on when the client reads again. Well under the player's own
// five-second stall check, so a paused player never starves a fresh request.
inline constexpr std::chrono::milliseconds kStalledReplyYield{1'000};

// Lower-case hexadecimal, two digits a byte.
std::string token_text(std::span<const uint8_t> bytes);

// Whether given equals expected. The time taken depends on the lengths only, never on where the
// texts differ, so a local program cannot find the token a character at a time.
bool same_token(std::string_view given, std::string_view expected);

// "http://127.0.0.1:PORT"
std::string loopback_origin(uint16_t port);

// Every Host field of the request, joined with ", " (none when absent), must read exactly
// "127.0.0.1:PORT". A request in absolute form names its authority in the target too; both
// have to match, so neither can smuggle another name past the check.
bool host_allowed(const std::optional<std::string>& host_fields, std::string_view target_host, int target_port,
                  uint16_t port);

// Bytes of names and values of every header field.
size_t header_bytes(const HeaderList& headers);

// The media request behind a URL path "/TOKEN/KEY" and its query: the token must be the first
// segment; what follows it is the request target the media replies see. None means 404.
std::optional<MediaRequest> loopback_media_request(std::string method, std::string_view path,
                                                   std::optional<std::string_view> query, HeaderList headers,
                                                   std::string_view token);

// Replies holding a body buffer, at most `limit` at a time; the others wait their turn in
// arrival order. Single-threaded: the server's own loop owns it.
template <class Waiter>
class ReplySlots {
 public:
  explicit ReplySlots(size_t limit) : limit_(limit == 0 ? 1 : limit) {}

  // True when the reply may start now; otherwise it waits.
  bool acquire(Waiter waiter) {
    if (busy_ < limit_) {
      ++busy_;
      return true;
    }
    waiting_.push_back(std::move(waiter));
    return false;
  }
  // A reply has ended: the next waiter, if any, now holds its slot.
  std::optional<Waiter> release() {
    if (waiting_.empty()) {
      if (busy_ > 0) --busy_;
      return std::nullopt;
    }
    Waiter next = std::move(waiting_.front());
    waiting_.pop_front();
    return next;
  }
  // A waiter that went away before its turn.
  void forget(const Waiter& waiter) { std::erase(waiting_, waiter); }

  size_t busy() const { return busy_; }
  size_t waiting() const { return waiting_.size(); }

 private:
  size_t limit_;
  size_t busy_ = 0;
  std::deque<Waiter> waiting_;
};

}  // namespace moravel_qc
