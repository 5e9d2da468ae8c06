#pragma once
// What the idle sweep does to one request, from what it knows of it: no platform calls, so the
// rules read as a table.
#include <chrono>

#include "shell/loopback_media_server.hpp"

namespace moravel_qc {

enum class SweepStep {
  Keep,
  End,        // its connection is gone: forget the request
  ShutDown,   // neither sent nor took anything for the idle time-out
  YieldSlot,  // its client stopped taking its reply: a waiting request may have its slot
};

struct SweepFacts {
  bool connection_closed = false;
  bool shut = false;    // shut down by an earlier sweep
  bool paused = false;  // waits for the server's own read, not for its client
  bool holds_slot = false;
  std::chrono::steady_clock::duration quiet{};  // since it last sent or took anything
};

SweepStep sweep_step(const SweepFacts& facts, const LoopbackLimits& limits);

}  // namespace moravel_qc
