// qc-engine playback-copy MOVIE OUT.mp4: writes the playback copy; each progress report (seconds
// of the movie written) is one JSON number on a line of standard error. SIGINT, SIGTERM and
// SIGHUP stop FFmpeg. The copy is written under a temporary name beside OUT and renamed only
// when it is complete, so a cancelled or failed run leaves no partial file behind.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "commands.hpp"
#include "qc_engine/json.hpp"
#include "qc_engine/scan/playback.hpp"

namespace qc_driver {
namespace {

std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void on_interrupt(int) { interrupted.store(true); }

// A fresh file beside `output` that keeps its extension (FFmpeg picks the format by it).
std::optional<std::string> partial_beside(const std::filesystem::path& output) {
  const auto folder = output.parent_path().empty() ? std::filesystem::path(".") : output.parent_path();
  const std::string extension = output.extension().string();
  std::string name = (folder / ("." + output.stem().string() + ".partial-XXXXXX" + extension)).string();
  const int fd = ::mkstemps(name.data(), static_cast<int>(extension.size()));
  if (fd < 0) return std::nullopt;
  ::close(fd);
  return name;
}

}  // namespace

int playback_copy_command(const std::vector<std::string>& args) {
  if (args.size() != 2) {
    std::fputs("usage: qc-engine playback-copy MOVIE OUT.mp4\n", stderr);
    return 2;
  }
  // Without this a signal would end us with FFmpeg's partial output left behind.
  struct sigaction action = {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);

  const auto partial = partial_beside(args[1]);
  if (!partial) {
    std::fprintf(stderr, "Creating the playback copy: %s\n", std::strerror(errno));
    return 1;
  }
  const auto done = qc_engine::scan::prepare_playback(args[0], *partial, interrupted, [](double seconds) {
    const std::string line = qc_engine::to_json_text(qc_engine::Json(seconds)) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  });
  if (!done || interrupted.load()) {
    ::unlink(partial->c_str());
    if (!done) {
      std::fprintf(stderr, "%s\n", done.error().c_str());
      return 1;
    }
    std::fputs("Cancelled.\n", stderr);
    return 130;
  }
  if (::rename(partial->c_str(), args[1].c_str()) != 0) {
    const int error = errno;
    ::unlink(partial->c_str());
    std::fprintf(stderr, "Saving the playback copy: %s\n", std::strerror(error));
    return 1;
  }
  return 0;
}

}  // namespace qc_driver
