#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace moravel_qc {

// Follows the bytes a client sends on one HTTP/1.1 connection and keeps each request's target
// exactly as it was sent, before any server decodes or normalises it. Request bodies are skipped
// by their Content-Length; a chunked body or an overlong line loses the thread, and from then on
// no target is given, so the connection's later requests fail closed. A request head with
// bytes that are not UTF-8 is refused: no server should parse it.
class RequestTargetReader {
 public:
  explicit RequestTargetReader(size_t max_line_bytes) : max_line_(max_line_bytes) {}

  void feed(std::string_view bytes);
  // The oldest request's target not yet taken; nothing when none was read or the thread is lost.
  std::optional<std::string> take();
  // A line of a request head was not UTF-8; nothing after it is read.
  bool refused() const { return refused_; }

 private:
  enum class State { RequestLine, Headers, Body, Lost };
  void line_done(std::string_view line);

  size_t max_line_;
  State state_ = State::RequestLine;
  std::string line_;
  unsigned long long body_left_ = 0;
  bool chunked_ = false;
  bool refused_ = false;
  std::deque<std::string> targets_;
};

}  // namespace moravel_qc
