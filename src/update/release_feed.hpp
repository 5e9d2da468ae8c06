#pragma once
// The release feed: one JSON object naming the newest release and, per platform, its archive
// address and minisign signature.
//   {"version":"0.5.0","notes":"…","pub_date":"2026-12-01T00:00:00Z",
//    "platforms":{"linux-x86_64":{"url":"https://…","signature":"…"}}}
#include <cstddef>
#include <string>
#include <string_view>

#include "qc_engine/result.hpp"

namespace moravel_qc::update {

inline constexpr size_t kMaxFeedBytes = 1 << 20;
inline constexpr std::string_view kPlatform = "linux-x86_64";

struct Release {
  std::string version;
  std::string notes;
  std::string pub_date;
  std::string url;
  std::string signature;
};

qc_engine::Result<Release> parse_release_feed(std::string_view body, std::string_view platform = kPlatform);

// Release builds fetch only over HTTPS; a test build may also name a loopback HTTP server.
bool address_allowed(std::string_view url, bool allow_loopback_http);

}  // namespace moravel_qc::update
