// qc-engine scan [--method automatic|builtIn|compatibility] MOVIE: progress as JSON lines on
// standard error, the report (or null when interrupted) on standard output.
#include <signal.h>

#include <atomic>
#include <cstdio>

#include "commands.hpp"
#include "qc_engine/json.hpp"
#include "qc_engine/prores/inspection.hpp"
#include "qc_engine/scan/pipeline.hpp"

namespace qc_driver {

namespace {

std::atomic<bool> interrupted = false;
static_assert(std::atomic<bool>::is_always_lock_free);

// The handler only stores to the lock-free atomic, checked by the static_assert, and the scan
// polls that flag to stop.
void on_interrupt(int) { interrupted.store(true); }

void write_line(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fputc('\n', stream);
  // Flushing after each line lets a reader of a pipe see every progress line as soon as it is
  // written.
  std::fflush(stream);
}

}  // namespace

int scan_command(const std::vector<std::string>& args) {
  auto method = std::optional<qc_engine::scan::ScanMethod>(qc_engine::scan::ScanMethod::Automatic);
  std::string path;
  bool bad = false;
  for (size_t i = 0; i < args.size(); ++i) {
    // "--method" takes the next argument, and an unknown method leaves method empty. A trailing
    // "--method" or a second path sets bad, so usage is printed.
    if (args[i] == "--method" && i + 1 < args.size()) {
      method = qc_engine::scan::parse_scan_method(qc_engine::Json(args[++i]));
    } else if (path.empty() && args[i] != "--method") {
      path = args[i];
    } else {
      bad = true;
    }
  }
  if (bad || path.empty() || !method) {
    std::fputs("usage: qc-engine scan [--method automatic|builtIn|compatibility] MOVIE\n", stderr);
    return 2;
  }

  // Only SIGINT is caught, and without SA_RESTART.
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);

  const auto inspection = qc_engine::prores::open(path);
  if (!inspection) {
    write_line(stderr, inspection.error());
    return 1;
  }
  const auto outcome = qc_engine::scan::scan_with_method(
      path, *inspection, *method, interrupted, [](const qc_engine::scan::ScanProgress& progress) {
        write_line(stderr, qc_engine::to_json_text(qc_engine::scan::to_json(progress)));
      });
  if (!outcome) {
    write_line(stderr, outcome.error());
    return 1;
  }
  const auto& report = outcome.value();
  // An empty report is printed as null and still exits with 0.
  write_line(stdout, report ? qc_engine::to_json_text(qc_engine::scan::to_json(*report)) : "null");
  return 0;
}

}  // namespace qc_driver
