#pragma once
// How soon a cancelled FFmpeg run must be back: the 40 ms watcher poll, the kill and the wait.
// Sanitizer builds run several times slower and get more room.
#include <algorithm>
#include <chrono>
#include <thread>

namespace qc_test {
#if defined(__SANITIZE_ADDRESS__)
inline constexpr std::chrono::milliseconds CANCEL_RETURN_LIMIT{250};
#else
inline constexpr std::chrono::milliseconds CANCEL_RETURN_LIMIT{100};
#endif

// The limit plus what the machine's load adds right now to the wake-ups a cancel goes through
// (the watcher's poll, the readers seeing the pipes close, the wait, the joins): a quiet
// machine keeps the strict limit, a loaded one is not failed for its scheduler's sake.
inline std::chrono::nanoseconds cancel_return_limit() {
  using namespace std::chrono;
  constexpr auto nap = milliseconds(5);
  nanoseconds latest{0};
  for (int i = 0; i < 5; ++i) {
    const auto start = steady_clock::now();
    std::this_thread::sleep_for(nap);
    latest = std::max(latest, duration_cast<nanoseconds>(steady_clock::now() - start - nap));
  }
  return CANCEL_RETURN_LIMIT + 10 * latest;
}
}  // namespace qc_test
