#pragma once

#include <optional>
#include <string>
#include <vector>

namespace moravel_qc {

// What the web view's processes find in the environment, which they take from the host's when
// they start; the host's later children (ffmpeg) and its own update requests see the user's.
class WebProcessEnvironment {
 public:
  // Processes started from now on get:
  // - glibc's heap with two arenas, which frame-sized buffers come from and go back to: per-thread
  //   arenas would keep what the media threads free for good, and a frame mapped on its own is
  //   faulted in page by page each time, which made the main thread's share of a seek 50 ms
  //   longer. Free space past 32 MiB at an arena's top goes back to the system;
  // - GStreamer's own HTTP source ahead of WebKit's for the player's movie. WebKit's source
  //   stops its request at 2 % of the movie and makes each new one on the page's main thread,
  //   which starved 2160p ProRes to a halt; GStreamer's reads on its streaming thread;
  // - no http_proxy, which that source would send the loopback requests through.
  // The user's own tunables and ranks come last and win.
  void apply();
  void restore();

  static constexpr const char* kTunables =
      "glibc.malloc.arena_max=2:glibc.malloc.mmap_threshold=33554432:glibc.malloc.trim_threshold=33554432";
  static constexpr const char* kFeatureRanks = "souphttpsrc:MAX";

 private:
  struct Saved {
    std::string name;
    std::optional<std::string> value;
  };
  std::vector<Saved> saved_;
  bool applied_ = false;
};

}  // namespace moravel_qc
