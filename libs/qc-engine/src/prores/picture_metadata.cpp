/*
 * Builds the PictureMetadata for one video sample description in two passes. The first pass reads
 * the codec's own header: the H.264 SPS from the avcC configuration, the HEVC SPS from the hvcC
 * configuration, or, for any other fourcc, a ProRes frame header if one was given. The second pass
 * folds in the description's fiel and colr atoms through merge: a field that is still empty takes
 * the atom's value, a matching value stays, and a conflicting value becomes unknown. An ICC or
 * unrecognised colr atom clears every colour field. Colour codes from any source are kept only
 * when the matching known_* check accepts them.
 */
#include "qc_engine/prores/picture_metadata.hpp"

#include "mov/codec_codes.hpp"
#include "qc_engine/prores/parameter_sets.hpp"

namespace qc_engine::prores::picture_metadata {

namespace {

// Adding 8 to any value from 248 up would not fit in a uint8_t (248 + 8 = 256), so those values
// yield no depth. For example, 2 gives 10.
std::optional<uint8_t> bit_depth(uint32_t minus8) {
  if (minus8 >= 248) return std::nullopt;
  return uint8_t(minus8 + 8);
}

// The full-range flag is taken whenever a video signal is present, but each colour code is copied
// only when known_* accepts it. An unrecognised code leaves whatever the field already holds.
void take_video_signal(const std::optional<VideoSignal>& signal, PictureMetadata& out) {
  if (!signal) return;
  out.full_range = signal->full_range;
  if (!signal->colour) return;
  const auto& colour = *signal->colour;
  if (known_primaries(colour.primaries)) out.color_primaries = colour.primaries;
  if (known_transfer(colour.transfer)) out.color_transfer = colour.transfer;
  if (known_matrix(colour.matrix)) out.color_matrix = colour.matrix;
}

void from_h264(std::span<const uint8_t> configuration, PictureMetadata& out) {
  const auto sets = avcc_sequence_parameter_sets(configuration);
  // No SPS, or more than one, leaves everything unset rather than choosing between them.
  if (!sets || sets->size() != 1) return;
  const auto sps = parse_h264_sps(sets->front());
  if (!sps) return;
  out.bit_depth = bit_depth(sps->bit_depth_luma_minus8);
  // Field or adaptive coding says nothing about the content itself.
  if (sps->frame_mbs_only) out.scan_type = ScanType::Progressive;
  take_video_signal(sps->video_signal, out);
}

void from_hevc(std::span<const uint8_t> configuration, PictureMetadata& out) {
  const auto units = hvcc_nal_units(configuration);
  if (!units) return;
  const HevcNalUnit* found = nullptr;
  for (const auto& unit : *units) {
    // Only SPS units (type 33) on the base layer (layer 0) count.
    if (unit.type != 33 || unit.layer_id != 0) continue;
    if (found) return;  // several base-layer SPS: no single answer
    found = &unit;
  }
  if (!found) return;
  const auto sps = parse_hevc_sps(found->bytes);
  if (!sps) return;
  out.bit_depth = bit_depth(sps->bit_depth_luma_minus8);
  // If both source flags are set, or neither is, the scan type is left unknown.
  if (sps->progressive_source != sps->interlaced_source) {
    out.scan_type = sps->progressive_source ? ScanType::Progressive : ScanType::Interlaced;
  }
  // Without VUI, neither the video signal nor field_seq is read.
  if (!sps->vui_present) return;
  take_video_signal(sps->video_signal, out);
  // Field-sequence coding contradicts a progressive source flag, so that case becomes unknown. In
  // every other case the picture is marked interlaced.
  if (sps->field_seq) {
    if (out.scan_type == ScanType::Progressive) {
      out.scan_type.reset();
    } else {
      out.scan_type = ScanType::Interlaced;
    }
  }
}

void from_prores(const ProResFrameHeader& header, PictureMetadata& out) {
  // Any interlace mode other than 0, 1 or 2 leaves the scan type unset.
  if (header.interlace_mode == 0) out.scan_type = ScanType::Progressive;
  if (header.interlace_mode == 1 || header.interlace_mode == 2) out.scan_type = ScanType::Interlaced;
  if (known_primaries(header.color_primaries)) out.color_primaries = header.color_primaries;
  if (known_transfer(header.transfer)) out.color_transfer = header.transfer;
  if (known_matrix(header.matrix)) out.color_matrix = header.matrix;
}

// An empty field takes the value, an equal value is kept, and a different value clears the field.
// For example, an SPS that says Progressive followed by a fiel atom with a field count of 2 ends
// up unknown.
template <class T>
void merge(std::optional<T>& field, T value) {
  if (field && *field != value) {
    field.reset();
  } else {
    field = value;
  }
}

// An unrecognised atom code is skipped entirely, so it neither sets nor clears what the codec
// header gave.
void merge_colour(std::optional<uint16_t>& field, uint16_t value, bool known) {
  if (known) merge(field, value);
}

}  // namespace

PictureMetadata read(const Description& description, std::span<const uint8_t> configuration,
                     const std::optional<ProResFrameHeader>& header) {
  PictureMetadata out;
  if (mov::is_family(description.fourcc, mov::CodecFamily::H264)) {
    from_h264(configuration, out);
  } else if (mov::is_family(description.fourcc, mov::CodecFamily::Hevc)) {
    from_hevc(configuration, out);
  } else if (header) {
    from_prores(*header, out);
  }

  // Field counts other than 1 or 2 are ignored.
  if (description.fiel) {
    if (description.fiel->field_count == 1) merge(out.scan_type, ScanType::Progressive);
    if (description.fiel->field_count == 2) merge(out.scan_type, ScanType::Interlaced);
  }

  if (description.colr) {
    const ColrAtom& colr = *description.colr;
    switch (colr.kind) {
      // Only nclx carries a full-range flag. It then falls through so that nclx and nclc share the
      // colour-code merge.
      case ColrAtom::Kind::Nclx: merge(out.full_range, colr.full_range); [[fallthrough]];
      case ColrAtom::Kind::Nclc:
        merge_colour(out.color_primaries, colr.primaries, known_primaries(colr.primaries));
        merge_colour(out.color_transfer, colr.transfer, known_transfer(colr.transfer));
        merge_colour(out.color_matrix, colr.matrix, known_matrix(colr.matrix));
        break;
      case ColrAtom::Kind::Icc:
      case ColrAtom::Kind::Other:
        // An ICC profile or an unrecognised colr kind makes the coded values unreliable, so all
        // four fields become unknown, whatever the codec said.
        out.color_primaries.reset();
        out.color_transfer.reset();
        out.color_matrix.reset();
        out.full_range.reset();
        break;
    }
  }
  return out;
}

}  // namespace qc_engine::prores::picture_metadata
