/*
 * Checks the `pixels` conversion, which turns a decoded planar frame into a small grid of 8-bit
 * bytes laid out plane by plane: every Y cell, then every Cb cell, then every Cr cell. `Synthetic`
 * describes a frame by format, size, sample width, chroma subsampling and colour codes. Its `make`
 * builds the plane buffers, filled by a `Fill` callback, together with the matching
 * `OutputParameters`. Each test passes those to `pixels` with stream codes and a grid size. The
 * tests check level conversion by depth and range, which sample each cell picks, how colour codes
 * fall back field by field, and the exact text of each refusal.
 */
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

#include "qc_engine/scan/interframe.hpp"

namespace {

using namespace qc_engine::scan::interframe;

// Sample value of plane p at (x, y).
using Fill = std::function<uint32_t(int p, uint32_t x, uint32_t y)>;

struct PlaneSpec {
  uint32_t width, height;
  size_t stride;  // bytes
  size_t bytes;   // storage size
};

// Describes a planar test frame; the fields after the constructor's arguments are set directly to
// build malformed frames: fewer planes, a stride one sample shorter than a row, or a plane one
// byte short.
struct Synthetic {
  Synthetic(int format, uint32_t width, uint32_t height, int bytes_per_sample, std::optional<ColourCodes> frame_colour,
            ColourCodes output_colour = {}, int chroma_shift_x = 0, int chroma_shift_y = 0)
      : format(format),
        width(width),
        height(height),
        bytes_per_sample(bytes_per_sample),
        frame_colour(frame_colour),
        output_colour(output_colour),
        chroma_shift_x(chroma_shift_x),
        chroma_shift_y(chroma_shift_y) {}

  int format;
  uint32_t width, height;
  int bytes_per_sample;
  // With nullopt the frame carries no codes of its own, and `pixels` starts from the decoder's
  // output codes instead.
  std::optional<ColourCodes> frame_colour;
  ColourCodes output_colour;
  int chroma_shift_x, chroma_shift_y;
  int planes = 3;
  int short_stride_plane = -1;  // this plane gets a stride one sample short
  int short_bytes_plane = -1;   // this plane gets one byte less than stride × height

  std::pair<Frame, OutputParameters> make(const Fill& fill) const {
    // All plane buffers live in one shared vector handed to the frame as its storage, so the raw
    // plane pointers stay valid for as long as any copy of the returned frame is kept.
    auto storage = std::make_shared<std::vector<std::vector<uint8_t>>>();
    Frame frame;
    frame.timestamp = 0;
    frame.colour = frame_colour;
    for (int p = 0; p < planes; ++p) {
      // Chroma sizes round up: a 9-sample width with shift 1 gives (9 + 1) >> 1 = 5 columns; with
      // shift 0 the plane keeps the luma size.
      const uint32_t w = p == 0 ? width : (width + (1u << chroma_shift_x) - 1) >> chroma_shift_x;
      const uint32_t h = p == 0 ? height : (height + (1u << chroma_shift_y) - 1) >> chroma_shift_y;
      // Seven spare bytes per row make the stride differ from the row width, so reading rows by
      // width instead of stride would pick wrong samples.
      size_t stride = w * bytes_per_sample + 7;  // padded rows, as decoders give them
      // For 2-byte samples and w = 2 this gives a stride of 3 bytes against a 4-byte row, so each
      // row's last sample runs into the next row.
      if (p == short_stride_plane) stride = w * bytes_per_sample - 1;
      size_t bytes = stride * h;
      if (p == short_bytes_plane) bytes -= 1;
      // The buffer holds one byte more than the plane reports and starts as 0xEE throughout, so
      // padding and unwritten samples read 0xEE. Growing the outer vector moves the inner vectors,
      // which keeps their heap buffers, so pointers taken for earlier planes stay valid.
      auto& data = storage->emplace_back(bytes + 1, 0xEE);
      for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
          const size_t at = y * stride + x * bytes_per_sample;
          // A sample that would end past the reported size stays 0xEE; with a short stride this
          // drops the last sample of the last row.
          if (at + bytes_per_sample > bytes) continue;
          const uint32_t v = fill(p, x, y);
          // Two-byte samples are stored low byte first, as the little-endian formats require.
          data[at] = static_cast<uint8_t>(v & 0xFF);
          if (bytes_per_sample == 2) data[at + 1] = static_cast<uint8_t>(v >> 8);
        }
      }
      // The plane reports `bytes`, one byte less than its buffer holds.
      frame.planes.push_back(Plane{data.data(), stride, bytes});
    }
    frame.storage = storage;
    // These stand for what the decoder reports: the frame's full size, its pixel format and its
    // own colour codes.
    OutputParameters output;
    output.width = width;
    output.height = height;
    output.pixel_format = format;
    output.colour = output_colour;
    return {frame, output};
  }
};

