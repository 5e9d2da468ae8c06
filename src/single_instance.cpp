/*
 * Settles which process owns a data folder. try_claim takes a non-blocking exclusive flock on the
 * lock file and, when it gets it, opens a listening Unix socket beside it. A lock held elsewhere
 * makes the claim Second; a file that cannot be opened or locked makes it Unguarded, with a
 * reason. A later launch connects to the socket, the connection itself being the request, which
 * take_requests drains. The lock lasts as long as the InstanceClaim that owns its descriptor.
 */
#include "single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

namespace moravel_qc {

namespace {

constexpr const char* kLockName = "instance.lock";
constexpr const char* kSocketName = "instance.sock";

// A socket's address holds at most 107 bytes; a deeper folder is reached through its open handle.
struct SocketAddress {
  sockaddr_un address{};
  int folder = -1;

  explicit SocketAddress(const std::string& path_of_folder) {
    address.sun_family = AF_UNIX;
    std::string path = path_of_folder + "/" + kSocketName;
    // Example: a 100-character folder plus "/instance.sock" makes 115 characters, which do not fit
    // the 108 bytes of sun_path on Linux, so the socket is named through the folder's handle under
    // /proc/self/fd instead.
    if (path.size() >= sizeof address.sun_path) {
      folder = open(path_of_folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      path = "/proc/self/fd/" + std::to_string(folder) + "/" + kSocketName;
    }
    if (path.size() < sizeof address.sun_path) std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  }
  ~SocketAddress() {
    if (folder >= 0) close(folder);
  }
  SocketAddress(const SocketAddress&) = delete;
  SocketAddress& operator=(const SocketAddress&) = delete;

  // address starts zeroed, so an empty first byte means no path fitted.
  bool usable() const { return address.sun_path[0] != '\0'; }
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address); }
};

int listen_in(const std::string& folder) {
  SocketAddress where(folder);
  if (!where.usable()) return -1;
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listener < 0) return -1;
  // Left behind by a holder that ended; only the lock's holder ever removes it.
  unlink(where.address.sun_path);
  if (bind(listener, where.get(), sizeof where.address) != 0 || listen(listener, 8) != 0) {
    close(listener);
    return -1;
  }
  return listener;
}

}  // namespace

InstanceClaim InstanceClaim::claim(const std::string& folder, std::chrono::milliseconds patience) {
  std::error_code ignored;
  // Errors are ignored here: a folder that cannot be made shows up when the lock file cannot be
  // opened, and the claim then comes back Unguarded.
  std::filesystem::create_directories(folder, ignored);
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    InstanceClaim attempt = try_claim(folder);
    // First and Unguarded return at once, and so does a Second that reaches the holder on its
    // first connect. Otherwise the holder may be starting or ending, so the lock and the ask are
    // tried again every 20 ms until the deadline.
    if (attempt.role_ != Role::Second || ask_running_instance(folder, std::chrono::milliseconds(0)) ||
        std::chrono::steady_clock::now() >= deadline)
      return attempt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

InstanceClaim InstanceClaim::try_claim(const std::string& folder) {
  const std::string lock_path = folder + "/" + kLockName;
  // Close-on-exec: neither the web view's helper processes nor a restarted image may keep it.
  int lock = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // The cause of the writable open's failure is kept, because the read-only retry overwrites errno
  // and the message should name the first cause.
  const int open_error = errno;
  // A read-only folder that already has the file can still be locked through a reading handle.
  if (lock < 0) lock = open(lock_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (lock < 0) return unguarded(folder, open_error);
  if (flock(lock, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    close(lock);
    // EWOULDBLOCK means another process holds the lock; any other error means the file cannot be
    // locked at all.
    return error == EWOULDBLOCK ? InstanceClaim(Role::Second, -1, -1) : unguarded(folder, error);
  }
  // A socket that could not be made still leaves the role First: ownership rests on the lock
  // alone.
  return InstanceClaim(Role::First, lock, listen_in(folder));
}

InstanceClaim InstanceClaim::unguarded(const std::string& folder, int error) {
  InstanceClaim claim(Role::Unguarded, -1, -1);
  claim.why_ = "Moravel QC could not lock its data folder " + folder + " (" + std::strerror(error) +
               "), so it cannot tell whether another of its windows uses the folder too; two windows on one "
               "folder each keep their own settings and review choices, and the last to save them wins.";
  return claim;
}

InstanceClaim::InstanceClaim(InstanceClaim&& other) noexcept
    : role_(other.role_), why_(std::move(other.why_)), lock_(other.lock_), listener_(other.listener_) {
  // The moved-from claim must not close the descriptors the new one now owns.
  other.lock_ = -1;
  other.listener_ = -1;
}

InstanceClaim::~InstanceClaim() {
  if (listener_ >= 0) close(listener_);
  if (lock_ >= 0) close(lock_);
}

int InstanceClaim::take_requests() {
  if (listener_ < 0) return 0;
  int taken = 0;
  for (;;) {
    const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      // A signal, or a connection dropped before it was accepted, does not end the loop. Because
      // the socket is non-blocking, any other failure, such as an empty queue, ends it.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return taken;
    }
    close(connection);
    ++taken;
  }
}

bool ask_running_instance(const std::string& folder, std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  SocketAddress where(folder);
  if (!where.usable()) return false;
  for (;;) {
    const int connection = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connection < 0) return false;
    const bool reached = connect(connection, where.get(), sizeof where.address) == 0;
    const int error = errno;
    close(connection);
    // The connection itself is the request; nothing else is said.
    if (reached) return true;
    // The holder may still be starting: its socket is not there or not listening yet.
    const bool starting = error == ENOENT || error == ECONNREFUSED || error == EAGAIN || error == EINTR;
    if (!starting || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace moravel_qc
