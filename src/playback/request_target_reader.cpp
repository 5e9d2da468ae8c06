/*
 * Splits a connection's bytes into lines of at most max_line_ bytes and walks a state machine:
 * request line, headers, then either a skipped body or the next request line. feed keeps a partial
 * line in line_ across calls. line_done queues each target, and take hands the targets out oldest
 * first. Any framing the reader cannot follow moves it to Lost, which clears the queue and stops
 * all further reading.
 */
#include "playback/request_target_reader.hpp"

#include <algorithm>
#include <charconv>

#include "ascii_case.hpp"
#include "qc_engine/text.hpp"

namespace moravel_qc {

namespace {

bool starts_with_name(std::string_view line, std::string_view name) {
  // The name must be followed directly by ':', so "content-length :" and "content-lengthx:" do not
  // match.
  if (line.size() <= name.size() || line[name.size()] != ':') return false;
  return equals_ignoring_ascii_case(line.substr(0, name.size()), name);
}

std::string_view field_value(std::string_view line) {
  // Only lines that starts_with_name has matched come here, so a ':' is always found.
  line.remove_prefix(line.find(':') + 1);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  return line;
}

}  // namespace

void RequestTargetReader::feed(std::string_view bytes) {
  while (!bytes.empty() && state_ != State::Lost) {
    if (state_ == State::Body) {
      // Body bytes are dropped without being scanned for lines. For example, with a Content-Length
      // of 5, a feed of "helloGET /b HTTP/1.1" resumes at "GET".
      const auto skip = static_cast<size_t>(std::min<unsigned long long>(body_left_, bytes.size()));
      bytes.remove_prefix(skip);
      body_left_ -= skip;
      if (body_left_ == 0) state_ = State::RequestLine;
      continue;
    }
    const size_t end = bytes.find('\n');
    const size_t take = end == std::string_view::npos ? bytes.size() : end;
    // The limit counts the line without its '\n' but with any '\r', so a line of exactly max_line_
    // bytes is still accepted.
    if (line_.size() + take > max_line_) {
      state_ = State::Lost;
      break;
    }
    line_.append(bytes.substr(0, take));
    // A line that has no '\n' yet waits in line_ for the next feed.
    if (end == std::string_view::npos) break;
    bytes.remove_prefix(end + 1);
    std::string_view line = line_;
    // Both CRLF and bare LF endings are accepted.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line_done(line);
    line_.clear();
  }
  if (state_ == State::Lost) {
    line_.clear();
    // Targets read before the loss are dropped as well, so even complete earlier requests get
    // nothing from take.
    targets_.clear();
  }
}

void RequestTargetReader::line_done(std::string_view line) {
  // A line that lossy_utf8 changes is not valid UTF-8.
  if (qc_engine::lossy_utf8(line) != line) {
    refused_ = true;
    state_ = State::Lost;
    return;
  }
  if (state_ == State::RequestLine) {
    if (line.empty()) return;  // empty lines before a request are allowed
    const size_t first = line.find(' ');
    const size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    // "GET /a HTTP/1.1" queues "/a". A line with fewer than two spaces queues an empty target,
    // which keeps the queue aligned with the requests.
    targets_.emplace_back(second == std::string_view::npos ? std::string_view{}
                                                           : line.substr(first + 1, second - first - 1));
    body_left_ = 0;
    chunked_ = false;
    state_ = State::Headers;
    return;
  }
  // Headers.
  if (!line.empty()) {
    if (starts_with_name(line, "content-length")) {
      const std::string_view value = field_value(line);
      unsigned long long length = 0;
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
      // A value that is not all digits, such as an empty one or "5, 5", loses the thread. Among
      // several valid Content-Length lines, the last one wins.
      if (error != std::errc{} || end != value.data() + value.size())
        state_ = State::Lost;
      else
        body_left_ = length;
    } else if (starts_with_name(line, "transfer-encoding")) {
      chunked_ = true;  // any coding but none leaves the body's end to the coding
    }
    return;
  }
  // A blank line ends the head: a chunked body cannot be skipped, a length of zero goes straight
  // to the next request line, and any other length is skipped as a body.
  if (chunked_)
    state_ = State::Lost;
  else
    state_ = body_left_ > 0 ? State::Body : State::RequestLine;
}

std::optional<std::string> RequestTargetReader::take() {
  if (state_ == State::Lost || targets_.empty()) return std::nullopt;
  std::string target = std::move(targets_.front());
  targets_.pop_front();
  return target;
}

}  // namespace moravel_qc
