/*
 * Checks the pure helpers behind the loopback media gate, each against a table of inputs and
 * expected results: token comparison, hex text for token bytes, the Host check, turning a tokened
 * URL path into a media request, and the bounded reply-slot queue. No server or socket is
 * involved; each helper is called directly with literal arguments.
 */
#include "playback/loopback_gate.hpp"

#include <gtest/gtest.h>

#include <array>

namespace moravel_qc {
namespace {

// A 32-character hex token. The cases below change it by one character, by length or by the case
// of one letter, to show that only an exact match passes.
const std::string kToken = "0123456789abcdef0123456789abcdef";

TEST(LoopbackGate, TokenComparison) {
  const struct {
    std::string given;
    bool same;
  } cases[] = {
      {kToken, true},
      {"0123456789abcdef0123456789abcdeF", false},  // last character, other case
      {"x123456789abcdef0123456789abcdef", false},  // first character
      {"0123456789abcdef0123456789abcde", false},   // a prefix
      {kToken + "0", false},                        // longer
      {"", false},
      {std::string(kToken.size(), '\0'), false},
  };
  for (const auto& c : cases) EXPECT_EQ(same_token(c.given, kToken), c.same) << c.given;
  EXPECT_FALSE(same_token("", ""));  // an unset token admits nobody
}

TEST(LoopbackGate, TokenTextIsTwoHexDigitsAByte) {
  const std::array<uint8_t, 4> bytes{0x00, 0x0f, 0xa0, 0xff};
  // Each byte becomes two lowercase digits and keeps its leading zero: 0x0f gives "0f" and 0xa0
  // gives "a0", so four bytes give eight characters.
  EXPECT_EQ(token_text(bytes), "000fa0ff");
}

TEST(LoopbackGate, HostMustNameThisServerExactly) {
  const struct {
    std::optional<std::string> host;
    std::string target_host;
    int target_port;
    bool allowed;
  } cases[] = {
      {"127.0.0.1:4321", "127.0.0.1", 4321, true},
      {"127.0.0.1:4322", "127.0.0.1", 4322, false},  // another port
      {"127.0.0.1", "127.0.0.1", -1, false},         // no port
      {"localhost:4321", "localhost", 4321, false},
      {"evil.example:4321", "evil.example", 4321, false},          // a rebound name
      {"127.0.0.1:4321, evil.example", "127.0.0.1", 4321, false},  // two Host fields
      {"127.0.0.1:4321 ", "127.0.0.1", 4321, false},
      {"127.0.0.1:04321", "127.0.0.1", 4321, false},
      {"127.0.0.1:4321", "evil.example", 4321, false},  // absolute form names another host
      {std::nullopt, "127.0.0.1", 4321, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host.value_or("(none)") + " / " + c.target_host);
    // The last argument is the server's own port, 4321. A Host naming 4322 fails even when the
    // request targets 4322. Only the literal address with the exact port text passes, so
    // "localhost", "04321" and a trailing space are all refused.
    EXPECT_EQ(host_allowed(c.host, c.target_host, c.target_port, 4321), c.allowed);
  }
  EXPECT_EQ(loopback_origin(4321), "http://127.0.0.1:4321");
}

TEST(LoopbackGate, UrlPathToMediaRequest) {
  const struct {
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> target;  // none: 404
  } cases[] = {
      {"/" + kToken + "/movie-3", std::nullopt, "/movie-3"},
      {"/" + kToken + "/movie-3", "t=1", "/movie-3?t=1"},
      {"/" + kToken + "//preview-3", std::nullopt, "//preview-3"},
      {"/" + kToken + "/", std::nullopt, "/"},
      {"/" + kToken, std::nullopt, std::nullopt},
      {"/movie-3", std::nullopt, std::nullopt},
      {"/" + kToken.substr(1) + "/movie-3", std::nullopt, std::nullopt},
      {"/" + kToken + "x/movie-3", std::nullopt, std::nullopt},
      {"//" + kToken + "/movie-3", std::nullopt, std::nullopt},
      {kToken + "/movie-3", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The path must start with one slash, the whole token and another slash. That second slash and
    // everything after it become the target, with the query joined by "?". So "/TOKEN//preview-3"
    // keeps "//preview-3", while "/TOKEN" with nothing after it gives no request.
    const auto request = loopback_media_request("GET", c.path, c.query, {{"Range", "bytes=0-"}}, kToken);
    ASSERT_EQ(request.has_value(), c.target.has_value());
    if (!request) continue;
    EXPECT_EQ(request->target, *c.target);
    EXPECT_EQ(request->method, "GET");
    EXPECT_EQ(request->window_label, "main");
    // The lowercase name "range" is expected to find the "Range" header given to the request.
    EXPECT_EQ(find_header(request->headers, "range"), "bytes=0-");
  }
  EXPECT_EQ(header_bytes({{"Host", "127.0.0.1:1"}, {"Range", "bytes=0-"}}), 4u + 11 + 5 + 8);
}

TEST(LoopbackGate, ReplySlotsServeWaitersInArrivalOrder) {
  // Two slots: the first two callers get one at once, and later callers queue in arrival order
  // until release hands a slot to them.
  ReplySlots<int> slots(2);
  EXPECT_TRUE(slots.acquire(1));
  EXPECT_TRUE(slots.acquire(2));
  EXPECT_FALSE(slots.acquire(3));
  EXPECT_FALSE(slots.acquire(4));
  EXPECT_FALSE(slots.acquire(5));
  slots.forget(4);  // its client went away while waiting
  // Forgetting 4 removes it from the queue, leaving 3 and 5 waiting.
  EXPECT_EQ(slots.waiting(), 2u);
  EXPECT_EQ(slots.release(), 3);  // 3 takes the freed slot: still two busy
  EXPECT_EQ(slots.busy(), 2u);
  EXPECT_EQ(slots.release(), 5);
  // With nobody left waiting, a release frees the slot instead of handing it on, so busy drops
  // from 2 to 1.
  EXPECT_EQ(slots.release(), std::nullopt);
  EXPECT_EQ(slots.busy(), 1u);
  EXPECT_EQ(slots.release(), std::nullopt);
  EXPECT_EQ(slots.release(), std::nullopt);  // never below zero
  EXPECT_EQ(slots.busy(), 0u);
  EXPECT_TRUE(slots.acquire(6));
}

}  // namespace
}  // namespace moravel_qc
