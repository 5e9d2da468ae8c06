#pragma once
// A whole scan of a movie by one method, as the command runs it, for tests that compare methods.
#include <atomic>
#include <string>

#include "qc_engine/prores/inspection.hpp"
#include "qc_engine/scan/pipeline.hpp"

namespace qc_test {

struct Scanned {
  qc_engine::scan::ScanReport report;
  std::string error;  // empty when the scan gave a report
};

inline Scanned scan_movie(const std::string& path, qc_engine::scan::ScanMethod method) {
  const auto inspection = qc_engine::prores::open(path);
  if (!inspection.ok()) return {{}, inspection.error()};
  std::atomic<bool> cancel{false};
  const auto outcome =
      qc_engine::scan::scan_with_method(path, *inspection, method, cancel, [](const qc_engine::scan::ScanProgress&) {});
  if (!outcome.ok()) return {{}, outcome.error()};
  if (!outcome->has_value()) return {{}, "cancelled"};
  return {**outcome, {}};
}

}  // namespace qc_test
