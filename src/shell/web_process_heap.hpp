#pragma once

#include <optional>
#include <string>

namespace moravel_qc {

// glibc's heap settings for the web view's processes, which take the host's environment when
// they start. The web process's media threads free frame-sized buffers; under glibc's defaults
// those land in per-thread arenas that keep them, and the process grows with every movie.
class WebProcessHeap {
 public:
  // Processes started from now on get two arenas and buffers of 256 KiB or more mapped on their
  // own, so a freed frame goes back to the system. The user's own tunables come last and win.
  void apply();
  // The environment as it was, so the host's later children (ffmpeg) run on glibc's defaults.
  void restore();

  static constexpr const char* kTunables = "glibc.malloc.arena_max=2:glibc.malloc.mmap_threshold=262144";

 private:
  bool applied_ = false;
  std::optional<std::string> previous_;
};

}  // namespace moravel_qc
