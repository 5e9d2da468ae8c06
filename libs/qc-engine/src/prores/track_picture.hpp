#pragma once
// The picture metadata of a movie's video track, as the inspection reads it.
#include <cstddef>
#include <optional>

#include "qc_engine/prores/records.hpp"

namespace qc_engine::mov {
struct Movie;
}  // namespace qc_engine::mov

namespace qc_engine::prores::picture_metadata {

// The frame header of the track's first sample, when that sample is a readable ProRes frame.
std::optional<ProResFrameHeader> read_first_frame_header(const mov::Movie& movie, int fd, size_t track_index);

// All null unless the track has exactly one sample description; reads the first frame's
// header for ProRes.
PictureMetadata read_track(const mov::Movie& movie, int fd, size_t track_index);

}  // namespace qc_engine::prores::picture_metadata