// Codes in the order range, primaries, transfer, matrix. In these tests range 1 is limited, 2 full
// and 0 unspecified, and matrix 0 marks identity (RGB) coding.
ColourCodes codes(int range, int primaries = 1, int transfer = 1, int matrix = 1) {
  return ColourCodes{range, primaries, transfer, matrix};
}

// Plane 0 gets y, plane 1 gets cb and every other plane gets cr, at every position.
Fill constant(uint32_t y, uint32_t cb, uint32_t cr) {
  return [=](int p, uint32_t, uint32_t) { return p == 0 ? y : p == 1 ? cb : cr; };
}

TEST(InterframePixels, ConvertsLevelsOfEveryDepthAndRange) {
  struct Case {
    const char* name;
    Synthetic frame;
    Fill fill;
    // Expected byte in every cell of each plane. GBR formats store G, B, R, so constant(0, 0,
    // 1023) is pure red and gives Y 76 = round(0.299 × 255); equal G, B and R give neutral chroma
    // 128.
    uint8_t y, cb, cr;
  };
  // Leaves the decoder without a range, so in the YUVJ444P case only the format can say full
  // range.
  const ColourCodes unspecified{};
  // Worked levels: 10-bit limited chroma 512 is 128 at 8 bits, and (128 − 16) × 255 / 224 = 127.5
  // rounds to 128. Luma 502 is 125.5, and (125.5 − 16) × 255 / 219 = 127.5, also 128. In 12-bit
  // full range, 2048 × 255 / 4095 ≈ 127.53 gives 128. In 8-bit limited, Cb 250 gives (250 − 16) ×
  // 255 / 224 ≈ 266 and clamps to 255.
  const Case cases[] = {
      {"10-bit 4:2:2 limited black",
       {AV_PIX_FMT_YUV422P10LE, 8, 4, 2, codes(1), {}, 1, 0},
       constant(64, 512, 512),
       0,
       128,
       128},
      {"10-bit 4:2:2 limited white",
       {AV_PIX_FMT_YUV422P10LE, 8, 4, 2, codes(1), {}, 1, 0},
       constant(940, 64, 960),
       255,
       0,
       255},
      {"10-bit limited half rounds away from zero",
       {AV_PIX_FMT_YUV420P10LE, 6, 6, 2, codes(1), {}, 1, 1},
       constant(502, 512, 512),
       128,
       128,
       128},
      {"8-bit full range keeps its values",
       {AV_PIX_FMT_YUVJ420P, 5, 5, 1, codes(2), {}, 1, 1},
       constant(17, 200, 3),
       17,
       200,
       3},
      {"8-bit full range format without range code",
       {AV_PIX_FMT_YUVJ444P, 4, 4, 1, codes(0), unspecified},
       constant(1, 2, 250),
       1,
       2,
       250},
      {"12-bit 4:4:4 full range", {AV_PIX_FMT_YUV444P12LE, 4, 4, 2, codes(2)}, constant(4095, 0, 2048), 255, 0, 128},
      {"8-bit limited clamps below 16 and above 235",
       {AV_PIX_FMT_YUV420P, 4, 4, 1, codes(1), {}, 1, 1},
       constant(2, 250, 16),
       0,
       255,
       0},
      {"GBR grey", {AV_PIX_FMT_GBRP, 4, 4, 1, codes(2, 1, 1, 0)}, constant(200, 200, 200), 200, 128, 128},
      {"GBR without range code is full range",
       {AV_PIX_FMT_GBRP, 4, 4, 1, codes(0, 1, 1, 0)},
       constant(200, 200, 200),
       200,
       128,
       128},
      {"10-bit GBR pure red", {AV_PIX_FMT_GBRP10LE, 4, 4, 2, codes(2, 1, 1, 0)}, constant(0, 0, 1023), 76, 85, 255},
      {"limited GBR uses 219 for every plane",
       {AV_PIX_FMT_GBRP, 4, 4, 1, codes(1, 1, 1, 0)},
       constant(235, 235, 235),
       255,
       128,
       128},
      {"identity matrix on 4:4:4 planes reads G, B, R",
       {AV_PIX_FMT_YUV444P, 4, 4, 1, codes(2, 1, 1, 0)},
       constant(255, 0, 0),
       150,
       44,
       21},
  };
  // A 3 × 2 grid gives six cells per plane, so the result holds 18 bytes: Y at 0–5, Cb at 6–11, Cr
  // at 12–17.
  for (const auto& c : cases) {
    const auto [frame, output] = c.frame.make(c.fill);
    // Default stream codes, so only the frame, the decoder or the format can decide the range.
    const auto result = pixels(frame, output, ColourCodes{}, 3, 2);
    ASSERT_TRUE(result.ok()) << c.name << ": " << result.error();
    ASSERT_EQ(result->size(), 18u) << c.name;
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ((*result)[i], c.y) << c.name << " Y cell " << i;
      EXPECT_EQ((*result)[6 + i], c.cb) << c.name << " Cb cell " << i;
      EXPECT_EQ((*result)[12 + i], c.cr) << c.name << " Cr cell " << i;
    }
  }
}

