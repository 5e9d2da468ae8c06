#pragma once
// Writes bit fields, Exp-Golomb codes and NAL units with emulation prevention, for tests
// that forge parameter sets.
#include <cstdint>
#include <vector>

namespace qc_test {

class NalWriter {
 public:
  NalWriter& u(unsigned count, uint64_t value) {
    for (unsigned i = count; i-- > 0;) bits_.push_back((value >> i) & 1);
    return *this;
  }
  NalWriter& flag(bool value) { return u(1, value ? 1 : 0); }
  NalWriter& ue(uint32_t value) {
    const uint64_t code = uint64_t(value) + 1;
    unsigned length = 0;
    while ((code >> length) > 1) ++length;
    u(length, 0);
    return u(length + 1, code);
  }
  NalWriter& se(int64_t value) { return ue(value > 0 ? uint32_t(2 * value - 1) : uint32_t(-2 * value)); }
  size_t size() const { return bits_.size(); }

  // The header bytes, then the payload with its stop bit, escaped as in a stream.
  std::vector<uint8_t> nal(const std::vector<uint8_t>& header) const {
    std::vector<bool> bits = bits_;
    bits.push_back(true);
    while (bits.size() % 8) bits.push_back(false);
    std::vector<uint8_t> out = header;
    unsigned zeros = 0;
    for (size_t i = 0; i < bits.size(); i += 8) {
      uint8_t byte = 0;
      for (size_t b = 0; b < 8; ++b) byte = uint8_t(byte << 1 | bits[i + b]);
      if (zeros >= 2 && byte <= 3) {
        out.push_back(3);
        zeros = 0;
      }
      out.push_back(byte);
      zeros = byte == 0 ? zeros + 1 : 0;
    }
    return out;
  }

 private:
  std::vector<bool> bits_;
};

}  // namespace qc_test
