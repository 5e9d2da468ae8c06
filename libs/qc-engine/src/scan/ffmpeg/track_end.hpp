#pragma once
// Where a video track's presentation ends, from the movie's own tables.
#include <optional>
#include <string>

#include "mov/movie.hpp"

namespace qc_engine::scan::ffmpeg {

// Seconds on the movie timeline: the end of the last edit that shows media, or without an
// edit list the track's duration. None when the tables do not say.
std::optional<double> presentation_end(const mov::Movie& movie, size_t track_index);

// The same, reading the movie at `path`; none when it cannot be read.
std::optional<double> presentation_end(const std::string& path, size_t track_index);

}  // namespace qc_engine::scan::ffmpeg
