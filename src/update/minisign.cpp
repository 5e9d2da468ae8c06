/*
 * Reads minisign public keys and signatures, either as text files or wrapped in one Base64 line,
 * and checks a file against them with OpenSSL's Ed25519. unwrap turns a wrapped input back into
 * text. lines and trim cut that text into lines. base64_decode gives the raw bytes, whose fixed
 * sizes and two-letter tags the parsers check. verify_file first compares key ids, then verifies
 * the file itself through its BLAKE2b-512 digest or a read-only mapping, and last the global
 * signature over the signature and trusted comment.
 */
#include "update/minisign.hpp"

#include <openssl/evp.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

namespace moravel_qc::update {
namespace {

using qc_engine::fail;

// Strips spaces, tabs, CR and LF from both ends; an all-blank input becomes empty.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Splits on LF and drops one CR before it, so CRLF and LF files parse alike; a final newline adds
// no empty entry, but a blank line inside the text stays as an empty entry.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// A one-line Base64 wrapping of a whole minisign file, as release feeds often carry it.
std::string unwrap(std::string_view text) {
  text = trim(text);
  // Text with a line break, or text that already starts with the comment line, is a minisign file
  // as it stands and is kept as is.
  if (text.find('\n') != std::string_view::npos || text.rfind("untrusted comment:", 0) == 0) return std::string(text);
  bool ok = false;
  auto bytes = base64_decode(text, ok);
  std::string decoded(bytes.begin(), bytes.end());
  // Only a decoding that yields a minisign file is taken; anything else, such as a bare key line,
  // comes back trimmed but otherwise unchanged.
  if (ok && decoded.rfind("untrusted comment:", 0) == 0) return decoded;
  return std::string(text);
}

}  // namespace

// Decodes standard Base64 in groups of four characters. The length must be a multiple of four, and
// any other character, whitespace included, fails with ok false and an empty result. '=' counts
// only in the last two places of the last group, and nothing but '=' may follow it. For example,
// "TWE=" gives 19, 22, 4 and one pad, so two bytes, "Ma".
std::vector<uint8_t> base64_decode(std::string_view text, bool& ok) {
  ok = false;
  std::vector<uint8_t> out;
  if (text.size() % 4 != 0) return out;
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int j = 0; j < 4; ++j) {
      char c = text[i + j];
      if (c == '=' && i + 4 == text.size() && j >= 2) {
        v[j] = 0;
        ++pad;
      } else if (pad > 0 || (v[j] = value(c)) < 0) {
        return {};
      }
    }
    // The four 6-bit values fill 24 bits, read out as three bytes from the top; each pad drops one
    // byte from the end.
    uint32_t n = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
    out.push_back(uint8_t(n >> 16));
    if (pad < 2) out.push_back(uint8_t(n >> 8));
    if (pad < 1) out.push_back(uint8_t(n));
  }
  ok = true;
  return out;
}

qc_engine::Result<PublicKey> parse_public_key(std::string_view input) {
  std::string text = unwrap(input);
  auto all = lines(text);
  std::string_view line = trim(text);
  // A bare key line is the whole text; when a comment line comes first, the key is the second
  // line.
  if (all.size() >= 2 && all[0].rfind("untrusted comment:", 0) == 0) line = trim(all[1]);
  bool ok = false;
  auto bytes = base64_decode(line, ok);
  // 42 bytes: the tag "Ed", an 8-byte key id, then the 32-byte key.
  if (!ok || bytes.size() != 42 || bytes[0] != 'E' || bytes[1] != 'd')
    return fail("The update public key is not a minisign Ed25519 public key.");
  PublicKey key;
  std::copy_n(bytes.begin() + 2, 8, key.key_id.begin());
  std::copy_n(bytes.begin() + 10, 32, key.key.begin());
  return key;
}

