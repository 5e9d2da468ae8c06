/*
 * Runs FFmpeg to decode one audio track into 32-bit little-endian float samples on standard
 * output, while ashowinfo writes one log line per decoded packet on standard error. audio_packet
 * turns each packet line into an AudioPacket holding timestamp, byte length, rate and layout,
 * using strict decimal parsers and a table of known layout names. scan_audio passes two lambdas to
 * scan_output. classify picks the packet lines out of the log. consume reads exactly one packet's
 * bytes from the sample pipe, pushes them to the detector and reports the time reached. A packet
 * line that does not parse becomes a failure result.
 */
#include <array>
#include <limits>
#include <utility>
#include <vector>

#include "qc_engine/scan/ffmpeg_audio.hpp"
#include "scan/ffmpeg/log_fields.hpp"
#include "scan/ffmpeg/process.hpp"

namespace qc_engine::scan::ffmpeg {

namespace {

using audio::AudioLayout;

// Decimal digits only, after an optional '+'; none on overflow of `max`.
std::optional<uint64_t> parse_unsigned(std::string_view text, uint64_t max) {
  // The '+' is removed before the emptiness test, so a lone "+" yields none.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<uint64_t>(c - '0');
    // Rejects the digit before multiplying: value × 10 + digit exceeds max exactly when value >
    // (max − digit) / 10. For max 255 and value 25, digit 6 gives 249 / 10 = 24 and is rejected,
    // so "256" fails. Digit 5 gives 250 / 10 = 25 and passes, so "255" is accepted.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<int64_t> parse_signed(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
    // A second sign, as in "-+5" or "--5", is refused here; otherwise parse_unsigned would accept
    // the '+' that follows a '-'.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
  }
  // A negative value may reach 2^63 in magnitude, one more than the largest positive int64_t,
  // because −2^63 is the minimum.
  const uint64_t limit = negative ? uint64_t{1} << 63 : uint64_t{std::numeric_limits<int64_t>::max()};
  const auto magnitude = parse_unsigned(text, limit);
  if (!magnitude) return std::nullopt;
  if (!negative) return static_cast<int64_t>(*magnitude);
  // 2^63 cannot be negated as an int64_t, so that magnitude maps directly to the minimum; every
  // smaller magnitude fits and is negated.
  return *magnitude == limit ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(*magnitude);
}

// The bound is T's own maximum, so the cast below cannot truncate: " channels:70000" yields none
// for uint16_t.
template <class T>
std::optional<T> unsigned_field(std::string_view line, std::string_view key) {
  const auto text = field(line, key);
  if (!text) return std::nullopt;
  const auto value = parse_unsigned(*text, std::numeric_limits<T>::max());
  if (!value) return std::nullopt;
  return static_cast<T>(*value);
}

struct KnownLayout {
  std::string_view name;
  uint16_t code;
  uint16_t channels;
};

// Names as the log writes them; the "(side)" spellings share a code with their plain forms. A name
// only counts together with its channel count.
constexpr std::array<KnownLayout, 12> KNOWN_LAYOUTS = {{
    {"mono", AudioLayout::kMono, 1},
    {"stereo", AudioLayout::kStereo, 2},
    {"2.1", AudioLayout::k2_1, 3},
    {"3.0", AudioLayout::k3_0, 3},
    {"quad", AudioLayout::kQuad, 4},
    {"quad(side)", AudioLayout::kQuad, 4},
    {"4.0", AudioLayout::k4_0, 4},
    {"5.0", AudioLayout::k5_0, 5},
    {"5.0(side)", AudioLayout::k5_0, 5},
    {"5.1", AudioLayout::k5_1, 6},
    {"5.1(side)", AudioLayout::k5_1, 6},
    {"7.1", AudioLayout::kSevenOneSides, 8},
}};

constexpr std::string_view INVALID_PACKET = "FFmpeg returned invalid audio timing or channel data.";

// ashowinfo also writes side-data lines (AC-3 streams have them on every packet); only the
// lines that carry a frame number describe a packet.
bool is_packet_line(const std::string& line) {
  // Both tests are needed: the filter's name alone would also match its side-data lines.
  return line.find("Parsed_ashowinfo_") != std::string::npos && line.find(" n:") != std::string::npos;
}

}  // namespace

