#pragma once
// Picture facts of a video track from the codec's own signalling and the sample
// description's 'fiel' and 'colr' atoms. Two known but different values give null.
#include <cstdint>
#include <optional>
#include <span>

#include "qc_engine/prores/records.hpp"

namespace qc_engine::prores::picture_metadata {

// What `read` needs of the track's one sample description.
struct Description {
  uint32_t fourcc = 0;  // first byte in the high bits
  std::optional<FielAtom> fiel;
  std::optional<ColrAtom> colr;
};

// H.273 code points that carry no information.
constexpr bool known_primaries(uint32_t code) { return code != 0 && code != 2; }
constexpr bool known_transfer(uint32_t code) { return code != 0 && code != 2; }
constexpr bool known_matrix(uint32_t code) { return code != 2 && code != 3; }

// `configuration` is the stream's codec configuration (avcC or hvcC payload); `header` the
// first frame's ProRes header, if one was read. Never fails: what cannot be read stays null.
PictureMetadata read(const Description& description, std::span<const uint8_t> configuration,
                     const std::optional<ProResFrameHeader>& header);

}  // namespace qc_engine::prores::picture_metadata
