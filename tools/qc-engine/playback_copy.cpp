// qc-engine playback-copy MOVIE OUT.mp4: writes the playback copy; each progress report (seconds
// of the movie written) is one JSON number on a line of standard error. SIGINT stops FFmpeg.
#include <signal.h>

#include <atomic>
#include <cstdio>

#include "commands.hpp"
#include "qc_engine/json.hpp"
#include "qc_engine/scan/playback.hpp"

namespace qc_driver {
namespace {

std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void on_interrupt(int) { interrupted.store(true); }

}  // namespace

int playback_copy_command(const std::vector<std::string>& args) {
  if (args.size() != 2) {
    std::fputs("usage: qc-engine playback-copy MOVIE OUT.mp4\n", stderr);
    return 2;
  }
  // Without this an interrupt would end us and leave FFmpeg, in its own process group, running.
  struct sigaction action = {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);

  const auto done = qc_engine::scan::prepare_playback(args[0], args[1], interrupted, [](double seconds) {
    const std::string line = qc_engine::to_json_text(qc_engine::Json(seconds)) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  });
  if (!done) {
    std::fprintf(stderr, "%s\n", done.error().c_str());
    return 1;
  }
  if (interrupted.load()) {
    std::fputs("Cancelled.\n", stderr);
    return 130;
  }
  return 0;
}

}  // namespace qc_driver
