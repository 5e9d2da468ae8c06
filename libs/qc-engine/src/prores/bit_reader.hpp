#pragma once
// Reads bits MSB first from a byte range it cannot run past. The first read beyond the end
// raises the error flag, which stays raised; later reads return 0. A parser reads all its
// fields and checks `ok()` once.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qc_engine::prores {

class BitReader {
 public:
  explicit BitReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  bool ok() const { return !failed_; }
  void fail() { failed_ = true; }
  size_t bits_left() const { return failed_ ? 0 : bytes_.size() * 8 - position_; }

  // Up to 32 bits as an unsigned number.
  uint32_t bits(unsigned count) {
    if (failed_ || count > 32 || count > bits_left()) {
      failed_ = true;
      return 0;
    }
    uint32_t value = 0;
    for (unsigned i = 0; i < count; ++i) {
      const uint8_t byte = bytes_[position_ >> 3];
      value = (value << 1) | ((byte >> (7 - (position_ & 7))) & 1u);
      ++position_;
    }
    return value;
  }

  bool flag() { return bits(1) != 0; }

  void skip(size_t count) {
    if (failed_ || count > bits_left()) {
      failed_ = true;
      return;
    }
    position_ += count;
  }

  // Exp-Golomb ue(v). Codes longer than 32 bits do not occur in valid parameter sets.
  uint32_t ue() {
    unsigned zeros = 0;
    while (!failed_ && bits(1) == 0) {
      if (++zeros > 31) {
        failed_ = true;
        return 0;
      }
    }
    if (failed_) return 0;
    const uint64_t value = (uint64_t{1} << zeros) - 1 + bits(zeros);
    if (failed_ || value > UINT32_MAX) {
      failed_ = true;
      return 0;
    }
    return uint32_t(value);
  }

  // Exp-Golomb se(v).
  int64_t se() {
    const uint64_t code = ue();
    if (code & 1) return int64_t((code + 1) / 2);
    return -int64_t(code / 2);
  }

 private:
  std::span<const uint8_t> bytes_;
  size_t position_ = 0;
  bool failed_ = false;
};

// A NAL unit's payload with the emulation-prevention bytes (0x03 after two zero bytes) removed.
inline std::vector<uint8_t> unescape_rbsp(std::span<const uint8_t> nal) {
  std::vector<uint8_t> out;
  out.reserve(nal.size());
  unsigned zeros = 0;
  for (const uint8_t byte : nal) {
    if (zeros >= 2 && byte == 0x03) {
      zeros = 0;
      continue;
    }
    zeros = byte == 0 ? zeros + 1 : 0;
    out.push_back(byte);
  }
  return out;
}

}  // namespace qc_engine::prores
