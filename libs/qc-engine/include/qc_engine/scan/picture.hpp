#pragma once
// A decoded frame reduced to the detector grid, as every video route hands it on.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "qc_engine/result.hpp"

namespace qc_engine::scan::picture {

inline constexpr uint32_t MAX_GRID_SIDE = 240;

struct Grid {
  uint32_t width = 1;
  uint32_t height = 1;

  // The longer side becomes min(longer side, 240); the other scales down with it, at least 1.
  static Result<Grid> make(uint32_t frame_width, uint32_t frame_height);
  size_t cells() const { return size_t{width} * height; }
};

struct Picture {
  double time = 0;                 // presentation time on the movie timeline, seconds
  std::optional<double> duration;  // seconds, when the route knows it
  std::vector<uint8_t> pixels;     // Y, Cb, Cr planes of the grid, full range
};

}  // namespace qc_engine::scan::picture

namespace qc_engine::scan {
// What every video route calls for each picture, in delivery order; an error ends the route.
using PictureSink = std::function<Status(picture::Picture)>;
}  // namespace qc_engine::scan
