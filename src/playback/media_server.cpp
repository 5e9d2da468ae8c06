/*
 * Turns a player's HTTP request into a reply plan and then reads that plan's body. resolve_media
 * holds the session lock only long enough to map the target's key to a file share.
 * plan_media_response then fixes the status, the headers and the byte window without touching the
 * file. read_media_body reads the window whole, and read_media_chunk reads it in pieces when
 * streamed is set.
 */
#include "playback/media_server.hpp"

#include <algorithm>

#include "playback/byte_ranges.hpp"

namespace moravel_qc {

namespace {

// Only A to Z are folded, so any byte outside ASCII must match exactly; a length mismatch ends the
// comparison before any byte is looked at.
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

MediaResponse bare(int status) {
  MediaResponse response;
  response.status = status;
  return response;
}

}  // namespace

std::optional<std::string> find_header(const HeaderList& headers, std::string_view name) {
  std::optional<std::string> joined;
  for (const auto& [key, value] : headers) {
    if (!same_name(key, name)) continue;
    // Fields of the same name are joined in list order; for example, "bytes=0-1" then "bytes=5-"
    // gives "bytes=0-1, bytes=5-".
    joined = joined ? *joined + ", " + value : value;
  }
  return joined;
}

std::string_view media_key(std::string_view target) {
  // When there is no '?', find gives npos and substr keeps the whole target; for example,
  // "/movie-3?t=1" becomes "/movie-3" and then "movie-3". A target of "" or "?x" becomes "/" and
  // is stripped to the empty key.
  std::string_view path = target.substr(0, target.find('?'));
  if (path.empty()) path = "/";
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return path;
}

std::shared_ptr<MediaFile> resolve_media(SharedSession& shared, const MediaRequest& request) {
  // A request not tied to this run's window gets no file, which plans as a 404 just like an
  // unknown key.
  if (request.window_label != "main") return nullptr;
  // The Locked temporary ends with the full expression, so the lock is released as soon as the
  // share has been copied out.
  return shared.lock()->media_for_key(media_key(request.target));
}

MediaResponse plan_media_response(std::shared_ptr<MediaFile> file, const MediaRequest& request, ReplyShape shape) {
  if (!file) return bare(404);
  const bool head = request.method == "HEAD";
  if (!head && request.method != "GET") return bare(405);

  const uint64_t len = file->len();
  MediaResponse response;
  // These three headers go on every 200, 206 and 416 reply; the 404 and 405 replies carry no
  // headers.
  response.headers = {{"Accept-Ranges", "bytes"}, {"Cache-Control", "no-store"}, {"Content-Type", file->mime()}};
  // HEAD always answers 200 with the whole length, even when a Range is present, and it has no
  // body because file stays null.
  if (head) {
    response.status = 200;
    response.headers.emplace_back("Content-Length", std::to_string(len));
    return response;
  }

  const bool streams = shape == ReplyShape::StreamOpenEnded;
  bool partial = false;
  uint64_t offset = 0;
  uint64_t count = 0;
  if (const auto range = find_header(request.headers, "Range")) {
    const auto set = parse_byte_ranges(*range, len);
    // Only a single satisfiable range is served. An unparsable header, several ranges or an
    // unsatisfiable range all get a 416 that states the full length.
    if (!set || set->named != 1 || set->satisfiable.size() != 1) {
      response.status = 416;
      response.headers.emplace_back("Content-Range", "bytes */" + std::to_string(len));
      return response;
    }
    const ByteRange& chosen = set->satisfiable.front();
    offset = chosen.first;
    // With a 10 MiB file and "bytes=1000-" under Capped, count is 4194304, so the reply carries
    // "bytes 1000-4195303/10485760". Under StreamOpenEnded, the same request keeps its whole
    // length.
    count = streams && chosen.open_ended ? chosen.length : std::min(chosen.length, kMaxMediaReply);
    partial = true;
  } else {
    // Without a Range, a Capped reply becomes a 206 only when the file is longer than
    // kMaxMediaReply. Its Content-Range then gives the client the full size.
    count = streams ? len : std::min(len, kMaxMediaReply);
    partial = count < len;
  }

  response.status = partial ? 206 : 200;
  response.headers.emplace_back("Content-Length", std::to_string(count));
  if (partial) {
    response.headers.emplace_back("Content-Range", "bytes " + std::to_string(offset) + "-" +
                                                       std::to_string(offset + count - 1) + "/" + std::to_string(len));
  }
  response.file = std::move(file);
  response.offset = offset;
  response.count = count;
  // Only StreamOpenEnded can plan a count above the cap, so a Capped plan is never marked
  // streamed.
  response.streamed = count > kMaxMediaReply;
  return response;
}

MediaResponse answer_media_request(SharedSession& shared, const MediaRequest& request, ReplyShape shape) {
  return plan_media_response(resolve_media(shared, request), request, shape);
}

std::vector<uint8_t> read_media_body(MediaResponse& response) {
  if (!response.file) return {};
  auto bytes = response.file->read_at(response.offset, response.count);
  if (!bytes) {
    // This replaces the whole plan, including its headers and its file, so the caller sends a bare
    // 500 instead of the planned reply.
    response = bare(500);
    return {};
  }
  return std::move(bytes).value();
}

qc_engine::Result<MediaBytes> read_media_chunk(const MediaResponse& response, uint64_t done, uint64_t chunk) {
  MediaBytes bytes;
  // With no file, or once done reaches count, the result is an empty MediaBytes of size 0. For
  // example, with count 10 MiB, done 9.5 MiB and chunk 1 MiB, the last read is 0.5 MiB.
  if (!response.file || done >= response.count) return bytes;
  bytes.size = static_cast<size_t>(std::min(chunk, response.count - done));
  bytes.data = std::make_unique_for_overwrite<uint8_t[]>(bytes.size);
  if (auto read = response.file->read_into(response.offset + done, {bytes.data.get(), bytes.size}); !read.ok())
    return qc_engine::fail(read.error());
  return bytes;
}

}  // namespace moravel_qc
