// Throughput of the loopback media server for 4 MiB ranges against pread of the same file,
// and what a bare loopback connection carries when the sender costs nothing (sendfile, no
// HTTP): the most any server could reach on this machine.
// Prints "server MiB/s pread MiB/s bare-socket MiB/s" for the best of a few passes each.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "playback/media_file.hpp"
#include "shell/loopback_media_server.hpp"

namespace {

using moravel_qc::kMaxMediaReply;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Every 4 MiB range of the file over one kept-alive connection; false on any surprise.
bool fetch_all(uint16_t port, const std::string& path, uint64_t len, std::vector<char>& buffer) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
  const std::string host = "127.0.0.1:" + std::to_string(port);
  bool ok = true;
  std::string head;
  for (uint64_t first = 0; ok && first < len; first += kMaxMediaReply) {
    const uint64_t last = std::min(len, first + kMaxMediaReply) - 1;
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + host +
                                "\r\nRange: bytes=" + std::to_string(first) + "-" + std::to_string(last) + "\r\n\r\n";
    ok = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
    // The head, then exactly the body: a reply of this server never says more than it sends.
    // The head is read in small pieces so that the body is not copied around.
    size_t body_start = std::string::npos;
    while (ok && (body_start = head.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t n = ::recv(fd, buffer.data(), 4096, 0);
      ok = n > 0;
      if (ok) head.append(buffer.data(), static_cast<size_t>(n));
    }
    if (!ok || head.compare(0, 12, "HTTP/1.1 206") != 0) return ::close(fd), false;
    uint64_t remaining = last - first + 1;
    const size_t extra = head.size() - body_start - 4;
    remaining -= std::min<uint64_t>(remaining, extra);
    head.clear();
    while (ok && remaining > 0) {
      const ssize_t n = ::recv(fd, buffer.data(), std::min<uint64_t>(buffer.size(), remaining), 0);
      ok = n > 0;
      if (ok) remaining -= static_cast<uint64_t>(n);
    }
  }
  ::close(fd);
  return ok;
}

// Every 4 MiB range of the file sent with sendfile over one loopback connection and received
// as fetch_all receives a body; the best seconds of `passes` passes, or a negative number.
double bare_socket_seconds(int file, uint64_t len, int passes, std::vector<char>& buffer) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    return ::close(listener), -1;
  std::thread sender([&] {
    const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    for (int pass = 0; peer >= 0 && pass < passes; ++pass) {
      for (uint64_t first = 0; first < len; first += kMaxMediaReply) {
        off_t at = static_cast<off_t>(first);
        size_t left = static_cast<size_t>(std::min(kMaxMediaReply, len - first));
        while (left > 0) {
          const ssize_t sent = ::sendfile(peer, file, &at, left);
          if (sent <= 0) return static_cast<void>(::close(peer));
          left -= static_cast<size_t>(sent);
        }
      }
    }
    if (peer >= 0) ::close(peer);
  });
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  double best = -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    for (int pass = 0; pass < passes; ++pass) {
      const auto start = Clock::now();
      uint64_t remaining = len;
      while (remaining > 0) {
        const ssize_t n = ::recv(fd, buffer.data(), std::min<uint64_t>(buffer.size(), remaining), 0);
        if (n <= 0) break;
        remaining -= static_cast<uint64_t>(n);
      }
      if (remaining > 0) {
        best = -1;
        break;
      }
      const double took = seconds_since(start);
      if (best < 0 || took < best) best = took;
    }
  }
  ::close(fd);
  // A sender still waiting for the connection that never came gets its accept ended.
  ::shutdown(listener, SHUT_RDWR);
  sender.join();
  ::close(listener);
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: moravel_qc_media_bench FILE [PASSES]\n");
    return 2;
  }
  const int passes = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  moravel_qc::SharedSession shared;
  auto media = moravel_qc::MediaFile::open(argv[1]);
  if (!media.ok()) {
    std::fprintf(stderr, "%s\n", media.error().c_str());
    return 1;
  }
  const uint64_t len = (*media)->len();
  const std::string key = moravel_qc::movie_key(
      shared.lock()->install_selection(argv[1], std::move(media).value(), [] { return false; }).generation);
  auto server = moravel_qc::LoopbackMediaServer::start(shared);
  if (!server.ok()) {
    std::fprintf(stderr, "%s\n", server.error().c_str());
    return 1;
  }
  const std::string origin = (*server)->origin();
  const auto port = static_cast<uint16_t>(std::stoi(origin.substr(origin.rfind(':') + 1)));
  const std::string path = (*server)->url_for(key).substr(origin.size());

  std::vector<char> buffer(kMaxMediaReply);
  double best_server = 1e99;
  double best_pread = 1e99;
  const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  for (int pass = 0; pass < passes; ++pass) {
    const auto start = Clock::now();
    if (!fetch_all(port, path, len, buffer)) {
      std::fprintf(stderr, "the server's replies were not as expected\n");
      return 1;
    }
    best_server = std::min(best_server, seconds_since(start));

    const auto direct = Clock::now();
    for (uint64_t first = 0; first < len; first += kMaxMediaReply) {
      const size_t count = static_cast<size_t>(std::min(kMaxMediaReply, len - first));
      if (::pread(fd, buffer.data(), count, static_cast<off_t>(first)) != static_cast<ssize_t>(count)) {
        std::fprintf(stderr, "pread failed\n");
        return 1;
      }
    }
    best_pread = std::min(best_pread, seconds_since(direct));
  }
  const double bare = bare_socket_seconds(fd, len, passes, buffer);
  ::close(fd);
  if (bare <= 0) {
    std::fprintf(stderr, "the bare loopback connection failed\n");
    return 1;
  }
  const double mib = static_cast<double>(len) / (1024.0 * 1024.0);
  std::printf("%.0f %.0f %.0f\n", mib / best_server, mib / best_pread, mib / bare);
  return 0;
}
