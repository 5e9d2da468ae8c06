/*
 * Tests the preview and detector-grid code on DecodedPicture values built in memory, so every
 * sample and plane size is chosen by the test. make_picture fills each plane with packed
 * little-endian 16-bit samples from a sample function and keeps the buffers alive through the
 * picture's shared storage. The tests cover preview sizing, colour conversion by the header's
 * matrix code, and video-range clamping. They also cover point sampling with whole-frame luma
 * extremes, chroma column mapping, the PNG data URL and its base64, scan_pixels' layout and cell
 * positions, and the plane checks shared by render and scan_pixels.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <png.h>

#include <array>
#include <cmath>
#include <functional>
#include <memory>

#include "prores/decode.hpp"
#include "prores/preview.hpp"

namespace {

using qc_engine::prores::DecodedPicture;
using qc_engine::prores::ImagePlane;
namespace preview = qc_engine::prores::preview;

enum Plane { kY = 0, kCb = 1, kCr = 2 };
using SampleFn = std::function<uint16_t(int plane, size_t x, size_t y)>;

// A decoded picture made in memory; `chroma_width` and strides can be forced to test the checks.
DecodedPicture make_picture(uint16_t w, uint16_t h, bool chroma_444, uint8_t matrix, const SampleFn& value,
                            std::array<size_t, 3> widths = {0, 0, 0}, size_t planes = 3) {
  DecodedPicture picture;
  picture.header.width = w;
  picture.header.height = h;
  picture.header.chroma_format = chroma_444 ? 3 : 2;
  picture.header.matrix = matrix;
  picture.depth = chroma_444 ? 12 : 10;
  // ImagePlane keeps raw pointers into these vectors, so the picture owns them through storage.
  // When the outer vector grows, moving an inner vector keeps its heap buffer, so earlier pointers
  // stay valid.
  auto storage = std::make_shared<std::vector<std::vector<uint8_t>>>();
  for (size_t p = 0; p < planes; ++p) {
    // A non-zero entry in widths overrides the plane's width; otherwise 4:2:2 chroma is half the
    // luma width rounded up, e.g. 1919 gives 960.
    size_t pw = widths[p] ? widths[p] : (p == 0 || chroma_444 ? w : (w + 1u) / 2);
    auto& bytes = storage->emplace_back(2 * pw * h);
    for (size_t y = 0; y < h; ++y) {
      for (size_t x = 0; x < pw; ++x) {
        const uint16_t v = value(static_cast<int>(p), x, y);
        bytes[2 * (y * pw + x)] = static_cast<uint8_t>(v & 0xFF);
        bytes[2 * (y * pw + x) + 1] = static_cast<uint8_t>(v >> 8);
      }
    }
    // Rows are packed at stride 2 × pw and the length is the whole buffer, so shrinking length or
    // widening stride leaves the data too short.
    picture.planes.push_back(ImagePlane{bytes.data(), 2 * pw, bytes.size()});
  }
  picture.storage = storage;
  return picture;
}

SampleFn flat(uint16_t y, uint16_t cb, uint16_t cr) {
  return [=](int p, size_t, size_t) { return p == kY ? y : p == kCb ? cb : cr; };
}

TEST(ProResPreview, SizeKeepsAspectWithin480) {
  struct Case {
    uint32_t w, h, pw, ph;
  };
  const Case cases[] = {
      {1920, 1080, 480, 270}, {1080, 1920, 270, 480}, {400, 300, 400, 300}, {4096, 2, 480, 1},      {2, 4096, 1, 480},
      {480, 480, 480, 480},   {481, 1, 480, 1},       {10000, 1, 480, 1},   {3840, 2160, 480, 270}, {1, 1, 1, 1},
  };
  for (const auto& c : cases) {
    const auto size = preview::preview_size(c.w, c.h);
    EXPECT_EQ(size.width, c.pw) << c.w << "x" << c.h;
    EXPECT_EQ(size.height, c.ph) << c.w << "x" << c.h;
  }
}

// The forward conversion of a colour, quantised to 10-bit video range, as a camera would.
std::array<uint16_t, 3> encode_10bit(double r, double g, double b, double kr, double kb) {
  // For r = g = b = 1, Y is 1 and Cb = Cr = 0, which quantise to 4 × 235 = 940 and 4 × 128 = 512.
  const double y = kr * r + (1 - kr - kb) * g + kb * b;
  const double cb = (b - y) / (2 * (1 - kb));
  const double cr = (r - y) / (2 * (1 - kr));
  return {static_cast<uint16_t>(std::lround(4 * (16 + 219 * y))),
          static_cast<uint16_t>(std::lround(4 * (128 + 224 * cb))),
          static_cast<uint16_t>(std::lround(4 * (128 + 224 * cr)))};
}

TEST(ProResPreview, ConvertsColoursByTheHeadersMatrix) {
  struct Weights {
    std::vector<uint8_t> codes;
    double kr, kb;
  };
  // Each group of matrix codes must decode with the weights beside it; the fourth group, including
  // 255, all share 0.2126 and 0.0722.
  const Weights table[] = {
      {{4}, 0.30, 0.11},     {{5, 6}, 0.299, 0.114}, {{7}, 0.212, 0.087}, {{0, 1, 2, 3, 8, 10, 255}, 0.2126, 0.0722},
      {{9}, 0.2627, 0.0593},
  };
  const std::array<std::array<double, 3>, 5> colours = {
      {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.5, 0.25, 0.75}, {1, 1, 0}}};
  for (const auto& weights : table) {
    for (uint8_t code : weights.codes) {
      for (const auto& rgb : colours) {
        const auto ycc = encode_10bit(rgb[0], rgb[1], rgb[2], weights.kr, weights.kb);
        const auto picture = make_picture(4, 2, false, code, flat(ycc[0], ycc[1], ycc[2]));
        const auto image = preview::preview_rgb(picture, 10);
        ASSERT_TRUE(image.ok()) << image.error();
        for (int i = 0; i < 3; ++i) {
          EXPECT_NEAR(image->rgb[i], rgb[i] * 255, 1.0)
              << "matrix " << int(code) << " colour " << rgb[0] << "," << rgb[1] << "," << rgb[2] << " channel " << i;
        }
      }
    }
  }
}

// At 10 bits, Y 64 and 940 must give 0 and 255, and 0 and 1023 must clamp to the same ends. At 12
// bits the ends are four times larger, 256 and 3760, with neutral chroma at 2048.
TEST(ProResPreview, VideoRangeEndsAreBlackAndWhite) {
  struct Case {
    int bits;
    uint16_t y, c;
    uint8_t expected;
  };
  const Case cases[] = {
      {10, 64, 512, 0},     {10, 940, 512, 255}, {10, 0, 512, 0},
      {10, 1023, 512, 255}, {12, 256, 2048, 0},  {12, 3760, 2048, 255},
  };
  for (const auto& c : cases) {
    const auto picture = make_picture(2, 2, c.bits == 12, 1, flat(c.y, c.c, c.c));
    const auto image = preview::preview_rgb(picture, c.bits);
    ASSERT_TRUE(image.ok());
    for (uint8_t v : image->rgb) EXPECT_EQ(v, c.expected) << c.bits << " bits, Y " << c.y;
  }
}

TEST(ProResPreview, SamplesTopLeftOfEachCellAndReportsWholeFrameLuma) {
  // 960 × 4 shrinks to 480 × 2: only even rows and columns are read, yet the darkest and
  // brightest samples anywhere count for the luma extremes.
  const auto picture = make_picture(960, 4, false, 1, [](int p, size_t x, size_t y) -> uint16_t {
    if (p != kY) return 512;
    // This darkest sample sits at an odd column and row, which the preview never reads, yet it
    // must still be luma_min.
    if (x == 7 && y == 3) return 12;
    return (x % 2 == 0 && y % 2 == 0) ? 940 : 64;
  });
  const auto image = preview::preview_rgb(picture, 10);
  ASSERT_TRUE(image.ok()) << image.error();
  EXPECT_EQ(image->size.width, 480u);
  EXPECT_EQ(image->size.height, 2u);
  // Every read position is 940 with neutral chroma, so reading any odd position would show as a
  // byte below 255.
  for (uint8_t v : image->rgb) ASSERT_EQ(v, 255);
  EXPECT_EQ(image->luma_min, 12);
  EXPECT_EQ(image->luma_max, 940);
}

TEST(ProResPreview, ChromaColumnFollowsTheChromaFormat) {
  // Red in every other chroma column: 4:2:2 shows it on pixel pairs, 4:4:4 on single pixels.
  const auto chroma = [](int p, size_t x, size_t) -> uint16_t {
    if (p == kY) return 502;
    if (p == kCr) return x % 2 ? 960 : 512;
    return 512;
  };
  for (bool chroma_444 : {false, true}) {
    const auto image = preview::preview_rgb(make_picture(8, 1, chroma_444, 1, chroma), 10);
    ASSERT_TRUE(image.ok());
    for (size_t x = 0; x < 8; ++x) {
      // In 4:2:2, pixel x reads chroma column x / 2, so pixels 2, 3, 6 and 7 fall on odd columns;
      // in 4:4:4 it reads column x.
      const bool red = chroma_444 ? x % 2 == 1 : (x / 2) % 2 == 1;
      const uint8_t r = image->rgb[3 * x];
      const uint8_t g = image->rgb[3 * x + 1];
      EXPECT_EQ(red, r > g + 100) << (chroma_444 ? "4:4:4" : "4:2:2") << " pixel " << x;
    }
  }
}

// EVP_DecodeBlock writes 3 bytes per 4 characters and counts padding as zero bytes, so one byte is
// dropped per trailing '='.
std::vector<uint8_t> from_base64(const std::string& text) {
  std::vector<uint8_t> out(text.size() / 4 * 3 + 3);
  const int n =
      EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return {};
  size_t size = static_cast<size_t>(n);
  for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) --size;
  out.resize(size);
  return out;
}

TEST(ProResPreview, RendersAPngDataUrl) {
  // The preview is 480 × 1, since 3 × 480 / 1919 is below 1. Columns under 960 are black and the
  // rest white, so preview pixel 0 is 0 and pixel 479 is 255.
  const auto picture = make_picture(1919, 3, false, 1, [](int p, size_t x, size_t) -> uint16_t {
    if (p == kY) return x < 960 ? 64 : 940;
    return 512;
  });
  const auto rendered = preview::render(picture, 10);
  ASSERT_TRUE(rendered.ok()) << rendered.error();
  const std::string prefix = "data:image/png;base64,";
  ASSERT_EQ(rendered->data_url.rfind(prefix, 0), 0u);
  const auto png_bytes = from_base64(rendered->data_url.substr(prefix.size()));

  // With libpng's simplified API, begin reads the header into image, and the format set before
  // finish asks for 8-bit RGB output.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_memory(&image, png_bytes.data(), png_bytes.size()));
  EXPECT_EQ(image.width, 480u);
  EXPECT_EQ(image.height, 1u);
  EXPECT_EQ(image.format & PNG_FORMAT_FLAG_COLOR, PNG_FORMAT_FLAG_COLOR);
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
  EXPECT_EQ(rgb[0], 0);
  EXPECT_EQ(rgb[3 * 479], 255);
  EXPECT_EQ(rendered->luma_min, 64);
  EXPECT_EQ(rendered->luma_max, 940);
}

TEST(ProResPreview, Base64IsStandardWithPadding) {
  const std::pair<std::string, std::string> cases[] = {{"", ""},        {"f", "Zg=="},          {"fo", "Zm8="},
                                                       {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe", "//4="}};
  for (const auto& [in, out] : cases) EXPECT_EQ(preview::base64({in.begin(), in.end()}), out);
}

// --- The detector grid ------------------------------------------------------------------

TEST(ProResGrid, MapsVideoRangeToFullRange) {
  struct Case {
    int bits;
    uint16_t y, c;
    uint8_t y_byte, c_byte;
  };
  // Luma 64 to 940 is stretched onto 0 to 255 and chroma 64 to 960 likewise, so chroma 960 gives
  // 255 and 64 gives 0.
  const Case cases[] = {
      {10, 64, 512, 0, 127},     // 112 × 1.1383928 in 32-bit floats stays below 127.5
      {10, 940, 960, 255, 255},  //
      {10, 0, 0, 0, 0},          // below video range clamps
      {10, 1023, 1023, 255, 255}, {10, 64, 64, 0, 0}, {12, 256, 2048, 0, 127}, {12, 3760, 3840, 255, 255},
  };
  for (const auto& c : cases) {
    const auto picture = make_picture(4, 4, c.bits == 12, 1, flat(c.y, c.c, c.c));
    // The result holds columns × rows luma bytes followed by two chroma bytes per cell: 4 + 8 = 12
    // for a 2 × 2 grid.
    const auto pixels = preview::scan_pixels(picture, c.bits, 2, 2);
    ASSERT_TRUE(pixels.ok()) << pixels.error();
    ASSERT_EQ(pixels->size(), 12u);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ((*pixels)[i], c.y_byte) << c.bits << " bits, Y " << c.y;
    for (size_t i = 4; i < 12; ++i) EXPECT_EQ((*pixels)[i], c.c_byte) << c.bits << " bits, C " << c.c;
  }
}

TEST(ProResGrid, ReadsCellCentres) {
  // 10 × 7 on a 3 × 2 grid reads luma columns 1, 5, 8 and rows 1, 5; 4:2:2 chroma (5 wide)
  // reads columns 0, 2, 4, and 4:4:4 chroma the luma columns.
  for (bool chroma_444 : {false, true}) {
    // Running with the read positions bright and again with them dark shows the grid reads exactly
    // those positions.
    for (bool sampled_bright : {true, false}) {
      const auto value = [&](int p, size_t x, size_t y) -> uint16_t {
        // The expected columns are floor((2i + 1) × width / (2 × columns)): 10/6, 30/6 and 50/6
        // give 1, 5 and 8, and for 5-wide chroma 0, 2 and 4.
        const bool chroma_sampled =
            (p == kY || chroma_444) ? (x == 1 || x == 5 || x == 8) : (x == 0 || x == 2 || x == 4);
        const bool hit = chroma_sampled && (y == 1 || y == 5);
        const uint16_t bright = p == kY ? 940 : 960;
        return hit == sampled_bright ? bright : 64;
      };
      const auto pixels = preview::scan_pixels(make_picture(10, 7, chroma_444, 1, value), 10, 3, 2);
      ASSERT_TRUE(pixels.ok()) << pixels.error();
      ASSERT_EQ(pixels->size(), 18u);
      for (size_t i = 0; i < 18; ++i) {
        EXPECT_EQ((*pixels)[i], sampled_bright ? 255 : 0) << (chroma_444 ? "4:4:4" : "4:2:2") << " byte " << i;
      }
    }
  }
}

TEST(ProResGrid, EmptyGridStillChecksThePlanes) {
  const auto good = make_picture(4, 4, false, 1, flat(64, 512, 512));
  const auto empty = preview::scan_pixels(good, 10, 0, 3);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  const auto bad = make_picture(4, 4, false, 1, flat(64, 512, 512), {0, 0, 0}, 2);
  // With only two planes, even a 0 × 0 grid fails, so the plane check does not depend on the grid
  // size.
  EXPECT_FALSE(preview::scan_pixels(bad, 10, 0, 0).ok());
}

TEST(ProResPlanes, RefusesPlanesThatCannotHoldTheFrame) {
  const auto any = flat(64, 512, 512);
  const std::string mismatch = "A decoded image plane does not match the frame dimensions.";
  struct Case {
    const char* what;
    DecodedPicture picture;
    std::string error;
  };
  std::vector<Case> cases;
  cases.push_back({"two planes", make_picture(8, 2, false, 1, any, {0, 0, 0}, 2),
                   "The decoder returned fewer than three image planes."});
  cases.push_back({"zero width", make_picture(0, 2, false, 1, any), mismatch});
  cases.push_back({"zero height", make_picture(8, 0, false, 1, any), mismatch});
  cases.push_back({"narrow luma", make_picture(8, 2, false, 1, any, {7, 0, 0}), mismatch});
  // Rounding 1919 down gives 959-wide Cb, one sample short of the 960 the decoder produces.
  cases.push_back({"odd width, chroma rounded down", make_picture(1919, 2, false, 1, any, {0, 959, 960}), mismatch});
  cases.push_back({"4:4:4 with half-width chroma", make_picture(8, 2, true, 1, any, {0, 8, 4}), mismatch});
  auto short_cr = make_picture(8, 2, false, 1, any);
  short_cr.planes[2].length -= 1;
  cases.push_back({"Cr one byte short", short_cr, mismatch});
  auto short_luma = make_picture(8, 2, false, 1, any);
  // A stride of 100 puts the second row at byte 100, past the 32-byte buffer of an 8 × 2 luma
  // plane.
  short_luma.planes[0].stride = 100;
  cases.push_back({"luma stride beyond its data", short_luma, mismatch});

  for (const auto& c : cases) {
    const auto rendered = preview::render(c.picture, 10);
    ASSERT_FALSE(rendered.ok()) << c.what;
    EXPECT_EQ(rendered.error(), c.error) << c.what;
    const auto pixels = preview::scan_pixels(c.picture, 10, 4, 2);
    ASSERT_FALSE(pixels.ok()) << c.what;
    EXPECT_EQ(pixels.error(), c.error) << c.what;
  }
  // Odd width with chroma rounded up is what the decoder gives and is accepted.
  EXPECT_TRUE(preview::scan_pixels(make_picture(1919, 2, false, 1, any), 10, 240, 1).ok());
}

}  // namespace
