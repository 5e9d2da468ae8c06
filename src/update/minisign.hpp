#pragma once
// minisign public keys and signatures, verified with Ed25519 (and BLAKE2b-512 for prehashed
// signatures) through OpenSSL. A signature is good only when its key id matches, the file's
// signature verifies, and the trusted comment's global signature verifies too.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qc_engine/result.hpp"

namespace moravel_qc::update {

struct PublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": the signed message is BLAKE2b-512 of the file
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<uint8_t, 64> global_signature{};
};

std::vector<uint8_t> base64_decode(std::string_view text, bool& ok);

// The key line of a .pub file, the whole .pub file, or either written as one Base64 line.
qc_engine::Result<PublicKey> parse_public_key(std::string_view text);

// A .minisig file's text, or that text written as one Base64 line.
qc_engine::Result<Signature> parse_signature(std::string_view text);

// Verifies the first size bytes of the file open for reading at fd. The memory used does not
// grow with the file: a prehashed signature covers the file's BLAKE2b-512 digest, taken in
// chunks; a legacy one covers the whole file, which Ed25519 reads in one pass, so the file is
// mapped and the kernel pages it in as the pass goes instead of the process holding a copy.
qc_engine::Status verify_file(const PublicKey& key, const Signature& signature, int fd, uint64_t size);

}  // namespace moravel_qc::update
