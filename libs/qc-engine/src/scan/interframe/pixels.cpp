// Reduction of a decoded frame to the detector grid. Built with -ffp-contract=off: the float
// steps are pinned so that every route gives the same bytes for the same picture.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>

#include "qc_engine/scan/interframe.hpp"
#include "scan/interframe/formats.hpp"

namespace qc_engine::scan::interframe {
namespace {

struct Layout {
  int bits = 8;
  enum class Chroma { Full, Half, Quarter } chroma = Chroma::Full;  // 4:4:4 or GBR, 4:2:2, 4:2:0
};

std::optional<Layout> layout_of(int format) {
  using C = Layout::Chroma;
  switch (format) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P: return Layout{8, C::Quarter};
    case AV_PIX_FMT_YUV422P:
    case AV_PIX_FMT_YUVJ422P: return Layout{8, C::Half};
    case AV_PIX_FMT_YUV444P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_GBRP: return Layout{8, C::Full};
    case AV_PIX_FMT_YUV420P10LE: return Layout{10, C::Quarter};
    case AV_PIX_FMT_YUV422P10LE: return Layout{10, C::Half};
    case AV_PIX_FMT_YUV444P10LE:
    case AV_PIX_FMT_GBRP10LE: return Layout{10, C::Full};
    case AV_PIX_FMT_YUV420P12LE: return Layout{12, C::Quarter};
    case AV_PIX_FMT_YUV422P12LE: return Layout{12, C::Half};
    case AV_PIX_FMT_YUV444P12LE:
    case AV_PIX_FMT_GBRP12LE: return Layout{12, C::Full};
    default: return std::nullopt;
  }
}

bool is_gbr(int format) {
  return format == AV_PIX_FMT_GBRP || format == AV_PIX_FMT_GBRP10LE || format == AV_PIX_FMT_GBRP12LE;
}

// RGB-coded pictures convert only from full-resolution planes.
bool full_resolution(int format) {
  switch (format) {
    case AV_PIX_FMT_YUV444P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUV444P10LE:
    case AV_PIX_FMT_YUV444P12LE:
    case AV_PIX_FMT_GBRP:
    case AV_PIX_FMT_GBRP10LE:
    case AV_PIX_FMT_GBRP12LE: return true;
    default: return false;
  }
}

uint8_t to_byte(float value) {
  const float rounded = std::round(value);  // halves away from zero
  return static_cast<uint8_t>(std::clamp(rounded, 0.0f, 255.0f));
}

// A sample's grid byte: the float steps below, rounded half away from zero.
uint8_t level_byte(uint32_t v, int bits, bool full_range, float span) {
  const float top = static_cast<float>((1u << bits) - 1);
  const float limited_scale = static_cast<float>(1u << (bits - 8));
  const float value = static_cast<float>(v);
  return to_byte(full_range ? value * 255.0f / top : (value / limited_scale - 16.0f) * 255.0f / span);
}

// Every sample value of a depth mapped once: a grid reduction then costs a load per cell
// instead of two divisions and a rounding. Values beyond the depth (which no decoder should
// give) take the float steps themselves, so the bytes stay what they would be.
struct LevelTable {
  int bits = 0;
  bool full_range = false;
  float span = 0;
  std::vector<uint8_t> bytes;
  uint8_t at(uint32_t v) const { return v < bytes.size() ? bytes[v] : level_byte(v, bits, full_range, span); }
};

const LevelTable& level_table(int bits, bool full_range, float span) {
  // A scan keeps its format, so each decoding thread builds its few tables once.
  thread_local std::deque<LevelTable> tables;  // deque: references stay valid as it grows
  for (const auto& table : tables) {
    if (table.bits == bits && table.full_range == full_range && table.span == span) return table;
  }
  LevelTable table{bits, full_range, span, std::vector<uint8_t>(size_t{1} << bits)};
  for (uint32_t v = 0; v < table.bytes.size(); ++v) table.bytes[v] = level_byte(v, bits, full_range, span);
  return tables.emplace_back(std::move(table));
}

int pick(int value, int fallback) { return value == 2 ? fallback : value; }

ColourCodes effective_codes(const Frame& frame, const OutputParameters& output, const ColourCodes& stream, int format) {
  const ColourCodes start = frame.colour.value_or(output.colour);
  ColourCodes codes;
  codes.primaries = pick(pick(start.primaries, output.colour.primaries), stream.primaries);
  codes.transfer = pick(pick(start.transfer, output.colour.transfer), stream.transfer);
  codes.matrix = pick(pick(start.matrix, output.colour.matrix), stream.matrix);
  codes.range = start.range;
  if (codes.range == 0) codes.range = output.colour.range;
  if (codes.range == 0 && is_full_range_8bit(format)) codes.range = 2;
  if (codes.range == 0) codes.range = stream.range;
  return codes;
}

}  // namespace

bool is_full_range_8bit(int format) {
  return format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P;
}

bool is_planar_444(int format) {
  switch (format) {
    case AV_PIX_FMT_YUV444P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUV444P10LE:
    case AV_PIX_FMT_YUV444P12LE:
    case AV_PIX_FMT_YUV444P16LE:
    case AV_PIX_FMT_YUV444P16BE: return true;
    default: return false;
  }
}