// The grid bytes of every sample value, beyond the depth too, must stay those of the float
// steps: scale, rounding half away from zero, clamping.
TEST(InterframePixels, EverySampleValueGivesTheFloatStepsByte) {
  struct Case {
    int format;
    int bits;
    int range;
    uint32_t stretch;  // sample value = column × stretch + stretch − 1
  };
  const Case cases[] = {
      {AV_PIX_FMT_YUV444P, 8, 1, 1},       {AV_PIX_FMT_YUV444P, 8, 2, 1},       {AV_PIX_FMT_YUV444P10LE, 10, 1, 1},
      {AV_PIX_FMT_YUV444P10LE, 10, 2, 1},  {AV_PIX_FMT_YUV444P12LE, 12, 1, 1},  {AV_PIX_FMT_YUV444P12LE, 12, 2, 1},
      {AV_PIX_FMT_YUV444P10LE, 10, 1, 64}, {AV_PIX_FMT_YUV444P12LE, 12, 2, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bits << " bits, range " << c.range << ", stretch " << c.stretch);
    // One row of 2^bits columns sampled by a grid just as wide maps column x to cell x, because
    // ⌊(2x + 1)·w / 2w⌋ = x. Every value of the depth thus gets its own cell.
    const uint32_t width = 1u << c.bits;
    const Synthetic spec{c.format, width, 1, c.bits > 8 ? 2 : 1, codes(c.range)};
    // With stretch 64 at 10 bits the values run from 63 up to 1023 × 64 + 63 = 65535, far past the
    // depth, so clamping of out-of-depth samples is tested too.
    const auto value = [&](uint32_t x) { return x * c.stretch + c.stretch - 1; };
    const auto [frame, output] = spec.make([&](int, uint32_t x, uint32_t) { return value(x); });
    const auto result = pixels(frame, output, ColourCodes{}, width, 1);
    ASSERT_TRUE(result.ok()) << result.error();
    // The expected byte is recomputed in float. Full range is v × 255 / top. Limited range first
    // divides by 2^(bits − 8) to get 8-bit levels, takes away 16, then spreads 219 (luma) or 224
    // (chroma) over 255.
    const float top = float((1u << c.bits) - 1);
    const float scale = float(1u << (c.bits - 8));
    for (int p = 0; p < 3; ++p) {
      const float span = p == 0 ? 219.0f : 224.0f;
      for (uint32_t x = 0; x < width; ++x) {
        const float v = float(value(x));
        const float scaled = c.range == 2 ? v * 255.0f / top : (v / scale - 16.0f) * 255.0f / span;
        // std::round rounds halves away from zero, which is the rounding the converter must
        // reproduce.
        const auto expected = uint8_t(std::clamp(std::round(scaled), 0.0f, 255.0f));
        ASSERT_EQ((*result)[p * width + x], expected) << "plane " << p << " value " << value(x);
      }
    }
  }
}

