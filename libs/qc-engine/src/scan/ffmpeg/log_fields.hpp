#pragma once
// Values picked out of FFmpeg's text lines (log, progress, listings).
#include <optional>
#include <string_view>

namespace qc_engine::scan::ffmpeg {

// White space as the C locale has it.
bool is_space(char c);

// The first run of non-white-space characters after the key's first occurrence.
std::optional<std::string_view> field(std::string_view line, std::string_view key);

}  // namespace qc_engine::scan::ffmpeg
