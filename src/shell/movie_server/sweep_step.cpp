#include "shell/movie_server/sweep_step.hpp"

namespace moravel_qc {

SweepStep sweep_step(const SweepFacts& facts, const LoopbackLimits& limits) {
  if (facts.connection_closed) return SweepStep::End;
  // The server's own wait never counts against the client.
  if (facts.shut || facts.paused) return SweepStep::Keep;
  if (facts.quiet >= limits.idle_timeout) return SweepStep::ShutDown;
  if (facts.holds_slot && facts.quiet >= limits.stalled_reply_yield) return SweepStep::YieldSlot;
  return SweepStep::Keep;
}

}  // namespace moravel_qc
