// Codec configuration records, parameter sets and ProRes frame headers from arbitrary bytes,
// through the picture metadata that reads them.
#include <cstddef>
#include <cstdint>
#include <span>

#include "qc_engine/prores/parameter_sets.hpp"
#include "qc_engine/prores/picture_metadata.hpp"
#include "qc_engine/prores/prores_header.hpp"

using namespace qc_engine::prores;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  (void)parse_h264_sps(bytes);
  (void)parse_hevc_sps(bytes);
  std::optional<ProResFrameHeader> header;
  if (auto parsed = parse_frame_header(bytes)) header = *parsed;
  for (const uint32_t code : {0x61766331u /* avc1 */, 0x68766331u /* hvc1 */, 0x61706368u /* apch */}) {
    picture_metadata::Description description{code, FielAtom{2}, ColrAtom{ColrAtom::Kind::Nclx, 1, 1, 1, true}};
    (void)picture_metadata::read(description, bytes, header);
  }
  return 0;
}
