/*
 * IdleConnections holds kept-alive sockets between requests with the time each was kept. IdleSweep
 * runs a timer on the server's context that judges every watched request through sweep_step, then
 * expires kept connections. Decisions are gathered first and acted on after the loop, so neither
 * end_ nor a handed-out slot runs while the watches map is being iterated.
 */
#include "shell/movie_server/idle_sweep.hpp"

#include <algorithm>
#include <vector>

#include "shell/movie_server/sweep_step.hpp"

namespace moravel_qc {

void IdleConnections::keep(GObjectPtr<GSocket> socket) {
  GSocket* key = socket.get();
  // try_emplace leaves a socket already kept with its first time, so keeping it again does not
  // restart its idle clock.
  kept_.try_emplace(key, Kept{std::move(socket), ServerClock::now()});
}

void IdleConnections::expire(ServerClock::time_point now, ServerClock::duration timeout) {
  std::erase_if(kept_, [&](const auto& entry) {
    const Kept& kept = entry.second;
    const bool expired = now - kept.since >= timeout;
    // An expired socket is shut down both ways and dropped; one already closed is dropped without
    // a shutdown.
    if (expired) g_socket_shutdown(kept.socket.get(), TRUE, TRUE, nullptr);
    return expired || g_socket_is_closed(kept.socket.get());
  });
}

void IdleConnections::shut_all() {
  for (auto& [socket, kept] : kept_) g_socket_shutdown(socket, TRUE, TRUE, nullptr);
  kept_.clear();
}

void IdleSweep::start(GMainContext* context) {
  // A quarter of the idle time-out or half the stall time, whichever is shorter, but never under
  // 20 ms: 60 s and 10 s give min(15 s, 5 s) = 5 s.
  const auto period =
      std::max(std::min(limits_.idle_timeout / 4, limits_.stalled_reply_yield / 2), std::chrono::milliseconds(20));
  timer_.reset(g_timeout_source_new(static_cast<guint>(period.count())));
  g_source_set_callback(timer_.get(), on_tick, this, nullptr);
  g_source_attach(timer_.get(), context);
}

gboolean IdleSweep::on_tick(gpointer self) {
  static_cast<IdleSweep*>(self)->sweep(ServerClock::now());
  return G_SOURCE_CONTINUE;
}

void IdleSweep::sweep(ServerClock::time_point now) {
  std::vector<SoupServerMessage*> closed;
  std::vector<SoupServerMessage*> stalled;
  for (auto& [msg, watch] : requests_.watches) {
    // A watch without a socket counts as closed.
    const SweepFacts facts{.connection_closed = !watch.socket || g_socket_is_closed(watch.socket.get()),
                           .shut = watch.shut,
                           .paused = watch.paused,
                           .holds_slot = watch.holds_slot,
                           .quiet = now - watch.last_activity};
    switch (sweep_step(facts, limits_)) {
      case SweepStep::End: closed.push_back(msg); break;
      case SweepStep::ShutDown:
        // sweep_step keeps a shut request, so later sweeps do not shut it again.
        watch.shut = true;
        g_socket_shutdown(watch.socket.get(), TRUE, TRUE, nullptr);
        break;
      case SweepStep::YieldSlot: stalled.push_back(msg); break;
      case SweepStep::Keep: break;
    }
  }
  for (auto* msg : closed) end_(msg);
  for (auto* msg : stalled) slots_.yield(msg);
  idle_.expire(now, limits_.idle_timeout);
}

}  // namespace moravel_qc