Result<std::vector<uint8_t>> pixels(const Frame& frame, const OutputParameters& output, const ColourCodes& stream,
                                    uint32_t grid_width, uint32_t grid_height) {
  if (!output.pixel_format || *output.pixel_format == AV_PIX_FMT_NONE) {
    return fail("The decoder did not report its pixel format.");
  }
  const int format = *output.pixel_format;
  const ColourCodes codes = effective_codes(frame, output, stream, format);

  const bool rgb = codes.matrix == 0 || is_gbr(format);
  if (rgb && (codes.transfer == 17 || codes.primaries == 10 || !full_resolution(format))) {
    return fail("This video’s color format requires FFmpeg scanning.");
  }
  const auto layout = layout_of(format);
  if (!layout) {
    const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(format));
    return fail("Unsupported format " + (name ? std::string(name) : std::to_string(format)));
  }
  const bool full_range = codes.range == 2 || (codes.range == 0 && rgb);

  if (output.width == 0) return fail("No frame width");
  if (output.height == 0) return fail("No frame height");
  if (frame.planes.size() != 3) return fail("Expected exactly three planes");

  const uint64_t width = output.width;
  const uint64_t height = output.height;
  const uint64_t bytes_per_sample = layout->bits > 8 ? 2 : 1;
  uint64_t plane_width[3] = {width, width, width};
  uint64_t plane_height[3] = {height, height, height};
  if (layout->chroma != Layout::Chroma::Full) plane_width[1] = plane_width[2] = (width + 1) / 2;
  if (layout->chroma == Layout::Chroma::Quarter) plane_height[1] = plane_height[2] = (height + 1) / 2;
  for (int p = 0; p < 3; ++p) {
    const Plane& plane = frame.planes[p];
    const uint64_t stride = plane.stride;
    const bool fits = plane.data != nullptr && plane_width[p] > 0 && plane_height[p] > 0 &&
                      stride >= plane_width[p] * bytes_per_sample &&
                      stride <= plane.bytes / plane_height[p];  // stride × height ≤ bytes, without overflow
    if (!fits) return fail("Invalid plane dimensions");
  }

  const size_t cells = size_t{grid_width} * grid_height;
  std::vector<uint8_t> out(cells * 3);
  const LevelTable& luma = level_table(layout->bits, full_range, 219.0f);
  const LevelTable& chroma = level_table(layout->bits, full_range, rgb ? 219.0f : 224.0f);
  std::vector<uint32_t> columns(grid_width);
  const uint32_t* const first_column = columns.data();
  const uint32_t* const end_column = first_column + grid_width;
  for (int p = 0; p < 3; ++p) {
    const Plane& plane = frame.planes[p];
    const LevelTable& levels = p == 0 ? luma : chroma;
    // Locals, so the byte stores below cannot make the compiler reload them per cell.
    const uint8_t* const map = levels.bytes.data();
    const uint8_t* const data = plane.data;
    const uint64_t stride = plane.stride;
    for (uint64_t c = 0; c < grid_width; ++c) {
      columns[c] = static_cast<uint32_t>((2 * c + 1) * plane_width[p] / (2 * uint64_t{grid_width}));
    }
    // Sampled columns closer than a cache line apart touch every line of the span between
    // the first and the last; one prefetch per line is then enough.
    const uint64_t span_begin = uint64_t{columns.front()} * bytes_per_sample;
    const uint64_t span_end = uint64_t{columns.back()} * bytes_per_sample + bytes_per_sample;
    const bool dense = (span_end - span_begin) <= 64 * uint64_t{grid_width};
    uint8_t* target = out.data() + p * cells;
    uint64_t previous_y = UINT64_MAX;
    for (uint64_t r = 0; r < grid_height; ++r, target += grid_width) {
      const uint64_t y = (2 * r + 1) * plane_height[p] / (2 * uint64_t{grid_height});
      // A plane with fewer rows than the grid gives consecutive cell rows the same source row.
      if (y == previous_y) {
        std::memcpy(target, target - grid_width, grid_width);
        continue;
      }
      previous_y = y;
      const uint8_t* row = data + y * stride;
      // The frame was just written by decoder threads: ask for the next row while this one
      // is read.
      const uint64_t next_y = (2 * r + 3) * plane_height[p] / (2 * uint64_t{grid_height});
      if (r + 1 < grid_height && next_y != y) {
        const uint8_t* next = data + next_y * stride;
        if (dense) {
          for (uint64_t at = span_begin; at < span_end; at += 64) __builtin_prefetch(next + at);
          __builtin_prefetch(next + span_end - 1);
        } else {
          for (const uint32_t* x = first_column; x != end_column; ++x) __builtin_prefetch(next + *x * bytes_per_sample);
        }
      }
      uint8_t* cell = target;
      if (bytes_per_sample == 1) {
        for (const uint32_t* x = first_column; x != end_column; ++x) *cell++ = map[row[*x]];
      } else {
        const size_t mapped = levels.bytes.size();
        for (const uint32_t* x = first_column; x != end_column; ++x) {
          const uint32_t v = uint32_t{row[2 * *x]} | uint32_t{row[2 * *x + 1]} << 8;
          *cell++ = v < mapped ? map[v] : levels.at(v);
        }
      }
    }
  }

  if (rgb) {
    uint8_t* y_plane = out.data();
    uint8_t* cb_plane = out.data() + cells;
    uint8_t* cr_plane = out.data() + 2 * cells;
    for (size_t i = 0; i < cells; ++i) {
      const float g = y_plane[i];
      const float b = cb_plane[i];
      const float r = cr_plane[i];
      const float s = 0.114f * b + (0.587f * g + 0.299f * r);
      y_plane[i] = to_byte(s);
      cb_plane[i] = to_byte((b - s) / 1.772f + 128.0f);
      cr_plane[i] = to_byte((r - s) / 1.402f + 128.0f);
    }
  }
  return out;
}

}  // namespace qc_engine::scan::interframe
