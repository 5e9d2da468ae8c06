/*
 * Runs the loopback media server against a real 10 MiB file on disk, talks to it over raw sockets
 * and checks replies byte for byte. The fixture writes the file and installs it into a shared
 * session to get the movie key. It then starts the server and reads the port and token path from
 * the origin and a URL, and each test builds its requests from those. Client sends literal request
 * text and keeps unread bytes between replies, so several requests can share one connection. It
 * can also stall by not reading behind a small receive buffer. Tests cover ranges, refused
 * requests, slot limits, idle time-outs, leaks and shutdown.
 */
#include "shell/loopback_media_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>

#include "playback/media_file.hpp"
#include "support/fixtures.hpp"

namespace moravel_qc {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// 10 MiB is 10485760 bytes, the total that appears in every Content-Range below.
constexpr uint64_t MiB = 1024 * 1024;
constexpr uint64_t kMovieLen = 10 * MiB;

// The byte the fixture movie holds at an offset: every byte differs from its neighbours.
char byte_at(uint64_t at) { return static_cast<char>('a' + (at * 7 + at / 4096) % 26); }

// What read_reply saw of one reply. Status stays 0 and headers stay empty when no complete head
// arrived.
struct Reply {
  bool silent = false;  // the server closed the connection without sending anything
  int status = 0;
  HeaderList headers;
  std::string body;
};

// A plain socket client: what a local program (or the player) sends, byte for byte.
class Client {
 public:
  // A positive receive_buffer is set before connect so that it applies to the connection. With
  // 4096 bytes, an unread reply soon stops draining from the server, which the stall tests rely
  // on.
  explicit Client(uint16_t port, int receive_buffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed connect is only recorded; tests check connected() where it matters.
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Client() { ::close(fd_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return connected_; }

  void send(const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
      // MSG_NOSIGNAL makes a write to a closed connection return an error instead of raising
      // SIGPIPE. On any error, the rest of the text is dropped without notice.
      const ssize_t n = ::send(fd_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
  }

  // Whether bytes (or the end) arrive within the wait.
  bool readable(std::chrono::milliseconds wait) {
    // Bytes already buffered by an earlier fill count as readable without polling.
    if (!buffer_.empty()) return true;
    pollfd p{fd_, POLLIN, 0};
    // poll also reports 1 on hang-up, so the end of the stream counts as readable.
    return ::poll(&p, 1, static_cast<int>(wait.count())) == 1;
  }

  // Whether the server closed the connection within the wait, dropping whatever came first.
  bool closed_within(std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < deadline) {
      if (!readable(10ms)) continue;
      // Every readable turn throws away the buffer and the chunk, because only the end matters
      // here. A recv of 0 (orderly close) or an error counts as closed.
      buffer_.clear();
      char chunk[65536];
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return true;
    }
    return false;
  }

  // One reply; the body by its Content-Length (none for HEAD).
  Reply read_reply(bool head = false, std::chrono::milliseconds wait = 5000ms) {
    Reply reply;
    size_t end;
    // Reads until the blank line that ends the head. Bytes past it stay in buffer_ for the body or
    // for the next reply.
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill(wait)) {
        // Silent only when nothing at all arrived before the close or the time-out. A partial head
        // gives status 0 but is not silent.
        reply.silent = buffer_.empty();
        return reply;
      }
    }
    const std::string head_text = buffer_.substr(0, end);
    buffer_.erase(0, end + 4);
    size_t line_end = head_text.find("\r\n");
    // Assumes a status line such as "HTTP/1.1 206 ...", with the three-digit code at offset 9.
    reply.status = std::stoi(head_text.substr(9, 3));
    while (line_end != std::string::npos) {
      const size_t next = head_text.find("\r\n", line_end + 2);
      const std::string line =
          head_text.substr(line_end + 2, next == std::string::npos ? std::string::npos : next - line_end - 2);
      const size_t colon = line.find(':');
      // Assumes "Name: value" with exactly one space after the colon.
      reply.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
      line_end = next;
    }
    const auto length = find_header(reply.headers, "Content-Length");
    // A HEAD reply states the length but sends no body, so head skips reading one. Without a
    // Content-Length the body is taken as empty.
    const size_t body_len = head || !length ? 0 : std::stoull(*length);
    while (buffer_.size() < body_len) {
      // On time-out or close the body is returned short instead of failing. This lets tests
      // measure how much of a cut stream arrived.
      if (!fill(wait)) break;
    }
    reply.body = buffer_.substr(0, body_len);
    // Any bytes left over belong to the next reply on the same connection.
    buffer_.erase(0, body_len);
    return reply;
  }