TEST(InterframePixels, SamplesNearestTheCellCentreOfEachPlane) {
  // 9 × 5 luma, 5 × 3 chroma (4:2:0 with odd sizes); each sample encodes its position.
  const Synthetic spec{AV_PIX_FMT_YUVJ420P, 9, 5, 1, codes(2), {}, 1, 1};
  // The largest value is 224 (Cr at row 2, column 4), so the modulo never wraps, and each byte
  // reads as plane·100 + row·10 + column.
  const auto [frame, output] = spec.make([](int p, uint32_t x, uint32_t y) { return (p * 100 + y * 10 + x) % 256; });
  const auto result = pixels(frame, output, ColourCodes{}, 4, 2);
  ASSERT_TRUE(result.ok()) << result.error();
  // Luma columns ⌊(2c+1)·9/8⌋ = 1, 3, 5, 7; rows ⌊(2r+1)·5/4⌋ = 1, 3.
  const std::vector<uint8_t> y = {11, 13, 15, 17, 31, 33, 35, 37};
  // Chroma columns ⌊(2c+1)·5/8⌋ = 0, 1, 3, 4; rows ⌊(2r+1)·3/4⌋ = 0, 2.
  const std::vector<uint8_t> cb = {100, 101, 103, 104, 120, 121, 123, 124};
  const std::vector<uint8_t> cr = {200, 201, 203, 204, 220, 221, 223, 224};
  // A 4 × 2 grid: bytes 0–7 are luma, 8–15 Cb, 16–23 Cr.
  EXPECT_EQ(std::vector<uint8_t>(result->begin(), result->begin() + 8), y);
  EXPECT_EQ(std::vector<uint8_t>(result->begin() + 8, result->begin() + 16), cb);
  EXPECT_EQ(std::vector<uint8_t>(result->begin() + 16, result->end()), cr);
}

// Grids wider or taller than a plane reuse source rows and columns; rows and columns far
// apart, sparse sampling of wide rows, and 16-bit samples must still pick the sample nearest
// each cell's centre.
TEST(InterframePixels, EveryCellTakesTheSampleNearestItsCentre) {
  struct Case {
    int format;
    uint32_t width, height;
    int bytes_per_sample, shift_x, shift_y;
    uint32_t grid_width, grid_height;
  };
  const Case cases[] = {
      {AV_PIX_FMT_YUVJ420P, 320, 180, 1, 1, 1, 240, 135},  // chroma rows and columns repeat
      {AV_PIX_FMT_YUVJ420P, 7, 3, 1, 1, 1, 7, 3},          // grid of the frame's own size
      {AV_PIX_FMT_YUVJ422P, 20000, 3, 1, 1, 0, 240, 2},    // cells more than a cache line apart
      {AV_PIX_FMT_YUVJ444P, 3, 400, 1, 0, 0, 1, 240},     {AV_PIX_FMT_YUV420P10LE, 50, 30, 2, 1, 1, 40, 24},
  };
  // Values below 256, so full range at 8 bits keeps them and 10 bits maps them monotonically.
  const auto value = [](int p, uint32_t x, uint32_t y) { return (p * 89 + x * 7 + y * 31) % 251; };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " × " << c.height << " to " << c.grid_width << " × "
                                    << c.grid_height);
    // Full range at every depth, so 8-bit expected bytes are the sample values themselves.
    const Synthetic spec{c.format, c.width, c.height, c.bytes_per_sample, codes(2), {}, c.shift_x, c.shift_y};
    const auto [frame, output] = spec.make(value);
    const auto result = pixels(frame, output, ColourCodes{}, c.grid_width, c.grid_height);
    ASSERT_TRUE(result.ok()) << result.error();
    const size_t cells = size_t{c.grid_width} * c.grid_height;
    ASSERT_EQ(result->size(), 3 * cells);
    for (int p = 0; p < 3; ++p) {
      // Plane sizes are derived exactly as in Synthetic::make, rounding chroma up.
      const uint64_t w = p == 0 ? c.width : (c.width + (1u << c.shift_x) - 1) >> c.shift_x;
      const uint64_t h = p == 0 ? c.height : (c.height + (1u << c.shift_y) - 1) >> c.shift_y;
      for (uint64_t r = 0; r < c.grid_height; ++r) {
        for (uint64_t col = 0; col < c.grid_width; ++col) {
          // Nearest sample to the cell centre is ⌊(2c + 1)·w / (2·grid width)⌋. For 160 chroma
          // columns on a 240-cell grid, cells 1 and 2 give ⌊480/480⌋ = 1 and ⌊800/480⌋ = 1, so one
          // column is reused.
          const auto x = uint32_t((2 * col + 1) * w / (2 * c.grid_width));
          const auto y = uint32_t((2 * r + 1) * h / (2 * c.grid_height));
          const uint32_t v = value(p, x, y);
          // 10-bit full range maps v to round(v × 255 / 1023).
          const auto expected = c.bytes_per_sample == 1 ? uint8_t(v) : uint8_t(std::round(float(v) * 255.0f / 1023.0f));
          ASSERT_EQ((*result)[p * cells + r * c.grid_width + col], expected)
              << "plane " << p << " cell row " << r << " column " << col;
        }
      }
    }
  }
}

