#pragma once
// The parts of the playback copy that need no child process.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qc_engine::scan::ffmpeg::playback {

// How often the copy is checked for its end and for the cancel flag.
inline constexpr int POLL_MS = 80;

// The six encoder arguments for the best H.264 encoder named in an encoder listing (one encoder
// per line, its name the second whitespace-separated token); none when neither is there.
std::optional<std::vector<std::string>> encoder_arguments(const std::vector<std::string>& listing);

// Seconds written, from an "out_time_us=" progress line; none for any other line and for values
// that are not an unsigned 64-bit decimal (N/A, negative).
std::optional<double> progress_seconds(std::string_view line);

// The full argument list of the copy, without the program name. Both paths go to FFmpeg as
// "file:" URLs, so a name with a colon (or "pipe:1") is never taken for another protocol.
std::vector<std::string> copy_arguments(const std::string& movie, const std::string& output, size_t video_track_index,
                                        uint32_t media_timescale, const std::vector<std::string>& encoder);

}  // namespace qc_engine::scan::ffmpeg::playback
