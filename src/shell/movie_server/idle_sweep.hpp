#pragma once
// The movie server's periodic sweep: it shuts down connections that neither sent nor took
// anything for the idle time-out, and hands the slots of replies their clients stopped taking to
// requests that wait.
#include <gio/gio.h>

#include <functional>
#include <unordered_map>

#include "shell/gobject_ptr.hpp"
#include "shell/loopback_media_server.hpp"
#include "shell/movie_server/reply_slot_keeper.hpp"
#include "shell/movie_server/watched_requests.hpp"

namespace moravel_qc {

// Kept-alive connections between two requests (libsoup starts the next request only when its
// first bytes arrive), with the time the last one ended.
class IdleConnections {
 public:
  // Keeps an open connection whose request ended; one already kept keeps its time.
  void keep(GObjectPtr<GSocket> socket);
  // A new request has begun on it.
  void forget(GSocket* socket) { kept_.erase(socket); }
  // Lets go of the closed ones, and shuts down those idle for the time-out.
  void expire(ServerClock::time_point now, ServerClock::duration timeout);
  void shut_all();
  void clear() { kept_.clear(); }

 private:
  struct Kept {
    GObjectPtr<GSocket> socket;
    ServerClock::time_point since;
  };
  std::unordered_map<GSocket*, Kept> kept_;
};

class IdleSweep {
 public:
  using End = std::function<void(SoupServerMessage*)>;
  IdleSweep(WatchedRequests& requests, IdleConnections& idle, ReplySlotKeeper& slots, const LoopbackLimits& limits,
            End end)
      : requests_(requests), idle_(idle), slots_(slots), limits_(limits), end_(std::move(end)) {}
  IdleSweep(const IdleSweep&) = delete;
  IdleSweep& operator=(const IdleSweep&) = delete;

  // Sweeps on the context, often enough for the shorter of the two times.
  void start(GMainContext* context);
  void stop() { timer_.reset(); }

 private:
  static gboolean on_tick(gpointer self);
  void sweep(ServerClock::time_point now);

  WatchedRequests& requests_;
  IdleConnections& idle_;
  ReplySlotKeeper& slots_;
  const LoopbackLimits& limits_;
  End end_;
  AttachedSource timer_;
};

}  // namespace moravel_qc