TEST(InterframePixels, ColourCodesFallBackFieldByField) {
  // Luma 235 reads 255 in limited range and 235 in full range.
  struct Case {
    const char* name;
    std::optional<ColourCodes> frame;
    ColourCodes output;
    ColourCodes stream;
    int format;
    uint8_t y;
  };
  // Range comes from the frame, then the decoder, then a YUVJ format (full), then the stream, and
  // is limited when none of them says. The third case shows the format outranking a limited stream
  // code; a nullopt frame starts from the decoder.
  const Case cases[] = {
      {"frame range wins", codes(2), codes(1), codes(1), AV_PIX_FMT_YUV444P, 235},
      {"frame range 0 takes the decoder's", codes(0), codes(1), codes(2), AV_PIX_FMT_YUV444P, 255},
      {"both 0: full-range format", codes(0), codes(0), codes(1), AV_PIX_FMT_YUVJ444P, 235},
      {"all 0 but the stream", codes(0), codes(0), codes(2), AV_PIX_FMT_YUV444P, 235},
      {"nothing says: limited", codes(0), codes(0), codes(0), AV_PIX_FMT_YUV444P, 255},
      {"no frame signal starts from the decoder", std::nullopt, codes(2), codes(1), AV_PIX_FMT_YUV444P, 235},
  };
  for (const auto& c : cases) {
    // 4:4:4 formats with no chroma shift, so only the range varies between cases.
    Synthetic spec{c.format, 4, 4, 1, c.frame, c.output};
    const auto [frame, output] = spec.make(constant(235, 128, 128));
    // The stream codes go in as the third argument, separate from the frame's and the decoder's.
    const auto result = pixels(frame, output, c.stream, 2, 2);
    ASSERT_TRUE(result.ok()) << c.name << ": " << result.error();
    EXPECT_EQ((*result)[0], c.y) << c.name;
  }
}

TEST(InterframePixels, MatrixFallsBackToDecoderThenStream) {
  // G = 255, B = R = 0 reads Y 150 when RGB-coded, 255 when Y′CbCr.
  struct Case {
    const char* name;
    int frame_matrix, output_matrix, stream_matrix;
    uint8_t y;
  };
  // For the matrix the value that falls through is 2, not 0: 0 is identity and counts, as the
  // second and third cases show. The order is frame, then decoder, then stream.
  const Case cases[] = {
      {"frame says identity", 0, 1, 1, 150},
      {"frame unspecified, decoder identity", 2, 0, 1, 150},
      {"both unspecified, stream identity", 2, 2, 0, 150},
      {"frame says BT.709 over a stream identity", 1, 0, 0, 255},
  };
  for (const auto& c : cases) {
    // Full range in every code set, so only the matrix changes the luma byte.
    Synthetic spec{AV_PIX_FMT_YUV444P, 4, 4, 1, codes(2, 1, 1, c.frame_matrix), codes(2, 1, 1, c.output_matrix)};
    const auto [frame, output] = spec.make(constant(255, 0, 0));
    const auto result = pixels(frame, output, codes(2, 1, 1, c.stream_matrix), 2, 2);
    ASSERT_TRUE(result.ok()) << c.name << ": " << result.error();
    EXPECT_EQ((*result)[0], c.y) << c.name;
  }
}

