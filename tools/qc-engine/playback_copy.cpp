// qc-engine playback-copy MOVIE OUT.mp4: writes the playback copy; each progress report (seconds
// of the movie written) is one JSON number on a line of standard error. SIGINT, SIGTERM and
// SIGHUP stop FFmpeg. The copy is written under a temporary name beside OUT and renamed only
// when it is complete, so a cancelled or failed run leaves no partial file behind; what a killed
// run left for the same OUT, the next run removes.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "commands.hpp"
#include "qc_engine/json.hpp"
#include "qc_engine/scan/playback.hpp"

namespace qc_driver {
namespace {

std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void on_interrupt(int) { interrupted.store(true); }

std::string partial_head(const std::filesystem::path& output) { return "." + output.stem().string() + ".partial-"; }

std::filesystem::path folder_of(const std::filesystem::path& output) {
  return output.parent_path().empty() ? std::filesystem::path(".") : output.parent_path();
}

// What runs for the same output left when they were killed: their partial files, which no
// running copy holds locked. Other outputs' partials and anything else stay.
void remove_killed_runs_partials(const std::filesystem::path& output) {
  const std::string head = partial_head(output);
  const std::string extension = output.extension().string();
  DIR* listing = ::opendir(folder_of(output).c_str());
  if (!listing) return;
  const int dir = ::dirfd(listing);
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name.size() != head.size() + 6 + extension.size() || !name.starts_with(head) || !name.ends_with(extension) ||
        !std::all_of(name.begin() + long(head.size()), name.begin() + long(head.size() + 6),
                     [](unsigned char c) { return std::isalnum(c) != 0; }))
      continue;
    const int fd = ::openat(dir, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
      ::unlinkat(dir, entry->d_name, 0);
    ::close(fd);
  }
  ::closedir(listing);
}

// A fresh file beside `output` that keeps its extension (FFmpeg picks the format by it), locked
// for as long as this run lasts. Gives its path, or none with errno set.
std::optional<std::string> partial_beside(const std::filesystem::path& output) {
  const std::string extension = output.extension().string();
  std::string name = (folder_of(output) / (partial_head(output) + "XXXXXX" + extension)).string();
  const int fd = ::mkostemps(name.data(), static_cast<int>(extension.size()), O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  (void)::flock(fd, LOCK_EX | LOCK_NB);  // held until we end; never closed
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

  remove_killed_runs_partials(args[1]);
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
