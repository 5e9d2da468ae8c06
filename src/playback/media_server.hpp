#pragma once
// Answers the page player's requests for the open movie and its playback copy.
// The loopback media server calls these: the lookup on its own thread, the read on a worker.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "playback/media_file.hpp"
#include "session.hpp"

namespace moravel_qc {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

inline constexpr uint64_t kMaxMediaReply = 4 * 1024 * 1024;
// What a streamed reply reads at a time.
inline constexpr uint64_t kMediaStreamChunk = 1024 * 1024;
// What a streamed reply reads first: its status goes out with it, and the player's seek waits
// for that.
inline constexpr uint64_t kMediaFirstChunk = 128 * 1024;

// How a reply that would run past kMaxMediaReply is shaped.
enum class ReplyShape {
  // Cut to kMaxMediaReply: the client asks again for the rest.
  Capped,
  // A GET without Range, or with one open-ended range, gets everything to the end of the file,
  // read and sent in chunks. WebKitGTK's player takes the end of a cut reply to an open-ended
  // request for the end of the movie and stalls, and GStreamer's HTTP source takes the length of
  // a cut first reply (sent without Range) for the movie's size, so the index at the end is never read.
  StreamOpenEnded,
};

struct MediaRequest {
  std::string method;
  // Path and optional query as received, not percent-decoded ("/movie-3?t=1").
  std::string target;
  HeaderList headers;
  // "main" only for requests the server has tied to this run's window.
  std::string window_label;
};

struct MediaResponse {
  int status = 404;
  HeaderList headers;  // in sending order
  // The file and the part of it that is the body; no file means an empty body.
  std::shared_ptr<MediaFile> file;
  uint64_t offset = 0;
  uint64_t count = 0;
  // count is larger than kMaxMediaReply: read it with read_media_chunk, never whole.
  bool streamed = false;
};

// The playback key of a target: its path without the query, every leading "/" removed.
std::string_view media_key(std::string_view target);

// A share of the file the request names, or none (404). Holds the session lock only for the
// lookup.
std::shared_ptr<MediaFile> resolve_media(SharedSession& shared, const MediaRequest& request);

// Status, headers and the part of the file to send; reads nothing.
MediaResponse plan_media_response(std::shared_ptr<MediaFile> file, const MediaRequest& request,
                                  ReplyShape shape = ReplyShape::Capped);

// Lookup and plan together.
MediaResponse answer_media_request(SharedSession& shared, const MediaRequest& request,
                                   ReplyShape shape = ReplyShape::Capped);

// Reads the planned body. A read that fails (also a file that became shorter) turns the
// response into a 500 without headers and gives an empty body.
std::vector<uint8_t> read_media_body(MediaResponse& response);

// Bytes read for a reply. The buffer is not zeroed first: clearing 4 MiB costs about as much
// as reading them from the page cache.
struct MediaBytes {
  std::unique_ptr<uint8_t[]> data;
  size_t size = 0;
};

// The part of a planned body that starts done bytes in: at most chunk bytes, never past count.
// A read that fails or ends early gives the system's text or "unexpected end of file".
qc_engine::Result<MediaBytes> read_media_chunk(const MediaResponse& response, uint64_t done, uint64_t chunk);

// Header lookup ignoring ASCII case; several fields of one name are joined with ", ".
std::optional<std::string> find_header(const HeaderList& headers, std::string_view name);

}  // namespace moravel_qc