TEST(InterframePixels, RefusesWhatItCannotConvert) {
  struct Case {
    const char* name;
    Synthetic frame;
    std::optional<int> reported_format;  // overrides the output's pixel format
    uint32_t width = 4, height = 4;      // reported frame size
    const char* text;
  };
  // Compared byte for byte, including its typographic apostrophe.
  const char* ffmpeg_text = "This video’s color format requires FFmpeg scanning.";
  const Synthetic yuv444{AV_PIX_FMT_YUV444P, 4, 4, 1, codes(1)};
  Synthetic two_planes{AV_PIX_FMT_YUV420P, 4, 4, 1, codes(1), {}, 1, 1};
  two_planes.planes = 2;
  // Chroma of a 4 × 4 4:2:0 10-bit frame is 2 samples wide, so plane 2 gets a 3-byte stride
  // against a 4-byte row.
  Synthetic short_stride{AV_PIX_FMT_YUV420P10LE, 4, 4, 2, codes(1), {}, 1, 1};
  short_stride.short_stride_plane = 2;
  Synthetic short_bytes{AV_PIX_FMT_YUV422P, 4, 4, 1, codes(1), {}, 1, 0};
  short_bytes.short_bytes_plane = 1;
  // GBR stores G first, so plane 0 is the one shortened here.
  Synthetic short_luma{AV_PIX_FMT_GBRP12LE, 4, 4, 2, codes(2, 1, 1, 0)};
  short_luma.short_bytes_plane = 0;
  // The two XYZ cases and the subsampled one refuse only together with identity (RGB) coding.
  // "Frame taller than its planes" reports 5 rows over planes that hold 4.
  const Case cases[] = {
      {"XYZ transfer", {AV_PIX_FMT_GBRP, 4, 4, 1, codes(2, 1, 17, 0)}, {}, 4, 4, ffmpeg_text},
      {"XYZ primaries", {AV_PIX_FMT_YUV444P, 4, 4, 1, codes(2, 10, 1, 0)}, {}, 4, 4, ffmpeg_text},
      {"identity matrix on subsampled chroma",
       {AV_PIX_FMT_YUV420P, 4, 4, 1, codes(2, 1, 1, 0), {}, 1, 1},
       {},
       4,
       4,
       ffmpeg_text},
      {"16-bit GBR", yuv444, AV_PIX_FMT_GBRP16LE, 4, 4, "Unsupported format gbrp16le"},
      {"no pixel format", yuv444, AV_PIX_FMT_NONE, 4, 4, "The decoder did not report its pixel format."},
      {"semi-planar", yuv444, AV_PIX_FMT_NV12, 4, 4, "Unsupported format nv12"},
      {"big-endian 10-bit", yuv444, AV_PIX_FMT_YUV420P10BE, 4, 4, "Unsupported format yuv420p10be"},
      {"no width", yuv444, {}, 0, 4, "No frame width"},
      {"no height", yuv444, {}, 4, 0, "No frame height"},
      {"two planes", two_planes, {}, 4, 4, "Expected exactly three planes"},
      {"stride shorter than a row", short_stride, {}, 4, 4, "Invalid plane dimensions"},
      {"chroma plane one byte short", short_bytes, {}, 4, 4, "Invalid plane dimensions"},
      {"luma plane one byte short", short_luma, {}, 4, 4, "Invalid plane dimensions"},
      {"frame taller than its planes", yuv444, {}, 4, 5, "Invalid plane dimensions"},
  };
  for (const auto& c : cases) {
    // Not const, so the reported format and size can be overwritten per case.
    auto [frame, output] = c.frame.make(constant(100, 100, 100));
    if (c.reported_format) output.pixel_format = *c.reported_format;
    output.width = c.width;
    output.height = c.height;
    const auto result = pixels(frame, output, ColourCodes{}, 2, 2);
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error(), c.text) << c.name;
  }
  // XYZ primaries on a Y′CbCr-coded picture are no reason to refuse.
  const auto [frame, output] = Synthetic{AV_PIX_FMT_YUV444P, 4, 4, 1, codes(1, 10, 1, 1)}.make(constant(100, 100, 100));
  EXPECT_TRUE(pixels(frame, output, ColourCodes{}, 2, 2).ok());
}

}  // namespace
