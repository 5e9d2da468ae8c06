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
  // - glibc's heap with two arenas and buffers of 256 KiB or more mapped on their own: the
  //   media threads free frame-sized buffers, which per-thread arenas would keep for good;
  // - GStreamer's own HTTP source ahead of WebKit's for the player's movie. WebKit's source
  //   stops its request at 2 % of the movie and makes each new one on the page's main thread,
  //   which starved 2160p ProRes to a halt; GStreamer's reads on its streaming thread;
  // - no http_proxy, which that source would send the loopback requests through.
  // The user's own tunables and ranks come last and win.
  void apply();
  void restore();

  static constexpr const char* kTunables = "glibc.malloc.arena_max=2:glibc.malloc.mmap_threshold=262144";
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
