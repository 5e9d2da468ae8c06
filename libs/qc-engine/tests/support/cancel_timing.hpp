#pragma once
// How soon a cancelled FFmpeg run must be back: the 40 ms watcher poll, the kill and the wait.
// Sanitizer builds run several times slower and get more room.
#include <chrono>

namespace qc_test {
#if defined(__SANITIZE_ADDRESS__)
inline constexpr std::chrono::milliseconds CANCEL_RETURN_LIMIT{250};
#else
inline constexpr std::chrono::milliseconds CANCEL_RETURN_LIMIT{100};
#endif
}  // namespace qc_test
