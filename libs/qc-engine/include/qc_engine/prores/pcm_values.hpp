#pragma once
// Stored PCM values as numbers, and the full-scale test of 16-bit audio.
#include <cstdint>
#include <span>

#include "qc_engine/prores/records.hpp"

namespace qc_engine::prores::audio {

// One stored value (1 to 8 bytes, in file order) normalised by its format: integers to
// [-1, 1) by 2^(bits-1), unsigned ones centred first; floats as stored, without scaling.
// Bytes past the eighth are ignored.
double decode_sample(std::span<const uint8_t> bytes, const PcmLayout& layout);

// True when the bytes, read as consecutive 16-bit little-endian values (a trailing odd
// byte ignored), hold +32767 or -32768.
bool reaches_full_scale(std::span<const uint8_t> bytes);

}  // namespace qc_engine::prores::audio
