#pragma once
// Serves the open movie and its playback copy to the page's <video> element, which cannot read a
// custom scheme: an HTTP server on 127.0.0.1 under a random per-run token, with its own thread
// for the connections and its own pool for the file reads, so neither the GTK main thread nor
// the command workers ever wait for the player.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "playback/loopback_gate.hpp"
#include "qc_engine/result.hpp"
#include "session.hpp"

namespace moravel_qc {

struct LoopbackLimits {
  size_t max_replies = kMaxConcurrentReplies;
  size_t read_threads = 4;
  std::chrono::milliseconds idle_timeout = kIdleTimeout;
  std::chrono::milliseconds stalled_reply_yield = kStalledReplyYield;
};

class LoopbackMediaServer {
 public:
  // Binds 127.0.0.1 on a free port, a random per-run token; serves answer_media_request for "main".
  static qc_engine::Result<std::unique_ptr<LoopbackMediaServer>> start(SharedSession& shared);
  // The same with other limits (tests shorten the idle time-out).
  static qc_engine::Result<std::unique_ptr<LoopbackMediaServer>> start(SharedSession& shared,
                                                                       const LoopbackLimits& limits);

  std::string origin() const;                       // "http://127.0.0.1:PORT"
  std::string url_for(std::string_view key) const;  // origin + "/" + token + "/" + key

  // Closes every connection and waits for the server's thread and reads to end.
  ~LoopbackMediaServer();
  LoopbackMediaServer(const LoopbackMediaServer&) = delete;
  LoopbackMediaServer& operator=(const LoopbackMediaServer&) = delete;

  struct Impl;

 private:
  explicit LoopbackMediaServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace moravel_qc
