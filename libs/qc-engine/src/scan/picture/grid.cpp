/*
 * Picks the detector grid: the frame's longer side is capped at MAX_GRID_SIDE, the shorter side is
 * scaled by the same ratio with integer division rounding down, each side is at least 1, and zero
 * dimensions fail.
 */
#include "qc_engine/scan/picture.hpp"

namespace qc_engine::scan::picture {

Result<Grid> Grid::make(uint32_t frame_width, uint32_t frame_height) {
  if (frame_width == 0 || frame_height == 0) return fail("The video has empty frame dimensions.");
  const uint64_t longer = frame_width > frame_height ? frame_width : frame_height;
  const uint64_t side = longer < MAX_GRID_SIDE ? longer : MAX_GRID_SIDE;
  Grid grid;
  grid.width = static_cast<uint32_t>(side * frame_width / longer);
  grid.height = static_cast<uint32_t>(side * frame_height / longer);
  if (grid.width == 0) grid.width = 1;
  if (grid.height == 0) grid.height = 1;
  return grid;
}

}  // namespace qc_engine::scan::picture
