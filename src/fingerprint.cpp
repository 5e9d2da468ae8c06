/*
 * Hashes a file with OpenSSL's SHA-256 in one read loop through a single buffer, reporting
 * progress on a clock that tests can replace. RAII guards free the descriptor and the digest
 * context on every return. A cancel returns an empty optional rather than a failure.
 */
#include "fingerprint.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

namespace moravel_qc {

using qc_engine::fail;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kProgressInterval = std::chrono::milliseconds(200);

struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};

struct DigestFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Each byte becomes two digits, high nibble first: 0xA5 gives "a5".
std::string hex(const unsigned char* bytes, unsigned size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (unsigned i = 0; i < size; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0x0F];
  }
  return out;
}

}  // namespace

qc_engine::Result<std::optional<std::string>> fingerprint(const std::string& path, const std::atomic<bool>& cancel,
                                                          const FingerprintProgress& progress) {
  return fingerprint(path, cancel, progress, [] { return Clock::now(); });
}

qc_engine::Result<std::optional<std::string>> fingerprint(const std::string& path, const std::atomic<bool>& cancel,
                                                          const FingerprintProgress& progress,
                                                          const FingerprintClock& now) {
  // O_NONBLOCK: a FIFO put in the movie's place must not hang the worker; the check after
  // the reading reports the change.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail(std::strerror(errno));
  FdCloser closer{fd};

  std::vector<unsigned char> buffer(kFingerprintReadSize);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(std::strerror(errno));
  // The length is only for percentages; reading goes on until read returns 0, and the percent is
  // capped at 100 if the file has grown.
  const uint64_t length = static_cast<uint64_t>(st.st_size);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

  auto timer = now();
  // 0 is sent before any read, so it arrives even for an empty file or an immediate cancel.
  progress(0.0);

  std::unique_ptr<EVP_MD_CTX, DigestFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return fail("SHA-256 is unavailable");

  uint64_t total = 0;
  while (true) {
    if (cancel.load()) return std::optional<std::string>{};
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) return fail(std::strerror(errno));
    if (n == 0) {
      unsigned char digest[EVP_MAX_MD_SIZE];
      unsigned size = 0;
      if (EVP_DigestFinal_ex(ctx.get(), digest, &size) != 1) return fail("SHA-256 is unavailable");
      return std::optional<std::string>(hex(digest, size));
    }
    EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(n));
    total += static_cast<uint64_t>(n);
    const auto at = now();
    // A zero length skips percentages instead of dividing by zero. For example, 3 MiB read of a 4
    // MiB file gives 75. The timer resets only when a message is sent, so messages are at least
    // 200 ms apart.
    if (at - timer >= kProgressInterval && length != 0) {
      const double percent = static_cast<double>(total) / static_cast<double>(length) * 100.0;
      progress(percent < 100.0 ? percent : 100.0);
      timer = at;
    }
  }
}

}  // namespace moravel_qc