 private:
  // Appends the result of one recv of at most 64 KiB. Returns false on time-out, close or error.
  bool fill(std::chrono::milliseconds wait) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) != 1) return false;
    char chunk[65536];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<size_t>(n));
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  std::string buffer_;
};

class LoopbackServer : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = qc_test::scratch_dir("loopback_server");
    path_ = dir_ + "/clip.mov";
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // Writes the pattern file in a single write and installs it before any server starts, so key_
    // exists in every test.
    std::string data(kMovieLen, '\0');
    for (uint64_t i = 0; i < kMovieLen; ++i) data[i] = byte_at(i);
    ASSERT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    ::close(fd);
    open_movie();
  }
  void TearDown() override {
    server_.reset();
    fs::remove_all(dir_);
  }

  void open_movie() {
    auto media = MediaFile::open(path_);
    ASSERT_TRUE(media.ok()) << media.error();
    // Installing a selection yields a generation, and the movie key comes from it. Installing
    // again gives a new generation and a new key.
    const auto installed = shared_.lock()->install_selection(path_, std::move(media).value(), [] { return false; });
    key_ = movie_key(installed.generation);
  }

  void start(LoopbackLimits limits = {}) {
    // Each test starts the server itself so it can pass its own limits.
    auto started = LoopbackMediaServer::start(shared_, limits);
    ASSERT_TRUE(started.ok()) << started.error();
    server_ = std::move(started).value();
    const std::string origin = server_->origin();
    ASSERT_EQ(origin.rfind("http://127.0.0.1:", 0), 0u);
    port_ = static_cast<uint16_t>(std::stoi(origin.substr(17)));
    // The path part of a URL: "/TOKEN/KEY".
    token_path_ = server_->url_for("").substr(origin.size());
  }

  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

  std::string request(const std::string& method, const std::string& target, const std::string& extra = "") const {
    // Every request carries the Host the server expects. Extra holds whole header lines, each
    // ending in CRLF, and the last CRLF ends the head.
    return method + " " + target + " HTTP/1.1\r\nHost: " + host() + "\r\n" + extra + "\r\n";
  }

  // The bytes the fixture file holds from first onward, for comparing with a body.
  static std::string expected_bytes(uint64_t first, uint64_t count) {
    std::string bytes(count, '\0');
    for (uint64_t i = 0; i < count; ++i) bytes[i] = byte_at(first + i);
    return bytes;
  }

  std::string dir_, path_, key_, token_path_;
  // Shared by the fixture, which installs selections, and the server, which serves them.
  SharedSession shared_;
  std::unique_ptr<LoopbackMediaServer> server_;
  uint16_t port_ = 0;
};

