#pragma once
// Finding the FFmpeg program, and the scan route that decodes pictures with it.
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qc_engine/result.hpp"
#include "qc_engine/scan/picture.hpp"

namespace qc_engine::scan {

// Whether an FFmpeg executable is found now.
bool ffmpeg_available();

namespace ffmpeg {

// Where the lookup looks: the PATH value (none when unset), then the fixed folders.
struct SearchPath {
  std::optional<std::string> path_variable;
  std::vector<std::string> fixed_folders;

  static SearchPath from_environment();
};

// The folders searched after PATH: this platform's own, /usr/local/bin then /usr/bin. A test
// replaces them to stand for a machine without FFmpeg.
std::vector<std::string> platform_folders();
void set_platform_folders(std::vector<std::string> folders);

// The first "ffmpeg" that is a regular file (links followed) with an execute bit: absolute PATH
// entries in order, then the fixed folders. Looked up on every call.
std::optional<std::string> executable();
std::optional<std::string> executable(const SearchPath& search);

// The time base of a showinfo "config in time_base: N/D," line.
std::optional<double> time_base(std::string_view line);

struct FrameTiming {
  double pts = 0;                  // seconds
  std::optional<double> duration;  // seconds, when above 0
};

// The timing of a showinfo frame line; none without a usable presentation time.
std::optional<FrameTiming> timestamp(std::string_view line, std::optional<double> time_base);

// One frame as the video route takes it from FFmpeg (Y, Cb, Cr planes of 16-bit little-endian
// limited-range samples, `cells` each) reduced to the detector's 8-bit full-range grid with the
// built-in route's own formula. Every source depth reaches 16 bits by a plain shift, so both
// routes give the same grid.
std::vector<uint8_t> grid_from_limited16(std::span<const uint8_t> frame, size_t cells);

// Decodes every presented frame of the track with FFmpeg, reduced to the grid, and hands each
// to the sink in presentation order. Success also when the cancel flag stopped it.
Status scan(const std::string& path, size_t track_index, uint32_t grid_width, uint32_t grid_height,
            const std::atomic<bool>& cancel, const PictureSink& sink);

}  // namespace ffmpeg
}  // namespace qc_engine::scan
