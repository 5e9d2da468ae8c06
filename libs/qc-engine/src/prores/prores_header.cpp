/*
 * Reads the fixed fields of a ProRes frame header from the start of a byte span, with multi-byte
 * fields in big-endian order. The span must be at least kMinFrameHeaderBytes long, and the size
 * field in the header must fall between that minimum and the span's length; otherwise parsing
 * fails.
 */
#include "qc_engine/prores/prores_header.hpp"

namespace qc_engine::prores {

Result<ProResFrameHeader> parse_frame_header(std::span<const uint8_t> bytes) {
  if (bytes.size() < kMinFrameHeaderBytes) return fail("The ProRes frame header is too short.");
  ProResFrameHeader header;
  header.header_size = uint16_t(bytes[0] << 8 | bytes[1]);
  if (header.header_size < kMinFrameHeaderBytes || header.header_size > bytes.size()) {
    return fail("The ProRes frame header has an invalid size.");
  }
  header.width = uint16_t(bytes[8] << 8 | bytes[9]);
  header.height = uint16_t(bytes[10] << 8 | bytes[11]);
  // Byte 12 holds the chroma format in its top two bits and the interlace mode in bits 2–3.
  header.chroma_format = uint8_t(bytes[12] >> 6);
  header.interlace_mode = uint8_t((bytes[12] >> 2) & 3);
  header.color_primaries = bytes[14];
  header.transfer = bytes[15];
  header.matrix = bytes[16];
  // Only the low four bits of byte 17 are kept as the alpha type.
  header.alpha_type = uint8_t(bytes[17] & 0x0F);
  return header;
}

}  // namespace qc_engine::prores
