/*
 * Tests RequestTargetReader, which is fed the raw bytes of a connection and, through take, yields
 * each request's target exactly as sent, or nullopt when none is known. targets_of feeds each case
 * whole and one byte at a time and requires both to agree, so results cannot depend on how reads
 * split the stream. The 64 given to each reader is the limit that the 70-character target goes
 * past.
 */
#include "playback/request_target_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace moravel_qc {
namespace {

// Every target the reader gives for the bytes, fed whole and then one byte at a time.
std::vector<std::optional<std::string>> targets_of(const std::string& bytes, size_t requests) {
  std::vector<std::optional<std::string>> whole, bytewise;
  RequestTargetReader at_once(64);
  at_once.feed(bytes);
  RequestTargetReader piecewise(64);
  for (char c : bytes) piecewise.feed(std::string_view(&c, 1));
  // take is called a fixed number of times; a trailing nullopt shows that no further target
  // exists.
  for (size_t i = 0; i < requests; ++i) {
    whole.push_back(at_once.take());
    bytewise.push_back(piecewise.take());
  }
  EXPECT_EQ(whole, bytewise) << bytes;
  return whole;
}

TEST(RequestTargetReader, KeepsEachTargetAsSent) {
  using T = std::vector<std::optional<std::string>>;
  // Bodies are skipped by Content-Length, whatever the header's case: "GET /x HTTP/1.1\r\n" is
  // exactly 17 bytes, so /b comes next.
  const struct {
    const char* name;
    std::string bytes;
    size_t requests;
    T expected;
  } cases[] = {
      {"escapes and dot segments kept", "GET /t/../t/movie%2D1?x=%41 HTTP/1.1\r\nHost: h\r\n\r\n", 2,
       T{"/t/../t/movie%2D1?x=%41", std::nullopt}},
      {"two requests in a row", "GET /a HTTP/1.1\r\n\r\nHEAD /b HTTP/1.1\r\nRange: bytes=0-\r\n\r\n", 3,
       T{"/a", "/b", std::nullopt}},
      {"empty lines before a request", "\r\n\r\nGET /a HTTP/1.1\r\n\r\n", 1, T{"/a"}},
      {"bare line feeds", "GET /a HTTP/1.1\nHost: h\n\nGET /b HTTP/1.1\n\n", 2, T{"/a", "/b"}},
      {"a body that looks like a request",
       "POST /a HTTP/1.1\r\ncontent-LENGTH: 17\r\n\r\nGET /x HTTP/1.1\r\nGET /b HTTP/1.1\r\n\r\n", 3,
       T{"/a", "/b", std::nullopt}},
      {"a body of the stated length", "POST /a HTTP/1.1\r\nContent-Length: 3\r\n\r\nabcGET /b HTTP/1.1\r\n\r\n", 2,
       T{"/a", "/b"}},
      {"a request line without a version", "GET /a\r\n\r\n", 1, T{""}},
      // Past these the reader cannot tell where the next request begins, so it gives nothing.
      {"a chunked body",
       "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\nGET /b HTTP/1.1\r\n\r\n", 2,
       T{std::nullopt, std::nullopt}},
      {"a length that is not a number", "POST /a HTTP/1.1\r\nContent-Length: 3x\r\n\r\nGET /b HTTP/1.1\r\n\r\n", 2,
       T{std::nullopt, std::nullopt}},
      {"a line over the limit", "GET /" + std::string(70, 'a') + " HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\n\r\n", 2,
       T{std::nullopt, std::nullopt}},
  };
  // A request line without a version gives an empty target rather than nullopt, and after a
  // chunked body, a bad length or an overlong line even later requests give nothing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(targets_of(c.bytes, c.requests), c.expected);
  }
}

// Whether the bytes, fed whole and one byte at a time, hold a line of a request head that is not UTF-8.
TEST(RequestTargetReader, RefusesAHeadThatIsNotUtf8) {
  // A later request's bad header refuses the whole stream, while a line not yet ended is not
  // judged and body bytes are never checked.
  const struct {
    const char* name;
    std::string bytes;
    bool refused;
  } cases[] = {
      {"a header value in Latin-1", "GET /a HTTP/1.1\r\nX-Name: caf\xe9\r\n\r\n", true},
      {"a target in Latin-1", "GET /caf\xe9 HTTP/1.1\r\n\r\n", true},
      {"a second request's header", "GET /a HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\nX: \xff\r\n", true},
      {"a line still to end", "GET /a HTTP/1.1\r\nX-Name: caf\xe9", false},
      {"a header in UTF-8", "GET /a HTTP/1.1\r\nX-Name: caf\xc3\xa9\r\n\r\n", false},
      {"a body in Latin-1", "POST /a HTTP/1.1\r\nContent-Length: 1\r\n\r\n\xe9", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RequestTargetReader at_once(64);
    at_once.feed(c.bytes);
    RequestTargetReader piecewise(64);
    for (char b : c.bytes) piecewise.feed(std::string_view(&b, 1));
    EXPECT_EQ(at_once.refused(), c.refused);
    EXPECT_EQ(piecewise.refused(), c.refused);
    // A refused reader gives no target at all, not even the /a of the third case, whose own head
    // was valid.
    if (c.refused) {
      EXPECT_EQ(at_once.take(), std::nullopt) << "a target of a refused head";
    }
  }
}

}  // namespace
}  // namespace moravel_qc
