#pragma once
// A movie's fingerprint: the SHA-256 of every byte of the file, as 64 lower-case hex digits.
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "qc_engine/result.hpp"

namespace moravel_qc {

// Percent of the file read so far. A sink whose page is gone sets the cancel flag itself.
using FingerprintProgress = std::function<void(double percent)>;

inline constexpr size_t kFingerprintReadSize = 1024 * 1024;

// The clock that paces the progress messages; tests pass their own.
using FingerprintClock = std::function<std::chrono::steady_clock::time_point()>;

// Reads the file sequentially in reads of up to 1 MiB through one buffer, checking the cancel
// flag before each read. Sends 0 first, then at most one percentage every 200 ms.
// The digest, nothing when cancelled, or the system's text of a failed open, status or read.
qc_engine::Result<std::optional<std::string>> fingerprint(const std::string& path, const std::atomic<bool>& cancel,
                                                          const FingerprintProgress& progress);
qc_engine::Result<std::optional<std::string>> fingerprint(const std::string& path, const std::atomic<bool>& cancel,
                                                          const FingerprintProgress& progress,
                                                          const FingerprintClock& now);

}  // namespace moravel_qc
