#pragma once
// The ProRes frame header: the fields the engine uses, from the bytes that start at its
// 16-bit header-size field.
#include <cstdint>
#include <span>

#include "qc_engine/prores/records.hpp"
#include "qc_engine/result.hpp"

namespace qc_engine::prores {

// The smallest header that holds every field read here.
inline constexpr uint16_t kMinFrameHeaderBytes = 20;

// `bytes` holds the header; its size field must lie within them and be at least 20.
Result<ProResFrameHeader> parse_frame_header(std::span<const uint8_t> bytes);

}  // namespace qc_engine::prores
