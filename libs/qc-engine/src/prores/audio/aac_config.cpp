// The AudioSpecificConfig of MPEG-4 audio, as far as the readers and the demuxer need it.
#include "prores/audio/aac_config.hpp"

#include <array>
#include <cctype>
#include <string>
#include <string_view>

namespace qc_engine::prores::audio {

namespace {

// Indexed by the 4-bit sampling index: index 3 gives 48000 and index 4 gives 44100; indexes 13 and
// 14 fall past its end and yield a rate of 0.
constexpr std::array<uint32_t, 13> kAacRates = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                                22050, 16000, 12000, 11025, 8000,  7350};

// Reads bytes as a bit stream, most significant bit of each byte first; copying a Bits copies its
// position, which parse_als uses to look ahead without consuming.
class Bits {
 public:
  explicit Bits(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  size_t left() const { return bytes_.size() * 8 - pos_; }
  // Returns n bits (up to 32) with the first bit read as the highest, or nullopt without moving
  // when too few remain; bytes 0x12 0x34 give 2 for get(5), then 4 for get(4).
  std::optional<uint32_t> get(unsigned n) {
    if (n > left()) return std::nullopt;
    uint32_t v = 0;
    for (unsigned i = 0; i < n; ++i, ++pos_) v = v << 1 | ((bytes_[pos_ / 8] >> (7 - pos_ % 8)) & 1u);
    return v;
  }

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
};

// The escape value 31 adds a 6-bit extension to 32, so 11111 then 000100 gives 36, the ALS type; a
// failed 5-bit read returns its own empty value.
std::optional<uint32_t> object_type(Bits& bits) {
  auto type = bits.get(5);
  if (type && *type == 31) {
    auto ext = bits.get(6);
    if (!ext) return std::nullopt;
    return 32 + *ext;
  }
  return type;
}

// Index 15 is followed by a 24-bit explicit rate, which is returned with it.
std::optional<std::pair<uint8_t, uint32_t>> sampling(Bits& bits) {
  auto index = bits.get(4);
  if (!index) return std::nullopt;
  if (*index == 15) {
    auto rate = bits.get(24);
    if (!rate) return std::nullopt;
    return std::pair{uint8_t(15), *rate};
  }
  return std::pair{uint8_t(*index), *index < kAacRates.size() ? kAacRates[*index] : 0u};
}

constexpr uint32_t kAls = 36;

// After the channel configuration, five fill bits and the ALS configuration, which starts
// with "ALS\0"; some writers put three more bytes before it.
std::optional<AlsConfig> parse_als(Bits& bits) {
  // Each attempt reads from a copy, so a miss leaves bits where the attempt began and the 24-bit
  // skip moves it to the second place tried.
  if (!bits.get(5)) return std::nullopt;
  constexpr uint32_t kId = 0x414C5300;
  for (int attempt = 0; attempt < 2; ++attempt) {
    Bits ahead = bits;
    const auto id = ahead.get(32);
    if (!id) return std::nullopt;
    if (*id == kId) {
      const auto rate = ahead.get(32);
      const auto samples = ahead.get(32);
      const auto channels = ahead.get(16);
      if (!rate || !samples || !channels) return std::nullopt;
      // The 16-bit field holds the channel count minus one, so a field of 1 gives 2 channels.
      return AlsConfig{*rate, uint32_t(*channels) + 1};
    }
    if (!bits.get(24)) return std::nullopt;
  }
  return std::nullopt;
}

bool is_ga(uint32_t type) {
  return (type >= 1 && type <= 4) || type == 6 || type == 7 || (type >= 17 && type <= 23 && type != 18);
}

}  // namespace

// Every required field that runs out fails with the one truncation message; the trailing SBR and
// PS signalling is optional and never fails.
Result<AacConfig> parse_audio_specific_config(std::span<const uint8_t> bytes) {
  Bits bits(bytes);
  const auto truncated = [] { return fail("the configuration is truncated."); };
  AacConfig config;
  auto type = object_type(bits);
  if (!type) return truncated();
  config.object_type = *type;
  auto rate = sampling(bits);
  if (!rate) return truncated();
  config.sampling_index = rate->first;
  config.sample_rate = rate->second;
  auto channels = bits.get(4);
  if (!channels) return truncated();
  config.channel_config = uint8_t(*channels);
  // core decides the remaining fields: the first type, or for types 5 and 29 the inner type read
  // after the extension rate, while object_type keeps the first.
  uint32_t core = *type;
  if (*type == 5 || *type == 29) {
    config.sbr = true;
    config.ps = *type == 29;
    auto extension_rate = sampling(bits);
    if (!extension_rate) return truncated();
    config.extension_rate = extension_rate->second;
    auto inner = object_type(bits);
    if (!inner) return truncated();
    core = *inner;
  }
  // An unreadable ALS configuration still succeeds, with als left empty.
  if (core == kAls) {
    config.als = parse_als(bits);
    return config;
  }
  if (!is_ga(core)) return config;
  auto frame_length = bits.get(1);
  auto depends = bits.get(1);
  if (!frame_length || !depends) return truncated();
  config.frame_length_flag = *frame_length != 0;
  config.depends_on_core_coder = *depends != 0;
  if (config.depends_on_core_coder && !bits.get(14)) return truncated();
  auto extension = bits.get(1);
  if (!extension) return truncated();
  // A program config element has its own length; the backward-compatible SBR and PS
  // signalling that may follow it is only looked for after a fixed configuration.
  if (config.channel_config == 0) return config;
  if (core == 6 || core == 20) {
    if (!bits.get(3)) return truncated();
  }
  if (*extension != 0) {
    if (core == 22 && !bits.get(16)) return truncated();
    if ((core == 17 || core == 19 || core == 20 || core == 23) && !bits.get(3)) return truncated();
    if (!bits.get(1)) return truncated();
  }
  // Looked for only when SBR was not already signalled explicitly and at least 16 bits remain.
  if (bits.left() >= 16 && !config.sbr) {
    auto sync = bits.get(11);
    if (sync && *sync == 0x2b7) {
      auto ext_type = object_type(bits);
      if (ext_type && *ext_type == 5) {
        auto present = bits.get(1);
        if (present && *present) {
          config.sbr = true;
          auto extension_rate = sampling(bits);
          // sbr is already set here, so a truncated rate returns the configuration with sbr true
          // and extension_rate still 0.
          if (!extension_rate) return config;
          config.extension_rate = extension_rate->second;
          if (bits.left() >= 12) {
            auto ps_sync = bits.get(11);
            auto ps = bits.get(1);
            if (ps_sync && *ps_sync == 0x548 && ps && *ps) config.ps = true;
          }
        }
      }
    }
  }
  return config;
}

bool carries_libfaac_marker(std::span<const uint8_t> block) {
  Bits bits(block);
  constexpr uint32_t kFill = 6;
  if (bits.get(3) != kFill) return false;
  auto count = bits.get(4);
  if (!count) return false;
  // The escape count 15 adds the next 8 bits minus one, so 15 then 10 gives 24 payload bytes.
  uint32_t bytes = *count;
  if (bytes == 15) {
    auto more = bits.get(8);
    if (!more) return false;
    bytes += *more - 1;
  }
  // The payload: an extension type of 4 bits (0, fill), 13 more bits, then the text.
  if (bytes * 8 < 4 + 13 + 7 * 8 || bits.get(4) != 0u || !bits.get(13)) return false;
  std::string text;
  // The 10-byte minimum leaves 63 bits after the 17 header bits, room for exactly seven
  // characters; a zero byte or 255 characters also ends the text.
  for (uint32_t left = bytes * 8 - 4 - 13; left >= 8 && text.size() < 255; left -= 8) {
    auto c = bits.get(8);
    if (!c || *c == 0) break;
    text.push_back(char(*c));
  }
  // "libfaac", spaces, then a version "major.minor".
  constexpr std::string_view kName = "libfaac";
  if (text.compare(0, kName.size(), kName) != 0) return false;
  size_t at = kName.size();
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  const auto digits = [&text, &at] {
    const size_t from = at;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
    return at > from;
  };
  if (!digits() || at >= text.size() || text[at] != '.') return false;
  ++at;
  // Text after the minor version digits is not checked.
  return digits();
}

// object_type is the first signalled type, so explicit type 5 or 29 headers fail here; sampling
// index 15 and the unmapped 13 and 14 fail too.
bool built_in_accepts(const AacConfig& c) {
  return c.object_type == 2 && !c.sbr && !c.ps && c.channel_config >= 1 && c.channel_config <= 6 &&
         c.sampling_index <= 12 && !c.depends_on_core_coder;
}

}  // namespace qc_engine::prores::audio
