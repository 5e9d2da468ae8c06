#pragma once
// Decoded ProRes frames made small: the PNG still preview and the detector grid.
#include <cstdint>
#include <string>
#include <vector>

#include "prores/decode.hpp"
#include "qc_engine/result.hpp"

namespace qc_engine::prores::preview {

inline constexpr uint32_t PREVIEW_MAX_SIDE = 480;

struct RenderedPreview {
  std::string data_url;  // "data:image/png;base64,…"
  uint16_t luma_min = 0;
  uint16_t luma_max = 0;
};

struct PreviewSize {
  uint32_t width = 0;
  uint32_t height = 0;
};

// The long side shrinks to at most PREVIEW_MAX_SIDE; each side stays at least 1.
PreviewSize preview_size(uint32_t width, uint32_t height);

// (Kr, Kb) for the frame header's matrix code.
struct LumaWeights {
  float kr;
  float kb;
};
LumaWeights luma_weights(uint8_t matrix);

// The preview's RGB bytes, row by row, before PNG encoding.
struct RgbImage {
  PreviewSize size;
  std::vector<uint8_t> rgb;
  uint16_t luma_min = 0;
  uint16_t luma_max = 0;
};
Result<RgbImage> preview_rgb(const DecodedPicture& picture, int bits);

Result<RenderedPreview> render(const DecodedPicture& picture, int bits);

// gw × gh bytes of Y, then of Cb, then of Cr, full range: a Picture's pixels on the grid.
Result<std::vector<uint8_t>> scan_pixels(const DecodedPicture& picture, int bits, uint32_t grid_width,
                                         uint32_t grid_height);

// Standard Base64 with padding.
std::string base64(const std::vector<uint8_t>& bytes);

}  // namespace qc_engine::prores::preview
