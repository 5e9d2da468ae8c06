/*
 * Table test of sweep_step, which decides from one request's SweepFacts and the LoopbackLimits
 * whether to keep, end, shut down, or free the slot of a request. A closed connection ends the
 * request whatever else holds. Being shut or paused keeps it, as it does while quiet stays below
 * the limits that apply. Traced with stalled_reply_yield 300ms and idle_timeout 1000ms: a slot
 * holder quiet for 299ms is kept, at 300ms it yields its slot, and at 1000ms it is shut down.
 */
#include "shell/movie_server/sweep_step.hpp"

#include <gtest/gtest.h>

namespace moravel_qc {
namespace {

using namespace std::chrono_literals;

TEST(SweepStep, EachRequestGetsTheStepItsStateCallsFor) {
  const LoopbackLimits limits{.idle_timeout = 1000ms, .stalled_reply_yield = 300ms};
  const struct {
    const char* name;
    SweepFacts facts;
    SweepStep step;
  } cases[] = {
      {"just active", {.quiet = 0ms}, SweepStep::Keep},
      {"quiet, short of every limit", {.holds_slot = true, .quiet = 299ms}, SweepStep::Keep},
      {"its connection is closed", {.connection_closed = true, .quiet = 0ms}, SweepStep::End},
      {"closed while shut and paused",
       {.connection_closed = true, .shut = true, .paused = true, .quiet = 5000ms},
       SweepStep::End},
      {"idle for the time-out", {.quiet = 1000ms}, SweepStep::ShutDown},
      {"idle while the server reads for it", {.paused = true, .quiet = 5000ms}, SweepStep::Keep},
      {"already shut down", {.shut = true, .quiet = 5000ms}, SweepStep::Keep},
      {"its client stopped taking its reply", {.holds_slot = true, .quiet = 300ms}, SweepStep::YieldSlot},
      {"stopped taking a reply that holds no slot", {.holds_slot = false, .quiet = 300ms}, SweepStep::Keep},
      {"stopped taking it for the whole time-out", {.holds_slot = true, .quiet = 1000ms}, SweepStep::ShutDown},
      {"a held reply waits for the server's read",
       {.paused = true, .holds_slot = true, .quiet = 500ms},
       SweepStep::Keep},
      {"a shut reply keeps its slot until it ends",
       {.shut = true, .holds_slot = true, .quiet = 500ms},
       SweepStep::Keep},
  };
  // The case name is streamed into each failure, so a failing row can be identified.
  for (const auto& c : cases) EXPECT_EQ(sweep_step(c.facts, limits), c.step) << c.name;
}

}  // namespace
}  // namespace moravel_qc
