/*
 * Reduces a decoded ProRes picture to two small forms. The picture is three planes of 16-bit
 * little-endian samples: Y, then Cb, then Cr. The first form is a PNG preview returned as a base64
 * data URL, together with the frame's full-resolution luma minimum and maximum. The second is a
 * grid of Y, Cb and Cr bytes used for scanning. Both paths start with check_planes, so no sample
 * read can go past a plane for the header's width and height. The preview takes the nearest source
 * pixel for each output pixel and converts video-range YCbCr to RGB with the matrix's Kr and Kb
 * weights. The grid takes the sample at each cell's centre and only stretches each channel to full
 * range. libpng errors come back through setjmp and longjmp, carrying a message copied into the
 * sink.
 */
#include "prores/preview.hpp"

#include <openssl/evp.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace qc_engine::prores::preview {
namespace {

// Each sample is two bytes, low byte first; for example, the bytes 0x40 and 0x03 give 832. There
// is no bounds check here, because callers rely on check_planes having run.
uint16_t sample_at(const ImagePlane& plane, size_t x, size_t y) {
  const uint8_t* p = plane.data + y * plane.stride + 2 * x;
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// When the format is not 4:4:4, chroma has half the width, rounded up; for example, a width of
// 1921 gives 961.
size_t chroma_width(const DecodedPicture& picture) {
  const size_t width = picture.header.width;
  return is_444(picture.header) ? width : (width + 1) / 2;
}

// The stride is in bytes, so stride / 2 is the number of samples in a row. A zero stride with
// samples_per_row ≥ 1 already fails the first test, so the stride != 0 guard only avoids dividing
// by zero.
bool plane_holds(const ImagePlane& plane, size_t samples_per_row, size_t rows) {
  if (!plane.data || plane.stride / 2 < samples_per_row) return false;
  if (plane.stride != 0 && rows > plane.length / plane.stride) return false;
  return true;
}

// Both render and scan_pixels index the planes by the header's size: refuse planes that
// cannot hold it before reading a single sample.
Status check_planes(const DecodedPicture& picture) {
  if (picture.planes.size() < 3) return fail("The decoder returned fewer than three image planes.");
  const size_t width = picture.header.width;
  const size_t height = picture.header.height;
  const size_t cw = chroma_width(picture);
  if (width == 0 || height == 0 || !plane_holds(picture.planes[0], width, height) ||
      !plane_holds(picture.planes[1], cw, height) || !plane_holds(picture.planes[2], cw, height)) {
    return fail("A decoded image plane does not match the frame dimensions.");
  }
  return success();
}

// Clamps to [0, 1], scales to 255 and rounds; for example, 0.5 becomes 127.5, which rounds to 128.
uint8_t unit_to_byte(float v) {
  const float scaled = std::round(std::clamp(v, 0.0f, 1.0f) * 255.0f);
  return static_cast<uint8_t>(std::min(scaled, 255.0f));
}

// std::round for a value already clamped to 0…255, without the libm call that costs more
// than the rest of the grid reduction: x − trunc(x) is exact there.
float round_unit_range(float x) {
  // x is never negative here, so truncation equals floor. For example, 37.5 rounds to 38 and 37.49
  // to 37, which is what std::round gives.
  const float t = static_cast<float>(static_cast<int32_t>(x));
  return x - t >= 0.5f ? t + 1.0f : t;
}

// Divides by scale to bring the sample to 8 bits, removes the offset of 16, then stretches it by
// factor. For a 10-bit sample of 940 with scale 4: (235 − 16) × 255/219 = 255.
uint8_t grid_byte(uint16_t sample, float scale, float factor) {
  // Clamping to whole bounds before rounding gives what rounding first would.
  const float v = std::clamp((static_cast<float>(sample) / scale - 16.0f) * factor, 0.0f, 255.0f);
  return static_cast<uint8_t>(round_unit_range(v));
}

// The write callback and the error callback share one sink: out collects the encoded bytes, and
// message holds libpng's error text for the setjmp branch in encode_png.
struct PngSink {
  std::vector<uint8_t>* out;
  char message[256];
};

// Does not return: it copies the text and then jumps back to the setjmp in encode_png.
void png_failed(png_structp png, png_const_charp message) {
  auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
  std::snprintf(sink->message, sizeof sink->message, "%s", message ? message : "unknown error");
  png_longjmp(png, 1);
}

void png_warned(png_structp, png_const_charp) {}

// An exception must not unwind through libpng's C frames, so an allocation failure is turned into
// png_error, which longjmps through png_failed instead.
void png_append(png_structp png, png_bytep data, png_size_t length) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  try {
    sink->out->insert(sink->out->end(), data, data + length);
  } catch (...) {
    png_error(png, "out of memory");
  }
}

void png_flush(png_structp) {}

Result<std::vector<uint8_t>> encode_png(const RgbImage& image) {
  std::vector<uint8_t> out;
  // Each row pointer points into image.rgb, 3 bytes per pixel. The const_cast exists only because
  // libpng's row type is not const; writing the image only reads these rows.
  std::vector<png_bytep> rows(image.size.height);
  for (uint32_t y = 0; y < image.size.height; ++y) {
    rows[y] = const_cast<png_bytep>(image.rgb.data() + size_t{y} * image.size.width * 3);
  }
  PngSink sink{&out, {}};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, png_failed, png_warned);
  if (!png) return fail("Encoding the frame preview: out of memory");
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return fail("Encoding the frame preview: out of memory");
  }
  // Returns nonzero when png_failed longjmps. Both structs are then freed, and libpng's message
  // becomes the failure.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return fail(std::string("Encoding the frame preview: ") + sink.message);
  }
  // Sends the output to the sink's vector through png_append; flushing has nothing to do.
  png_set_write_fn(png, &sink, png_append, png_flush);
  png_set_IHDR(png, info, image.size.width, image.size.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace

// Keeps the aspect ratio and never enlarges the image. 1920×1080 gives 480×270, and 320×240 stays
// 320×240. 10000×1 would round its height down to 0, which is raised to 1. The 64-bit arithmetic
// keeps side × width from overflowing.
PreviewSize preview_size(uint32_t width, uint32_t height) {
  const uint64_t longer = std::max(width, height);
  if (longer == 0) return {1, 1};
  const uint64_t side = std::min<uint64_t>(longer, PREVIEW_MAX_SIDE);
  PreviewSize size{static_cast<uint32_t>(side * width / longer), static_cast<uint32_t>(side * height / longer)};
  size.width = std::max<uint32_t>(size.width, 1);
  size.height = std::max<uint32_t>(size.height, 1);
  return size;
}

LumaWeights luma_weights(uint8_t matrix) {
  // Any matrix code not listed here uses the 0.2126/0.0722 pair.
  switch (matrix) {
    case 4: return {0.30f, 0.11f};
    case 5:
    case 6: return {0.299f, 0.114f};
    case 7: return {0.212f, 0.087f};
    case 9: return {0.2627f, 0.0593f};
    default: return {0.2126f, 0.0722f};
  }
}

Result<RgbImage> preview_rgb(const DecodedPicture& picture, int bits) {
  if (auto checked = check_planes(picture); !checked) return checked.failure();
  const uint32_t width = picture.header.width;
  const uint32_t height = picture.header.height;
  const ImagePlane& luma = picture.planes[0];
  const ImagePlane& cb_plane = picture.planes[1];
  const ImagePlane& cr_plane = picture.planes[2];

  RgbImage image;
  // The extremes are taken over every luma sample at full resolution and stay in the decoder's bit
  // depth, not scaled down to 8 bits.
  uint16_t low = 65535;
  uint16_t high = 0;
  for (size_t y = 0; y < height; ++y) {
    for (size_t x = 0; x < width; ++x) {
      const uint16_t v = sample_at(luma, x, y);
      low = std::min(low, v);
      high = std::max(high, v);
    }
  }
  image.luma_min = low;
  image.luma_max = high;

  image.size = preview_size(width, height);
  const uint32_t pw = image.size.width;
  const uint32_t ph = image.size.height;
  const bool full_chroma = is_444(picture.header);
  const LumaWeights k = luma_weights(picture.header.matrix);
  // scale is 2^(bits−8): 4 for 10-bit and 16 for 12-bit. Dividing a sample by it gives an
  // 8-bit-range value.
  const float scale = std::ldexp(1.0f, bits - 8);
  image.rgb.resize(size_t{pw} * ph * 3);
  uint8_t* out = image.rgb.data();
  for (uint32_t i = 0; i < ph; ++i) {
    // Picks the nearest source row by integer scaling; for example, a height of 1080 with ph 270
    // reads every fourth row.
    const size_t y = uint64_t{i} * height / ph;
    for (uint32_t j = 0; j < pw; ++j) {
      const size_t x = uint64_t{j} * width / pw;
      // Chroma that is not 4:4:4 has half the horizontal resolution but every row, so only the
      // column is halved.
      const size_t cx = full_chroma ? x : x / 2;
      // Video range maps Y' from 16–235 onto 0–1, and Cb and Cr from 16–240 onto about ±0.5 around
      // 128.
      const float yp = (static_cast<float>(sample_at(luma, x, y)) / scale - 16.0f) / 219.0f;
      const float cb = (static_cast<float>(sample_at(cb_plane, cx, y)) / scale - 128.0f) / 224.0f;
      const float cr = (static_cast<float>(sample_at(cr_plane, cx, y)) / scale - 128.0f) / 224.0f;
      const float r = yp + 2.0f * (1.0f - k.kr) * cr;
      const float b = yp + 2.0f * (1.0f - k.kb) * cb;
      // Green is solved from Y' = Kr·R + Kg·G + Kb·B, where Kg = 1 − Kr − Kb.
      const float g = (yp - k.kr * r - k.kb * b) / (1.0f - k.kr - k.kb);
      *out++ = unit_to_byte(r);
      *out++ = unit_to_byte(g);
      *out++ = unit_to_byte(b);
    }
  }
  return image;
}

// A failure from either the RGB conversion or the PNG encoding is passed through unchanged. The
// luma extremes come from the full-resolution scan in preview_rgb.
Result<RenderedPreview> render(const DecodedPicture& picture, int bits) {
  auto image = preview_rgb(picture, bits);
  if (!image) return image.failure();
  auto png = encode_png(*image);
  if (!png) return png.failure();
  RenderedPreview preview;
  preview.data_url = "data:image/png;base64," + base64(*png);
  preview.luma_min = image->luma_min;
  preview.luma_max = image->luma_max;
  return preview;
}

Result<std::vector<uint8_t>> scan_pixels(const DecodedPicture& picture, int bits, uint32_t grid_width,
                                         uint32_t grid_height) {
  if (auto checked = check_planes(picture); !checked) return checked.failure();
  const uint64_t width = picture.header.width;
  const uint64_t height = picture.header.height;
  const uint64_t cw = chroma_width(picture);
  const size_t cells = size_t{grid_width} * grid_height;
  std::vector<uint8_t> pixels(cells * 3);
  // If either grid dimension is zero, an empty vector is returned.
  if (cells == 0) return pixels;

  const float scale = std::ldexp(1.0f, bits - 8);
  const float luma_factor = static_cast<float>(255.0 / 219.0);
  const float chroma_factor = static_cast<float>(255.0 / 224.0);
  std::vector<size_t> luma_columns(grid_width);
  std::vector<size_t> chroma_columns(grid_width);
  for (uint64_t j = 0; j < grid_width; ++j) {
    // Takes the centre of each cell: (2j + 1)/(2·gw) of the width. A width of 1920 with a grid
    // width of 4 gives columns 240, 720, 1200 and 1680. Chroma columns use the same rule on the
    // chroma width.
    luma_columns[j] = width * (2 * j + 1) / (2 * uint64_t{grid_width});
    chroma_columns[j] = cw * (2 * j + 1) / (2 * uint64_t{grid_width});
  }
  uint8_t* y_out = pixels.data();
  // The output is planar: all Y bytes first, then all Cb bytes, then all Cr bytes, each block
  // grid_width × grid_height long.
  uint8_t* cb_out = y_out + cells;
  uint8_t* cr_out = cb_out + cells;
  for (uint64_t i = 0; i < grid_height; ++i) {
    const size_t row = height * (2 * i + 1) / (2 * uint64_t{grid_height});
    // The frame was just written by the decoder's threads: ask for the next row while this
    // one is read.
    if (i + 1 < grid_height) {
      // Computes the next row with the same cell-centre rule. The prefetches are only hints, and
      // an address here is never read directly.
      const size_t next = height * (2 * i + 3) / (2 * uint64_t{grid_height});
      for (uint32_t j = 0; j < grid_width; ++j) {
        __builtin_prefetch(picture.planes[0].data + next * picture.planes[0].stride + 2 * luma_columns[j]);
        __builtin_prefetch(picture.planes[1].data + next * picture.planes[1].stride + 2 * chroma_columns[j]);
        __builtin_prefetch(picture.planes[2].data + next * picture.planes[2].stride + 2 * chroma_columns[j]);
      }
    }
    for (uint32_t j = 0; j < grid_width; ++j) {
      *y_out++ = grid_byte(sample_at(picture.planes[0], luma_columns[j], row), scale, luma_factor);
      *cb_out++ = grid_byte(sample_at(picture.planes[1], chroma_columns[j], row), scale, chroma_factor);
      *cr_out++ = grid_byte(sample_at(picture.planes[2], chroma_columns[j], row), scale, chroma_factor);
    }
  }
  return pixels;
}

std::string base64(const std::vector<uint8_t>& bytes) {
  std::string text;
  // Needs 4 output characters for every started group of 3 bytes, plus one because EVP_EncodeBlock
  // also writes a terminating NUL. The string is cut back to the written length afterwards.
  text.resize(4 * ((bytes.size() + 2) / 3) + 1);
  // EVP_EncodeBlock takes an int length: encode in chunks that are multiples of 3.
  constexpr size_t chunk = 3 * 1024 * 1024;
  size_t written = 0;
  for (size_t at = 0; at < bytes.size(); at += chunk) {
    const size_t n = std::min(chunk, bytes.size() - at);
    written += static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data() + written),
                                                   bytes.data() + at, static_cast<int>(n)));
  }
  text.resize(written);
  return text;
}

}  // namespace qc_engine::prores::preview