TEST_F(LoopbackServer, AnswersLikeTheMediaRepliesUnderTheToken) {
  start();
  EXPECT_EQ(server_->url_for(key_), server_->origin() + token_path_ + key_);
  // The token path is a slash, then the token as two hex digits per byte, then a closing slash.
  EXPECT_EQ(token_path_.size(), 1 + 2 * kTokenBytes + 1);
  const std::string movie = token_path_ + key_;
  char escaped_first[4];
  // Percent-encodes the token's first character as three characters plus the terminating NUL. The
  // server must not decode it back.
  std::snprintf(escaped_first, sizeof escaped_first, "%%%02X", static_cast<unsigned char>(token_path_[1]));
  const struct {
    std::string name, method, target, extra;
    int status;
    std::optional<std::string> content_range;
    uint64_t first, count;  // the body expected
  } cases[] = {
      {"no Range", "GET", movie, "", 200, std::nullopt, 0, kMovieLen},
      {"open-ended", "GET", movie, "Range: bytes=1000-\r\n", 206, "bytes 1000-10485759/10485760", 1000,
       kMovieLen - 1000},
      {"closed past the cap", "GET", movie, "Range: bytes=1-6000000\r\n", 206, "bytes 1-4194304/10485760", 1, 4 * MiB},
      {"closed range", "GET", movie, "Range: bytes=100-199\r\n", 206, "bytes 100-199/10485760", 100, 100},
      {"suffix range", "GET", movie, "Range: bytes=-10\r\n", 206, "bytes 10485750-10485759/10485760", kMovieLen - 10,
       10},
      {"query and extra slashes", "GET", token_path_ + "/" + key_ + "?t=3", "Range: bytes=5-9\r\n", 206,
       "bytes 5-9/10485760", 5, 5},
      {"two ranges", "GET", movie, "Range: bytes=0-1,5-6\r\n", 416, "bytes */10485760", 0, 0},
      {"past the end", "GET", movie, "Range: bytes=10485760-\r\n", 416, "bytes */10485760", 0, 0},
      {"other method", "POST", movie, "Content-Length: 3\r\n", 405, std::nullopt, 0, 0},
      {"no token", "GET", "/" + key_, "", 404, std::nullopt, 0, 0},
      {"wrong token", "GET", "/0123456789abcdef0123456789abcdef/" + key_, "", 404, std::nullopt, 0, 0},
      {"token alone", "GET", token_path_.substr(0, token_path_.size() - 1), "", 404, std::nullopt, 0, 0},
      {"unknown key", "GET", token_path_ + "preview-1", "", 404, std::nullopt, 0, 0},
      // The key is compared as sent: no decoding, no removal of dot segments.
      {"escaped key", "GET", token_path_ + "movie%2D" + key_.substr(6), "", 404, std::nullopt, 0, 0},
      {"escaped token", "GET", "/" + std::string(escaped_first) + token_path_.substr(2) + key_, "", 404, std::nullopt,
       0, 0},
      {"dot-dot segment", "GET", token_path_ + "../" + token_path_.substr(1) + key_, "", 404, std::nullopt, 0, 0},
      {"dot segment", "GET", token_path_ + "./" + key_, "", 404, std::nullopt, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(port_);
    ASSERT_TRUE(client.connected());
    // The POST sends its three declared body bytes, so no stray input is left on the connection.
    client.send(request(c.method, c.target, c.extra) + (c.method == "POST" ? "abc" : ""));
    const Reply reply = client.read_reply();
    ASSERT_FALSE(reply.silent);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(find_header(reply.headers, "Content-Range"), c.content_range);
    EXPECT_EQ(reply.body.size(), c.count);
    EXPECT_TRUE(reply.body == expected_bytes(c.first, c.count));
    // Only media replies, 416 included, carry the media headers. Every reply, error or not, states
    // a Content-Length equal to its body size.
    const bool media_headers = c.status == 200 || c.status == 206 || c.status == 416;
    EXPECT_EQ(find_header(reply.headers, "Accept-Ranges"),
              media_headers ? std::optional<std::string>("bytes") : std::nullopt);
    EXPECT_EQ(find_header(reply.headers, "Cache-Control"),
              media_headers ? std::optional<std::string>("no-store") : std::nullopt);
    EXPECT_EQ(find_header(reply.headers, "Content-Type"),
              media_headers ? std::optional<std::string>("video/quicktime") : std::nullopt);
    EXPECT_EQ(find_header(reply.headers, "Content-Length"), std::to_string(c.count));
  }
}

TEST_F(LoopbackServer, HeadGivesTheLengthWithoutABody) {
  start();
  Client client(port_);
  // For HEAD the Range is ignored, even this list of two: the reply is 200 with the full length
  // and no Content-Range.
  client.send(request("HEAD", token_path_ + key_, "Range: bytes=0-1,5-6\r\n"));
  const Reply head = client.read_reply(true);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(find_header(head.headers, "Content-Length"), "10485760");
  EXPECT_EQ(find_header(head.headers, "Content-Type"), "video/quicktime");
  EXPECT_EQ(find_header(head.headers, "Content-Range"), std::nullopt);
  // Nothing follows the head on the same connection but the next reply.
  client.send(request("GET", token_path_ + key_, "Range: bytes=1-2\r\n"));
  const Reply next = client.read_reply();
  EXPECT_EQ(next.status, 206);
  EXPECT_EQ(next.body, expected_bytes(1, 2));
}

TEST_F(LoopbackServer, ReadsTheWholeMovieOverOneConnectionInParts) {
  start();
  Client client(port_);
  std::string whole;
  // The parts are 3 MiB, under the 4 MiB cap: 0-3145727, 3145728-6291455 and 6291456-9437183. The
  // last asks up to 12582911, is cut at the end and is 1 MiB long. That makes four requests on one
  // connection.
  while (whole.size() < kMovieLen) {
    const uint64_t first = whole.size();
    client.send(request("GET", token_path_ + key_,
                        "Range: bytes=" + std::to_string(first) + "-" + std::to_string(first + 3 * MiB - 1) + "\r\n"));
    const Reply part = client.read_reply();
    ASSERT_EQ(part.status, 206);
    ASSERT_FALSE(part.body.empty());
    whole += part.body;
  }
  EXPECT_TRUE(whole == expected_bytes(0, kMovieLen));
}

// Each request on a kept-alive connection is read as it was sent, also after a refused one and
// after one with a body.
TEST_F(LoopbackServer, RequestsOnOneConnectionAreEachReadAsSent) {
  start();
  Client client(port_);
  // The five body bytes are exactly "GET /". The server must consume them as the POST's body, or
  // they would be read as the start of the next request.
  client.send(request("POST", token_path_ + key_, "Content-Length: 5\r\n") + "GET /");
  EXPECT_EQ(client.read_reply().status, 405);
  // The percent-escaped key is refused, yet the connection still serves the request after it.
  client.send(request("GET", token_path_ + "movie%2D" + key_.substr(6), "Range: bytes=0-0\r\n"));
  EXPECT_EQ(client.read_reply().status, 404);
  client.send(request("GET", token_path_ + key_, "Range: bytes=3-4\r\n"));
  const Reply reply = client.read_reply();
  EXPECT_EQ(reply.status, 206);
  EXPECT_EQ(reply.body, expected_bytes(3, 2));
}

TEST_F(LoopbackServer, AReadPastANewEndGivesABare500) {
  start();
  // The file shrinks to 3 MiB after it was opened. Both ranges lie beyond the new end but inside
  // the 10 MiB known at opening, and each gets a bare 500 with no body and no media headers.
  fs::resize_file(path_, 3 * MiB);
  for (const std::string range : {"bytes=5000000-5000099", "bytes=5000000-"}) {
    SCOPED_TRACE(range);
    Client client(port_);
    client.send(request("GET", token_path_ + key_, "Range: " + range + "\r\n"));
    const Reply reply = client.read_reply();
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(find_header(reply.headers, "Content-Type"), std::nullopt);
    EXPECT_EQ(find_header(reply.headers, "Content-Range"), std::nullopt);
    EXPECT_TRUE(reply.body.empty());
  }
}

TEST_F(LoopbackServer, AStreamCutByAShorterFileEndsTheConnectionEarly) {
  start();
  // A 4 KiB receive buffer keeps the reply from running far ahead of what the client reads.
  Client client(port_, 4096);
  client.send(request("GET", token_path_ + key_, "Range: bytes=0-\r\n"));
  ASSERT_TRUE(client.readable(2000ms));
  std::this_thread::sleep_for(200ms);  // the first chunks are read and queued
  // The cut comes after the head has gone out with the full length, so the reply can only end
  // early by closing.
  fs::resize_file(path_, 3 * MiB);
  const Reply reply = client.read_reply(false, 3000ms);
  EXPECT_EQ(reply.status, 206);
  EXPECT_EQ(find_header(reply.headers, "Content-Length"), std::to_string(kMovieLen));
  EXPECT_GE(reply.body.size(), 1 * MiB);
  EXPECT_LT(reply.body.size(), kMovieLen);  // whatever was read before the cut, never padded
  EXPECT_TRUE(reply.body == expected_bytes(0, reply.body.size()));
  EXPECT_TRUE(client.closed_within(1000ms));
}

TEST_F(LoopbackServer, AKeyOfAnEarlierOpeningIsGone) {
  start();
  const std::string old_key = key_;
  open_movie();
  ASSERT_NE(old_key, key_);
  // Reopening installed a new generation: the old key gets 404 while the new one still serves.
  for (const auto& [key, status] : {std::pair{old_key, 404}, std::pair{key_, 206}}) {
    Client client(port_);
    client.send(request("GET", token_path_ + key, "Range: bytes=0-0\r\n"));
    EXPECT_EQ(client.read_reply().status, status) << key;
  }
}

TEST_F(LoopbackServer, ARequestForAnotherHostGetsNothing) {
  start();
  const std::string target = token_path_ + key_;
  const std::string port = std::to_string(port_);
  // Each case ends with the connection closed and not one byte sent, not even an error status. The
  // POST declares a million-byte body that it never sends, and it is still dropped without the
  // server waiting for it.
  const struct {
    std::string name, text;
  } cases[] = {
      {"another name", "GET " + target + " HTTP/1.1\r\nHost: evil.example:" + port + "\r\n\r\n"},
      {"localhost", "GET " + target + " HTTP/1.1\r\nHost: localhost:" + port + "\r\n\r\n"},
      {"another port", "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n"},
      {"no port", "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
      {"two Host fields", "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nHost: evil.example\r\n\r\n"},
      {"no Host", "GET " + target + " HTTP/1.0\r\n\r\n"},
      {"absolute form", "GET http://evil.example" + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\n"},
      {"another host with a body",
       "POST " + target + " HTTP/1.1\r\nHost: evil.example\r\nContent-Length: 1000000\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(port_);
    client.send(c.text);
    EXPECT_TRUE(client.read_reply().silent);
  }
}

TEST_F(LoopbackServer, OversizedHeadersGetNothing) {
  start();
  // Heads padded with 20 KiB or 200 KiB are dropped without a reply, while 8 KiB passes below, so
  // the limit lies between the two.
  for (size_t size : {size_t{20 * 1024}, size_t{200 * 1024}}) {
    SCOPED_TRACE(size);
    Client client(port_);
    client.send(request("GET", token_path_ + key_, "X-Padding: " + std::string(size, 'p') + "\r\n"));
    EXPECT_TRUE(client.read_reply().silent);
  }
  Client client(port_);
  client.send(
      request("GET", token_path_ + key_, "X-Padding: " + std::string(8 * 1024, 'p') + "\r\nRange: bytes=0-0\r\n"));
  EXPECT_EQ(client.read_reply().status, 206);
}

// libsoup's header parser leaks on a value that is not UTF-8: such a head never reaches it, and
// the connection ends, also after a request that was served.
TEST_F(LoopbackServer, AHeadThatIsNotUtf8EndsTheConnection) {
  start();
  // The byte \xe9 stands alone after ASCII letters, which is not valid UTF-8.
  const std::string latin1 = request("GET", token_path_ + key_, "X-Name: caf\xe9\r\nRange: bytes=0-0\r\n");
  for (const bool after_another : {false, true}) {
    SCOPED_TRACE(after_another ? "after a request that was served" : "the first request");
    Client client(port_);
    if (after_another) {
      client.send(request("GET", token_path_ + key_, "Range: bytes=0-0\r\n"));
      ASSERT_EQ(client.read_reply().status, 206);
    }
    client.send(latin1);
    // Nothing, or libsoup's 400 for the empty request that ends the connection; never the movie.
    const Reply reply = client.read_reply();
    EXPECT_TRUE(reply.silent || reply.status == 400) << reply.status;
    // Either way the connection must end, also when it already served a request.
    EXPECT_TRUE(client.closed_within(2000ms));
  }
}

// With one reply slot: a client that stops reading its reply holds the slot, a second waits
// for it, and the idle time-out frees it.
TEST_F(LoopbackServer, RepliesWaitForASlotAndStalledOnesTimeOut) {
  // One slot and a 400 ms idle time-out: the stalled reply holds the slot until the time-out cuts
  // it.
  start({.max_replies = 1, .read_threads = 2, .idle_timeout = 400ms});
  Client stalled(port_, 4096);
  stalled.send(request("GET", token_path_ + key_, "Range: bytes=0-\r\n"));
  ASSERT_TRUE(stalled.readable(2000ms));  // its reply began

  Client waiting(port_);
  const auto asked = std::chrono::steady_clock::now();
  waiting.send(request("GET", token_path_ + key_, "Range: bytes=7-8\r\n"));
  // While the slot is held, the second request gets nothing at all.
  EXPECT_FALSE(waiting.readable(200ms));
  const Reply reply = waiting.read_reply(false, 3000ms);
  EXPECT_EQ(reply.status, 206);
  EXPECT_EQ(reply.body, expected_bytes(7, 2));
  // It is served only after the stalled reply is cut, about 400 ms in, so at least 300 ms must
  // pass.
  EXPECT_GE(std::chrono::steady_clock::now() - asked, 300ms);
  EXPECT_TRUE(stalled.closed_within(2000ms));
}

// A client that stops reading gives its slot to a waiting request within the yield time, long
// before the idle cut, and still gets every byte once it reads again. Replies parked like that are
// bounded: with one slot, a second stalled reply is cut rather than parked.
TEST_F(LoopbackServer, AStalledReplyGivesItsSlotToAWaitingRequest) {
  // The 300 ms yield, far below the 30 s idle time-out, is what frees the slot in this test.
  start({.max_replies = 1, .read_threads = 2, .idle_timeout = 30'000ms, .stalled_reply_yield = 300ms});
  Client stalled(port_, 4096);
  stalled.send(request("GET", token_path_ + key_, "Range: bytes=0-\r\n"));
  ASSERT_TRUE(stalled.readable(2000ms));

  Client waiting(port_);
  const auto asked = std::chrono::steady_clock::now();
  waiting.send(request("GET", token_path_ + key_, "Range: bytes=7-8\r\n"));
  const Reply served = waiting.read_reply(false, 3000ms);
  EXPECT_EQ(served.status, 206);
  EXPECT_EQ(served.body, expected_bytes(7, 2));
  // Well under the idle time-out, so the slot came from the yield and not from a cut.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 2000ms);

  Client second_stalled(port_, 4096);
  second_stalled.send(request("GET", token_path_ + key_, "Range: bytes=0-\r\n"));
  ASSERT_TRUE(second_stalled.readable(2000ms));
  Client third(port_);
  // The first stalled reply is already parked, so the second one is cut to serve this request
  // instead of being parked too.
  third.send(request("GET", token_path_ + key_, "Range: bytes=9-9\r\n"));
  EXPECT_EQ(third.read_reply(false, 3000ms).body, expected_bytes(9, 1));
  EXPECT_TRUE(second_stalled.closed_within(2000ms));

  // The parked reply resumes once the client reads again and delivers the whole file.
  const Reply whole = stalled.read_reply(false, 5000ms);
  EXPECT_EQ(whole.status, 206);
  EXPECT_TRUE(whole.body == expected_bytes(0, kMovieLen));
}

TEST_F(LoopbackServer, ManyClientsAllGetTheirBytes) {
  // Twelve open-ended requests start 800 KiB apart, the last at 11 x 819200 = 9011200, and share
  // two slots. Each waits its turn, and reading the replies in order frees the slots one by one.
  start({.max_replies = 2, .read_threads = 2, .idle_timeout = 5000ms});
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 12; ++i) {
    clients.push_back(std::make_unique<Client>(port_));
    clients.back()->send(
        request("GET", token_path_ + key_, "Range: bytes=" + std::to_string(i * 800 * 1024) + "-\r\n"));
  }
  for (size_t i = 0; i < clients.size(); ++i) {
    const Reply reply = clients[i]->read_reply();
    ASSERT_EQ(reply.status, 206) << i;
    const uint64_t first = i * 800 * 1024;
    EXPECT_TRUE(reply.body == expected_bytes(first, kMovieLen - first)) << i;
  }
}

TEST_F(LoopbackServer, IdleConnectionsAreClosed) {
  // With a 600 ms idle time-out, three connections are all expected to close: one that never
  // sends, one that stops partway through its head and one left idle after a reply.
  start({.max_replies = 8, .read_threads = 2, .idle_timeout = 600ms});
  Client silent(port_);
  Client half_request(port_);
  half_request.send("GET " + token_path_ + key_ + " HTTP/1.1\r\nHost: ");
  Client kept_alive(port_);
  kept_alive.send(request("GET", token_path_ + key_, "Range: bytes=0-0\r\n"));
  EXPECT_EQ(kept_alive.read_reply().status, 206);
  EXPECT_TRUE(silent.closed_within(3000ms));
  EXPECT_TRUE(half_request.closed_within(3000ms));
  EXPECT_TRUE(kept_alive.closed_within(3000ms));

  // A client that keeps asking stays connected past the time-out.
  Client busy(port_);
  // Twelve requests 100 ms apart span more than 1.2 s, twice the time-out, so each request must
  // restart the idle clock.
  for (int i = 0; i < 12; ++i) {
    busy.send(request("GET", token_path_ + key_, "Range: bytes=0-0\r\n"));
    ASSERT_EQ(busy.read_reply().status, 206) << i;
    std::this_thread::sleep_for(100ms);
  }
}

// Bytes the process holds on its heap, in every arena.
size_t heap_in_use() {
  // mallinfo2 is glibc's. uordblks counts bytes allocated from arenas, and hblkhd counts bytes in
  // separately mapped blocks.
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

size_t open_files() {
  // Counts the entries of /proc/self/fd, which include the iterator's own descriptor. Both counts
  // include it, so the comparison holds.
  return static_cast<size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// The player opens a connection for every seek: whichever way one ends, nothing of it stays.
TEST_F(LoopbackServer, EndedConnectionsLeaveNothingBehind) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator keeps freed memory aside";
#endif
  // A 100 ms idle time-out lets the time-out ending finish well within the clients' 3 s wait.
  start({.max_replies = 8, .read_threads = 2, .idle_timeout = 100ms});
  const std::string ask = request("GET", token_path_ + key_, "Range: bytes=0-0\r\n");
  constexpr int kBatch = 250;  // both ends of each open at once stay well within a process's files
  const struct {
    const char* how;
    std::function<void()> serve;  // a batch of connections, each of one request, ended that way
  } endings[] = {
      {"the client closes",
       [&] {
         for (int i = 0; i < kBatch; ++i) {
           Client client(port_);
           client.send(ask);
           ASSERT_EQ(client.read_reply().status, 206);
         }
       }},
      {"the idle time-out",
       [&] {
         // All 250 clients stay open until the server's time-out closes them.
         std::vector<std::unique_ptr<Client>> clients;
         for (int i = 0; i < kBatch; ++i) {
           clients.push_back(std::make_unique<Client>(port_));
           clients.back()->send(ask);
           ASSERT_EQ(clients.back()->read_reply().status, 206);
         }
         for (auto& client : clients) ASSERT_TRUE(client->closed_within(3000ms));
       }},
      {"a head that is not UTF-8",
       [&] {
         const std::string latin1 = request("GET", token_path_ + key_, "X-Name: caf\xe9\r\n");
         for (int i = 0; i < kBatch; ++i) {
           Client client(port_);
           client.send(latin1);
           const Reply reply = client.read_reply();
           ASSERT_TRUE(reply.silent || reply.status == 400) << reply.status;
         }
       }},
      // The server takes the connection back from libsoup and closes it itself.
      {"a request for another host",
       [&] {
         const std::string elsewhere =
             "GET " + token_path_ + key_ + " HTTP/1.1\r\nHost: evil.example:" + std::to_string(port_) + "\r\n\r\n";
         for (int i = 0; i < kBatch; ++i) {
           Client client(port_);
           client.send(elsewhere);
           ASSERT_TRUE(client.read_reply().silent);
         }
       }},
      // A body whose end the request reader cannot find, so only the server knows the requests apart.
      {"a chunked request",
       [&] {
         const std::string chunked =
             request("POST", token_path_ + key_, "Transfer-Encoding: chunked\r\n") + "3\r\nabc\r\n0\r\n\r\n";
         for (int i = 0; i < kBatch; ++i) {
           Client client(port_);
           client.send(chunked);
           ASSERT_EQ(client.read_reply().status, 404);  // its target is lost with the thread
         }
       }},
      {"Connection: close",
       [&] {
         const std::string last = request("GET", token_path_ + key_, "Range: bytes=0-0\r\nConnection: close\r\n");
         for (int i = 0; i < kBatch; ++i) {
           Client client(port_);
           client.send(last);
           ASSERT_EQ(client.read_reply().status, 206);
           // The server closes after the reply because the request asked it to.
           ASSERT_TRUE(client.closed_within(3000ms));
         }
       }},
  };
  for (const auto& ending : endings) {
    SCOPED_TRACE(ending.how);
    ending.serve();  // the first rounds fill the caches of libsoup, GLib and the heap
    ending.serve();
    // Gives the server time to finish closing the last batch before measuring.
    std::this_thread::sleep_for(300ms);
    const size_t before = heap_in_use();
    const size_t files = open_files();
    // 10000 / 250 = 40 rounds, so 10,000 connections for each ending.
    for (int round = 0; round < 10000 / kBatch; ++round) ending.serve();
    std::this_thread::sleep_for(300ms);
    const size_t after = heap_in_use();
    // Allows 100 bytes per connection, 1,000,000 in all, for memory that stays. Open descriptors
    // may grow by at most two.
    EXPECT_LT(after, before + 10000 * 100) << "10,000 connections kept " << (after - before) << " bytes";
    EXPECT_LE(open_files(), files + 2);
  }
}

TEST_F(LoopbackServer, StopsWithConnectionsStillOpen) {
  // One slot and one read thread, holding a stalled reply, a waiting request and an idle
  // connection. The 30 s time-out would keep all of them open for the rest of the test.
  start({.max_replies = 1, .read_threads = 1, .idle_timeout = 30000ms});
  Client stalled(port_, 4096);
  stalled.send(request("GET", token_path_ + key_, "Range: bytes=0-\r\n"));
  ASSERT_TRUE(stalled.readable(2000ms));
  Client waiting(port_);
  waiting.send(request("GET", token_path_ + key_, "Range: bytes=0-\r\n"));
  Client idle(port_);
  std::this_thread::sleep_for(100ms);
  const auto before = std::chrono::steady_clock::now();
  server_.reset();
  // Destroying the server must not wait for any of them to finish.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 3000ms);
  EXPECT_TRUE(idle.closed_within(1000ms));
}

}  // namespace
}  // namespace moravel_qc
