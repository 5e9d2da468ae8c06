#pragma once
// The requests the movie server has under way, shared by its parts on the server's thread.
#include <libsoup/soup.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "playback/media_server.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/recorded_connection.hpp"

namespace moravel_qc {

using ServerClock = std::chrono::steady_clock;

// One request on one connection, from the moment libsoup starts reading it until it ends.
struct RequestWatch {
  GObjectPtr<SoupServerMessage> message;
  GObjectPtr<GSocket> socket;
  ServerClock::time_point last_activity;
  bool shut = false;     // the idle time-out has shut the socket down
  bool paused = false;   // nothing to send until the server has read more: its wait, not the client's
  bool reading = false;  // a read for it runs on the pool
  bool holds_slot = false;
  bool yielded = false;                  // gave its slot away while its client took nothing
  std::optional<std::string> target;     // the request target as the client sent it
  std::optional<MediaResponse> planned;  // while it waits for a slot
  // The reply being sent: its plan, the bytes read so far, and the chunks handed to libsoup
  // and not yet written.
  std::shared_ptr<const MediaResponse> reply;
  uint64_t read_done = 0;
  int queued_chunks = 0;
  bool head_sent = false;
  std::shared_ptr<ConnectionActivity> activity;  // its connection's, told when the request ends
};

struct WatchedRequests {
  std::unordered_map<SoupServerMessage*, RequestWatch> watches;
  bool stopping = false;  // the server is closing: no new connection, read or reply starts

  RequestWatch* find(SoupServerMessage* msg) {
    auto it = watches.find(msg);
    return it == watches.end() ? nullptr : &it->second;
  }
};

}  // namespace moravel_qc