qc_engine::Result<Signature> parse_signature(std::string_view input) {
  std::string text = unwrap(input);
  auto all = lines(text);
  // The lines must come in this order: untrusted comment, signature, trusted comment, global
  // signature; lines after the fourth are ignored.
  if (all.size() < 4 || all[0].rfind("untrusted comment:", 0) != 0)
    return fail("The update's signature is not a minisign signature.");
  bool ok = false;
  auto sig = base64_decode(trim(all[1]), ok);
  // 74 bytes: "Ed" for a signature over the file or "ED" for one over its digest, then the 8-byte
  // key id and the 64-byte signature.
  if (!ok || sig.size() != 74 || sig[0] != 'E' || (sig[1] != 'd' && sig[1] != 'D'))
    return fail("The update's signature is not a minisign Ed25519 signature.");
  constexpr std::string_view prefix = "trusted comment: ";
  if (all[2].rfind(prefix, 0) != 0) return fail("The update's signature has no trusted comment.");
  auto global = base64_decode(trim(all[3]), ok);
  if (!ok || global.size() != 64) return fail("The update's signature has no valid global signature.");
  Signature s;
  s.prehashed = sig[1] == 'D';
  std::copy_n(sig.begin() + 2, 8, s.key_id.begin());
  std::copy_n(sig.begin() + 10, 64, s.signature.begin());
  s.trusted_comment = std::string(all[2].substr(prefix.size()));
  std::copy(global.begin(), global.end(), s.global_signature.begin());
  return s;
}

namespace {

// OpenSSL's Ed25519 takes no digest type and only a one-shot verify, so the whole message must be
// in memory or mapped; any setup failure counts as a mismatch.
bool ed25519_verify(const std::array<uint8_t, 32>& key, const uint8_t* sig, const uint8_t* msg, size_t size) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!pkey || !ctx) return false;
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), sig, 64, msg, size) == 1;
}

// The signed message of a prehashed signature: the file's BLAKE2b-512 digest.
qc_engine::Result<std::array<uint8_t, 64>> blake2b_of(int fd, uint64_t size) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1) return fail("Hashing the update failed.");
  std::vector<uint8_t> chunk(1 << 20);
  // pread at an explicit offset leaves the descriptor's own offset alone. An interrupted read is
  // retried, and a zero read before size bytes means the file is shorter than expected.
  for (uint64_t at = 0; at < size;) {
    const ssize_t n = ::pread(fd, chunk.data(), std::min<uint64_t>(chunk.size(), size - at), off_t(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      return fail("Reading the update back: " +
                  std::string(n < 0 ? std::strerror(errno) : "it is shorter than written"));
    if (EVP_DigestUpdate(ctx.get(), chunk.data(), size_t(n)) != 1) return fail("Hashing the update failed.");
    at += uint64_t(n);
  }
  std::array<uint8_t, 64> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1 || length != digest.size())
    return fail("Hashing the update failed.");
  return digest;
}

// The whole file as one read-only view that the kernel pages, for a legacy signature.
class MappedFile {
 public:
  MappedFile(int fd, uint64_t size) : size_(size) {
    // An empty file is not mapped; data() then points at an empty literal, so the verifier still
    // gets a non-null pointer.
    if (size == 0) return;
    void* view = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) {
      // The errno of the failed mapping is kept; zero from error() means data() may be read.
      error_ = errno;
      return;
    }
    view_ = view;
    // One front-to-back pass: read ahead, and pages behind it may go.
    ::madvise(view_, size_, MADV_SEQUENTIAL);
  }
  ~MappedFile() {
    if (view_) ::munmap(view_, size_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  int error() const { return error_; }
  const uint8_t* data() const {
    return view_ ? static_cast<const uint8_t*>(view_) : reinterpret_cast<const uint8_t*>("");
  }

 private:
  void* view_ = nullptr;
  uint64_t size_;
  int error_ = 0;
};

}  // namespace

qc_engine::Status verify_file(const PublicKey& key, const Signature& signature, int fd, uint64_t size) {
  // A key id mismatch is reported before any of the file is read.
  if (key.key_id != signature.key_id) return fail("The update was signed with another key.");
  bool matches = false;
  if (signature.prehashed) {
    const auto digest = blake2b_of(fd, size);
    if (!digest) return digest.failure();
    matches = ed25519_verify(key.key, signature.signature.data(), digest->data(), digest->size());
  } else {
    // The length handed to Ed25519 is a size_t, so a size it cannot hold is refused before
    // mapping.
    if (size > SIZE_MAX) return fail("The update is too large to verify.");
    const MappedFile file(fd, size);
    if (file.error()) return fail("Reading the update back: " + std::string(std::strerror(file.error())));
    matches = ed25519_verify(key.key, signature.signature.data(), file.data(), size_t(size));
  }
  if (!matches) return fail("The update's signature does not match the downloaded file.");
  // The global signature covers the 64 signature bytes followed by the trusted comment text, so a
  // changed comment fails here even when the file matched.
  std::vector<uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (!ed25519_verify(key.key, signature.global_signature.data(), global.data(), global.size()))
    return fail("The update's signature comment has been altered.");
  return qc_engine::success();
}

}  // namespace moravel_qc::update
