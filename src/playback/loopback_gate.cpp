/*
 * Helpers for the loopback media server's checks: they format and compare the access token, check
 * the Host authority, measure header size and turn a tokened URL path into a media request.
 */
#include "playback/loopback_gate.hpp"

#include <openssl/crypto.h>

namespace moravel_qc {

std::string token_text(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    // The high nibble comes first, so byte 0xA3 becomes "a3".
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

bool same_token(std::string_view given, std::string_view expected) {
  // An empty expected token matches nothing, not even an empty given one.
  if (given.size() != expected.size() || expected.empty()) return false;
  return CRYPTO_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

std::string loopback_origin(uint16_t port) { return "http://127.0.0.1:" + std::to_string(port); }

bool host_allowed(const std::optional<std::string>& host_fields, std::string_view target_host, int target_port,
                  uint16_t port) {
  const std::string expected = "127.0.0.1:" + std::to_string(port);
  // A request with no Host field, one naming "localhost" or one using any other port is refused.
  return host_fields && *host_fields == expected && target_host == "127.0.0.1" && target_port == port;
}

size_t header_bytes(const HeaderList& headers) {
  size_t total = 0;
  // Only name and value bytes are counted; separators and line endings are not.
  for (const auto& [name, value] : headers) total += name.size() + value.size();
  return total;
}

std::optional<MediaRequest> loopback_media_request(std::string method, std::string_view path,
                                                   std::optional<std::string_view> query, HeaderList headers,
                                                   std::string_view token) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  path.remove_prefix(1);
  const size_t end = path.find('/');
  if (end == std::string_view::npos || !same_token(path.substr(0, end), token)) return std::nullopt;
  // For "/TOKEN/KEY" with query "a=1" the target is "/KEY?a=1", keeping its slash. A path with no
  // second slash, such as "/TOKEN", yields none.
  std::string target(path.substr(end));
  if (query) target += "?" + std::string(*query);
  return MediaRequest{std::move(method), std::move(target), std::move(headers), "main"};
}

}  // namespace moravel_qc
