/*
 * Decodes one video track through an FFmpeg child that scales it to the grid size in 16-bit
 * limited-range YUV 4:4:4. Each raw frame on standard output is paired with the timing from its
 * showinfo line on standard error and reduced to one byte per sample for the sink. The diagnostics
 * thread parses those lines, first learning the filter's time base from its configuration line;
 * the calling thread reads the frames. Each picture is held back by one frame, so the last one can
 * take its duration from the track's presentation end.
 */
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include "qc_engine/scan/ffmpeg.hpp"
#include "scan/ffmpeg/log_fields.hpp"
#include "scan/ffmpeg/process.hpp"
#include "scan/ffmpeg/track_end.hpp"

namespace qc_engine::scan::ffmpeg {

namespace {

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// Allows one leading '+' and decimal digits only. It returns none as soon as the value passes
// 4294967295, so the 64-bit accumulator never overflows.
std::optional<uint32_t> parse_u32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

// from_chars refuses a leading '+', so one is stripped here; a second sign after it ("+-1") is
// refused. The whole text must be consumed.
std::optional<double> parse_f64(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> finite_field(std::string_view line, std::string_view key) {
  const auto text = field(line, key);
  if (!text) return std::nullopt;
  const auto value = parse_f64(*text);
  // Infinite or NaN values count as absent.
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

// Time-base units win over the printed seconds, which FFmpeg rounds to six digits.
std::optional<double> seconds_value(std::string_view line, std::string_view units_key, std::string_view seconds_key,
                                    std::optional<double> time_base) {
  if (time_base) {
    // When the units field is missing or unparseable, this falls back to the printed seconds even
    // though a time base is known.
    if (const auto units = finite_field(line, units_key)) return *units * *time_base;
  }
  return finite_field(line, seconds_key);
}

}  // namespace

// Takes the fraction between the key and the next comma; e.g. "1/30000," gives about 3.33e-5. A
// missing comma or slash, or a zero part, gives none.
std::optional<double> time_base(std::string_view line) {
  static constexpr std::string_view KEY = "config in time_base: ";
  const size_t at = line.find(KEY);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(at + KEY.size());
  const size_t comma = rest.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const std::string_view fraction = trimmed(rest.substr(0, comma));
  const size_t slash = fraction.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto numerator = parse_u32(fraction.substr(0, slash));
  const auto denominator = parse_u32(fraction.substr(slash + 1));
  if (!numerator || !denominator || *numerator == 0 || *denominator == 0) return std::nullopt;
  return static_cast<double>(*numerator) / static_cast<double>(*denominator);
}

namespace {

uint8_t limited16_byte(uint32_t value, float span) {
  // value/256 is the 8-bit level, 16 is black, and span is the nominal range; e.g. luma 60160 →
  // 235 → (235−16)·255/219 = 255. Chroma 4096 → 16 → 0.
  const float scaled = (static_cast<float>(value) / 256.0f - 16.0f) * 255.0f / span;
  return static_cast<uint8_t>(std::clamp(std::round(scaled), 0.0f, 255.0f));
}

// Every 16-bit sample's grid byte, for luma and for chroma: the float steps per sample cost
// more than FFmpeg's decoding of a small movie.
struct Limited16Tables {
  std::array<uint8_t, 65536> luma;
  std::array<uint8_t, 65536> chroma;
  Limited16Tables() {
    for (uint32_t v = 0; v < 65536; ++v) {
      luma[v] = limited16_byte(v, 219.0f);
      chroma[v] = limited16_byte(v, 224.0f);
    }
  }
};

void map_samples(const uint8_t* in, uint8_t* out, size_t count, const std::array<uint8_t, 65536>& table) {
  // Samples are little-endian (low byte first), as yuv444p16le lays them out.
  for (size_t i = 0; i < count; ++i) out[i] = table[in[2 * i] | in[2 * i + 1] << 8];
}

}  // namespace

std::vector<uint8_t> grid_from_limited16(std::span<const uint8_t> frame, size_t cells) {
  // Built once, on the first call, as a function-local static.
  static const Limited16Tables tables;
  std::vector<uint8_t> grid(cells * 3);
  // Samples the frame lacks stay 0.
  const size_t available = std::min(grid.size(), frame.size() / 2);
  // The first `cells` samples are the Y plane and use the luma table. The rest (U, then V) use the
  // chroma table.
  const size_t luma = std::min(cells, available);
  map_samples(frame.data(), grid.data(), luma, tables.luma);
  map_samples(frame.data() + 2 * luma, grid.data() + luma, available - luma, tables.chroma);
  return grid;
}

std::optional<FrameTiming> timestamp(std::string_view line, std::optional<double> time_base) {
  const auto pts = seconds_value(line, " pts:", " pts_time:", time_base);
  if (!pts) return std::nullopt;
  FrameTiming timing{*pts, std::nullopt};
  const auto duration = seconds_value(line, " duration:", " duration_time:", time_base);
  // A zero or negative duration is left unset, the same as a missing one.
  if (duration && *duration > 0) timing.duration = duration;
  return timing;
}

Status scan(const std::string& path, size_t track_index, uint32_t grid_width, uint32_t grid_height,
            const std::atomic<bool>& cancel, const PictureSink& sink) {
  const auto program = executable();
  if (!program) return fail("FFmpeg is required for this video codec.");

  // An 8-bit output would reach the detector through the scaler's dither and fixed-point range
  // conversion, which spread a uniform 10-bit picture over two values; 16-bit limited range
  // keeps every source sample exactly (a plain shift) for the reduction below.
  const std::string filter = "scale=" + std::to_string(grid_width) + ":" + std::to_string(grid_height) +
                             ":flags=neighbor:out_range=tv,format=yuv444p16le,showinfo=checksum=0";
  // -copyts keeps the source timestamps, and -fps_mode passthrough neither drops nor duplicates
  // frames. Each showinfo frame line thus matches one raw frame on the pipe.
  const std::vector<std::string> arguments = {
      "-hide_banner", "-nostdin", "-nostats", "-xerror", "-copyts", "-loglevel", "info", "-protocol_whitelist",
      "file,pipe", "-filter_threads", "1",
      // Before the input, where it limits the decoder: unlimited, 2160p frame threads hold
      // far more frames than the scan needs.
      "-threads:v", "4", "-i", movie_input(path), "-map", "0:" + std::to_string(track_index), "-an", "-sn", "-dn",
      "-vf", filter, "-fps_mode", "passthrough", "-c:v", "rawvideo", "-threads:v", "1", "-f", "rawvideo", "pipe:1"};
  auto child = Child::spawn(*program, arguments);
  if (!child) return fail("Starting FFmpeg: " + child.error());

  // Cells per plane; a frame is three planes of two bytes per sample, e.g. 16×9 → 144 cells, 864
  // bytes.
  const size_t plane = size_t{grid_width} * grid_height;
  // FFmpeg 5.1 reports no frame durations: the last picture is held back until the run ends,
  // then lasts until the track's presentation ends, as the built-in routes have it.
  const std::optional<double> track_end = presentation_end(path, track_index);
  std::optional<picture::Picture> held;
  std::vector<uint8_t> frame(plane * 3 * 2);
  // Only classify writes or reads it, always on the diagnostics thread.
  std::optional<double> known_time_base;  // owned by the diagnostics thread
  auto classify = [&known_time_base](const std::string& line) -> std::optional<Result<FrameTiming>> {
    // Any other line returns nothing and goes to is_filter_report and the diagnostic tail.
    if (line.find("Parsed_showinfo_") == std::string::npos) return std::nullopt;
    if (const auto base = time_base(line)) {
      known_time_base = base;
      return std::nullopt;
    }
    // Only frame lines carry " n:"; other showinfo lines are dropped without an item.
    if (line.find(" n:") == std::string::npos) return std::nullopt;
    if (const auto timing = timestamp(line, known_time_base)) return Result<FrameTiming>(*timing);
    // This error item ends scan_output's loop with this text.
    return Result<FrameTiming>(fail("FFmpeg returned a frame without a presentation timestamp."));
  };
  auto consume = [&](FrameTiming& timing, OutputReader& output) -> Status {
    picture::Picture picture;
    picture.time = timing.pts;
    picture.duration = timing.duration;
    if (Status read = output.read_exact(frame.data(), frame.size()); !read)
      return fail("Reading a decoded video frame: " + read.error());
    picture.pixels = grid_from_limited16(frame, plane);
    // The new picture is stored, and the previous one goes to the sink. A failing sink stops the
    // run.
    std::optional<picture::Picture> previous = std::exchange(held, std::move(picture));
    return previous ? sink(std::move(*previous)) : success();
  };
  Status ran = scan_output<FrameTiming>(child.value(), cancel, classify, consume);
  // On failure or cancel the held picture is dropped; when no frame came, nothing is sent.
  if (!ran || cancel.load() || !held) return ran;
  // Fills only a missing duration, and only when the track ends after the last pts; e.g. 9.96 s
  // and an end at 10.0 give 0.04 s.
  if (!held->duration && track_end && *track_end > held->time) held->duration = *track_end - held->time;
  return sink(std::move(*held));
}

}  // namespace qc_engine::scan::ffmpeg
