// Any bytes as a stored ProRes frame: decode, preview and grid reduction must refuse or
// succeed, never read outside the decoded planes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "prores/decode.hpp"
#include "prores/preview.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> frame(data, size);
  // Large frames only cost time here; the memory guard has its own tests.
  const auto header = qc_engine::prores::read_frame_header(frame);
  if (header && uint32_t{header->width} * header->height > 256u * 256u) return 0;
  auto picture = qc_engine::prores::decode_picture(frame, 0);
  if (!picture) return 0;
  (void)qc_engine::prores::preview::render(*picture, picture->depth);
  (void)qc_engine::prores::preview::scan_pixels(*picture, picture->sample_bits, 7, 5);
  return 0;
}