// Any absent name, unknown name or channel-count mismatch gives kDiscrete with the count kept;
// "5.1" with 2 channels is discrete.
DecodedLayout decoded_layout(std::optional<std::string_view> name, uint16_t channels) {
  if (name) {
    for (const auto& known : KNOWN_LAYOUTS) {
      if (known.name == *name && known.channels == channels) return {known.code, channels};
    }
  }
  return {AudioLayout::kDiscrete, channels};
}

std::optional<std::string_view> log_field(std::string_view line) { return field(line, " chlayout:"); }

// Every field is required, and any that is missing or malformed makes the whole line yield none.
std::optional<AudioPacket> audio_packet(std::string_view line) {
  const auto pts_text = field(line, " pts:");
  if (!pts_text) return std::nullopt;
  const auto pts = parse_signed(*pts_text);
  if (!pts) return std::nullopt;
  const auto rate = unsigned_field<uint32_t>(line, " rate:");
  if (!rate) return std::nullopt;
  const auto channels = unsigned_field<uint16_t>(line, " channels:");
  if (!channels) return std::nullopt;
  const auto samples = unsigned_field<uint64_t>(line, " nb_samples:");
  if (!samples) return std::nullopt;
  uint64_t bytes = 0;
  // Bytes are samples × channels × 4 for 32-bit floats, so 1024 samples of 6 channels give 24576.
  // An overflow in either product yields none.
  if (__builtin_mul_overflow(*samples, uint64_t{*channels}, &bytes) || __builtin_mul_overflow(bytes, 4, &bytes))
    return std::nullopt;
  // A packet with no samples or no channels is refused, and the upper bound caps the buffer that
  // consume resizes to.
  if (bytes == 0 || bytes > MAX_AUDIO_PACKET_BYTES) return std::nullopt;
  const DecodedLayout layout = decoded_layout(log_field(line), *channels);
  return AudioPacket{*pts, bytes, *rate, layout.code, layout.channels};
}

Status scan_audio(const std::string& executable, const std::string& path, size_t audio_ordinal,
                  const std::atomic<bool>& cancel, audio::Detector& detector, const ReachedCallback& progress) {
  // "-copyts" keeps the source timestamps. "asettb=1/sr" sets the time base to one sample, so pts
  // counts samples. The "file:" input with the "file,pipe" whitelist limits the protocols FFmpeg
  // may open.
  const std::vector<std::string> arguments = {"-hide_banner",
                                              "-nostdin",
                                              "-nostats",
                                              "-xerror",
                                              "-copyts",
                                              "-loglevel",
                                              "info",
                                              "-protocol_whitelist",
                                              "file,pipe",
                                              "-guess_layout_max",
                                              "2",
                                              "-i",
                                              movie_input(path),
                                              "-map",
                                              "0:a:" + std::to_string(audio_ordinal),
                                              "-vn",
                                              "-sn",
                                              "-dn",
                                              "-af",
                                              "aformat=sample_fmts=flt,asettb=1/sr,ashowinfo",
                                              "-c:a",
                                              "pcm_f32le",
                                              "-f",
                                              "f32le",
                                              "pipe:1"};
  auto child = Child::spawn(executable, arguments);
  if (!child) return fail("Starting FFmpeg: " + child.error());

  // Lines other than packet lines give none. A packet line that fails to parse gives a failure
  // rather than being skipped.
  auto classify = [](const std::string& line) -> std::optional<Result<AudioPacket>> {
    if (!is_packet_line(line)) return std::nullopt;
    if (const auto packet = audio_packet(line)) return Result<AudioPacket>(*packet);
    return Result<AudioPacket>(fail(std::string(INVALID_PACKET)));
  };
  // Reused for every packet, so resize allocates only when a packet is larger than any before it.
  std::vector<uint8_t> buffer;  // one for the whole run
  auto consume = [&](AudioPacket& packet, OutputReader& output) -> Status {
    buffer.resize(static_cast<size_t>(packet.byte_length));
    // Reads exactly this packet's byte length, so the next read starts at the next packet's first
    // sample.
    if (Status read = output.read_exact(buffer.data(), buffer.size()); !read)
      return fail("Reading decoded audio samples: " + read.error());
    const audio::AudioLayout layout{packet.layout, packet.channels};
    // 4 is the byte width of one float32_le sample.
    Result<double> reached =
        detector.push(packet.pts, packet.rate, layout, buffer, 4, audio::SampleReader::float32_le());
    if (!reached) return reached.failure();
    progress(*reached);
    return success();
  };
  return scan_output<AudioPacket>(child.value(), cancel, classify, consume);
}

}  // namespace qc_engine::scan::ffmpeg
