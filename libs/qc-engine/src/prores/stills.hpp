#pragma once
// Up to three decoded ProRes stills of a track, with their previews.
#include <cstddef>
#include <vector>

#include "qc_engine/prores/records.hpp"

namespace qc_engine::mov {
struct Movie;
}

namespace qc_engine::prores {

// Stills at the start, the middle and near the end of the track; each still's problem
// becomes that still's error, and the others are still tried.
std::vector<FrameSample> read_stills(const mov::Movie& movie, int fd, size_t track_index);

}  // namespace qc_engine::prores
