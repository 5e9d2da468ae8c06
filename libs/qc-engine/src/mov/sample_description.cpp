// 'stsd' entries: the visual and sound layouts and the atoms later code reads.
#include <cmath>
#include <cstring>

#include "mov/codec_codes.hpp"
#include "mov/parse.hpp"

namespace qc_engine::mov {

// Bytes in one interleaved PCM frame, the sample width in bytes times the channel count; 24-bit
// stereo gives 3 × 2 = 6. It is 0 when there is no PCM layout, when the width is not a whole
// number of bytes, or when the product does not fit 32 bits.
uint32_t SampleDescription::pcm_frame_bytes() const {
  if (!pcm || pcm->bits % 8 != 0) return 0;
  const uint64_t bytes = uint64_t(pcm->bits / 8) * channel_count;
  return bytes > UINT32_MAX ? 0 : uint32_t(bytes);
}

namespace detail {
namespace {

void parse_colr(const Box& box, SampleDescription& d) {
  Reader r(box.payload);
  const uint32_t kind = r.u32();
  prores::ColrAtom colr;
  // 'nclc' carries three 16-bit codes for primaries, transfer and matrix; 'nclx' adds one byte
  // whose top bit is the full-range flag. The ICC kinds record only their kind.
  if (kind == fourcc("nclc") || kind == fourcc("nclx")) {
    colr.kind = kind == fourcc("nclc") ? prores::ColrAtom::Kind::Nclc : prores::ColrAtom::Kind::Nclx;
    colr.primaries = r.u16();
    colr.transfer = r.u16();
    colr.matrix = r.u16();
    if (kind == fourcc("nclx")) colr.full_range = (r.u8() & 0x80) != 0;
  } else if (kind == fourcc("prof") || kind == fourcc("rICC")) {
    colr.kind = prores::ColrAtom::Kind::Icc;
  }
  if (!r.ok()) return;  // a short 'colr' tells nothing
  // The first complete 'colr' wins, so a later one, such as one inside 'wave', cannot replace it.
  if (!d.colr) d.colr = colr;
}

void parse_esds(const Box& box, SampleDescription& d) {
  Reader r(box.payload);
  r.skip(4);
  // Descriptor: tag, then a size of up to four 7-bit groups.
  auto descriptor = [&r](uint8_t& tag) -> uint32_t {
    tag = r.u8();
    uint32_t size = 0;
    for (int i = 0; i < 4; ++i) {
      const uint8_t b = r.u8();
      size = size << 7 | (b & 0x7F);
      if (!(b & 0x80)) break;
    }
    return size;
  };
  uint8_t tag = 0;
  descriptor(tag);
  // ES_Descriptor: skip ES_ID, then its flags decide the optional fields: 0x80 a 2-byte dependsOn
  // id, 0x40 a URL with a length prefix, 0x20 a 2-byte OCR id. The DecoderConfigDescriptor comes
  // next.
  if (tag == 0x03) {
    r.skip(2);
    const uint8_t flags = r.u8();
    if (flags & 0x80) r.skip(2);
    if (flags & 0x40) r.skip(r.u8());
    if (flags & 0x20) r.skip(2);
    descriptor(tag);
  }
  // A DecoderConfigDescriptor (tag 4) is also accepted at the top level, without the ES wrapper.
  if (tag != 0x04 || !r.ok()) return;
  d.has_esds = true;
  d.esds_object_type = r.u8();
  // Skips streamType, bufferSizeDB, maxBitrate and avgBitrate.
  r.skip(1 + 3 + 4 + 4);
  if (r.remaining() == 0) return;
  const uint32_t size = descriptor(tag);
  if (tag != 0x05 || !r.ok()) return;
  // The DecoderSpecificInfo length is clamped to the bytes left, so a size that runs past the end
  // keeps what is there.
  const auto info = r.bytes(std::min<size_t>(size, r.remaining()));
  d.esds_config.assign(info.begin(), info.end());
}

void parse_chan(const Box& box, SampleDescription& d) {
  Reader r(box.payload);
  r.skip(4);
  prores::ChanAtom chan;
  chan.layout_tag = r.u32();
  chan.channel_bitmap = r.u32();
  // Only the layout tag and bitmap are read; channel descriptions after them are ignored.
  if (r.ok() && !d.chan) d.chan = chan;
}

void parse_alac(const Box& box, SampleDescription& d) {
  if (!d.alac_config.empty() || box.payload.size() < 28) return;
  // The payload is rebuilt into a whole atom with an 8-byte header; a 28-byte payload gives size
  // 36.
  const uint32_t size = uint32_t(8 + box.payload.size());
  d.alac_config = {uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size), 'a', 'l', 'a', 'c'};
  d.alac_config.insert(d.alac_config.end(), box.payload.begin(), box.payload.end());
}

void parse_pcmc(const Box& box, SampleDescription& d) {
  Reader r(box.payload);
  r.skip(4);
  const uint8_t flags = r.u8();
  const uint8_t bits = r.u8();
  if (!r.ok()) return;
  // Bit 0 of the format flags marks little-endian samples, and this overrides any earlier 'enda'.
  d.little_endian = (flags & 1) != 0;
  d.const_bits_per_channel = bits;
}

// Atoms after the fixed fields; 'wave' repeats them one level down.
void parse_extensions(std::span<const uint8_t> data, uint64_t offset, SampleDescription& d, int depth) {
  // Each nested 'wave' raises depth, which bounds the recursion on a file that nests them without
  // end.
  if (depth > kMaxDepth) abort_with(Cause::TooDeep, fourcc("wave"));
  BoxWalker walker(data, offset);
  while (const auto child = walker.next()) {
    switch (child->type) {
      case fourcc("colr"): parse_colr(*child, d); break;
      case fourcc("fiel"):
        if (!child->payload.empty() && !d.fiel) d.fiel = prores::FielAtom{child->payload[0]};
        break;
      // Unlike most other atoms here, the last 'avcC' or 'hvcC' seen replaces earlier ones.
      case fourcc("avcC"): d.avcc.assign(child->payload.begin(), child->payload.end()); break;
      case fourcc("hvcC"): d.hvcc.assign(child->payload.begin(), child->payload.end()); break;
      case fourcc("esds"):
        if (!d.has_esds) parse_esds(*child, d);
        break;
      case fourcc("chan"): parse_chan(*child, d); break;
      case fourcc("chnl"): d.has_chnl = true; break;
      case fourcc("enda"):
        // Any nonzero second byte of the 16-bit flag means little-endian.
        if (child->payload.size() >= 2) d.little_endian = (child->payload[1] & 0xFF) != 0;
        break;
      case fourcc("alac"): parse_alac(*child, d); break;
      case fourcc("pcmC"): parse_pcmc(*child, d); break;
      case fourcc("dac3"):
        if (d.dac3.empty()) d.dac3.assign(child->payload.begin(), child->payload.end());
        break;
      case fourcc("dec3"):
        if (d.dec3.empty()) d.dec3.assign(child->payload.begin(), child->payload.end());
        break;
      case fourcc("dmlp"):
        if (d.dmlp.empty()) d.dmlp.assign(child->payload.begin(), child->payload.end());
        break;
      case fourcc("dfLa"):
        if (d.dfla.empty()) d.dfla.assign(child->payload.begin(), child->payload.end());
        break;
      case fourcc("dOps"):
        if (d.dops.empty()) d.dops.assign(child->payload.begin(), child->payload.end());
        break;
      // The child's absolute position is its own offset plus its header, so offsets inside stay
      // absolute.
      case fourcc("wave"): parse_extensions(child->payload, child->offset + child->header_size, d, depth + 1); break;
      default: break;
    }
  }
  // Writers leave odd bytes after the last atom; a damaged extension only loses its facts.
}

void parse_visual(Reader& r, SampleDescription& d) {
  // Skips version, revision, vendor, and temporal and spatial quality.
  r.skip(2 + 2 + 4 + 4 + 4);
  d.width = r.u16();
  d.height = r.u16();
  // Skips resolutions, data size, frame count and the 32-byte compressor name; then comes depth,
  // and finally the color table id is skipped.
  r.skip(4 + 4 + 4 + 2 + 32);
  d.depth = r.u16();
  r.skip(2);
}

void parse_sound(Reader& r, SampleDescription& d) {
  d.is_sound = true;
  d.sound_version = r.u16();
  r.skip(2 + 4);
  d.channel_count = r.u16();
  d.sample_size = r.u16();
  r.skip(2 + 2);
  // Only the integer part of the 16.16 rate is kept.
  d.sample_rate = r.u32() >> 16;
  if (!r.ok()) return;
  if (d.sound_version == 1 && r.remaining() >= 16) {
    d.samples_per_packet = r.u32();
    d.bytes_per_packet = r.u32();
    d.bytes_per_frame = r.u32();
    d.bytes_per_sample = r.u32();
  } else if (d.sound_version == 2 && r.remaining() >= 36) {
    r.skip(4);
    const uint64_t bits = r.u64();
    double rate = 0;
    static_assert(sizeof(rate) == sizeof(bits));
    std::memcpy(&rate, &bits, sizeof(rate));
    d.sample_rate_f64 = rate;
    const uint32_t channels = r.u32();
    // A count that does not fit 16 bits becomes 0 rather than being truncated.
    d.channel_count = channels > UINT16_MAX ? 0 : uint16_t(channels);
    r.skip(4);
    d.const_bits_per_channel = r.u32();
    d.format_flags = r.u32();
    d.bytes_per_frame = r.u32();
    d.frames_per_packet = r.u32();
    // 44100.0 becomes 44100; NaN, infinities, zero and negatives give 0.
    d.sample_rate = std::isfinite(rate) && rate > 0 && rate < 4294967295.0 ? uint32_t(std::llround(rate)) : 0;
  }
}

std::optional<prores::PcmLayout> pcm_layout(const SampleDescription& d) {
  using L = prores::PcmLayout;
  const CodecCode* codec = find_codec(d.fourcc);
  if (!codec) return std::nullopt;
  const uint32_t size = d.sample_size;
  // With no 'enda' or 'pcmC', samples are big-endian.
  const bool little = d.little_endian.value_or(false);
  switch (codec->pcm) {
    // 'raw ' is offset-binary only at 8 bits; wider samples are big-endian two's complement.
    case PcmRule::Raw: return size == 16 ? L{16, false, true, true} : L{8, false, false, false};
    case PcmRule::Twos:
      // 24 and 32 bits keep their width; any other width except 8 falls back to 16-bit.
      return size == 8 ? L{8, false, true, false} : L{size == 24 || size == 32 ? size : 16, false, true, true};
    case PcmRule::Sowt:
      return size == 8 ? L{8, false, true, false} : L{size == 24 || size == 32 ? size : 16, false, true, false};
    case PcmRule::In24: return L{24, false, true, !little};
    case PcmRule::In32: return L{32, false, true, !little};
    case PcmRule::Fl32: return L{32, true, false, !little};
    case PcmRule::Fl64: return L{64, true, false, !little};
    case PcmRule::Lpcm: {
      // formatSpecificFlags: float 0x1, big-endian 0x2, signed integer 0x4.
      const uint32_t bits = d.sound_version == 2 ? d.const_bits_per_channel : size;
      if (bits == 0) return std::nullopt;
      const bool is_float = (d.format_flags & 1) != 0;
      return L{bits, is_float, !is_float && (d.format_flags & 4) != 0, (d.format_flags & 2) != 0};
    }
    case PcmRule::Ipcm:
    case PcmRule::Fpcm: {
      // A 'pcmC' sample size wins over the entry's sample_size.
      const uint32_t bits = d.const_bits_per_channel ? d.const_bits_per_channel : size;
      if (bits == 0) return std::nullopt;
      const bool is_float = codec->pcm == PcmRule::Fpcm;
      return L{bits, is_float, !is_float, !little};
    }
    case PcmRule::None: return std::nullopt;
  }
  return std::nullopt;
}

bool looks_visual(uint32_t code) {
  const CodecCode* codec = find_codec(code);
  return codec && codec->visual_without_handler;
}

}  // namespace

SampleDescription parse_sample_description(const Box& entry, uint32_t handler, int depth) {
  if (depth > kMaxDepth) abort_with(Cause::TooDeep, entry.type);
  SampleDescription d;
  d.fourcc = entry.type;
  Reader r(entry.payload);
  r.skip(6);
  d.data_reference_index = r.u16();
  if (!r.ok()) abort_with(Cause::Malformed, fourcc("stsd"));
  // A missing handler (0) still counts as visual when the codec table marks the code visual on its
  // own.
  const bool visual = handler == fourcc("vide") || (handler == 0 && looks_visual(entry.type));
  const bool sound = handler == fourcc("soun");
  if (!visual && !sound) return d;
  if (visual)
    parse_visual(r, d);
  else
    parse_sound(r, d);
  if (!r.ok()) return d;  // too short for its fixed fields: code and reference only
  const size_t fixed = r.position();
  // Extensions start right after the fixed fields, with an absolute offset of entry offset +
  // header + fixed.
  parse_extensions(entry.payload.subspan(fixed), entry.offset + entry.header_size + fixed, d, depth + 1);
  // Runs after the extensions, because 'enda' and 'pcmC' change the endianness and width it reads.
  if (sound) d.pcm = pcm_layout(d);
  return d;
}

}  // namespace detail
}  // namespace qc_engine::mov
