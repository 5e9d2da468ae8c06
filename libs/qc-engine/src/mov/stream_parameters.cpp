// Per-track stream parameters in the style of FFmpeg's demuxer: codec names, rates, layouts.
#include <bit>
#include <string_view>

#include "mov/codec_codes.hpp"
#include "mov/parse.hpp"
#include "prores/audio/aac_config.hpp"
#include "qc_engine/prores/parameter_sets.hpp"

namespace qc_engine::mov::detail {
namespace {

using scan::audio::AudioLayout;

std::string pcm_codec(const prores::PcmLayout& pcm) {
  const std::string_view end = pcm.big_endian ? "be" : "le";
  const uint32_t b = pcm.bits;
  if (pcm.is_float) return b == 32 || b == 64 ? "pcm_f" + std::to_string(b) + std::string(end) : "unknown";
  if (b != 8 && b != 16 && b != 24 && b != 32 && b != 64) return "unknown";
  const char kind = pcm.is_signed ? 's' : 'u';
  if (b == 8) return std::string("pcm_") + kind + "8";
  if (!pcm.is_signed && b == 64) return "unknown";
  return std::string("pcm_") + kind + std::to_string(b) + std::string(end);
}

// MPEG-4 audio names its coder in the 'esds'.
std::string mpeg4_audio_codec(const SampleDescription& d) {
  switch (d.esds_object_type) {
    case 0x69:
    case 0x6B: return "mp3";
    case 0xA5: return "ac3";
    case 0xA6: return "eac3";
    case 0xA9:
    case 0xAC: return "dts";
    case 0xAD: return "opus";
    default: {
      // ALS is no AAC.
      const auto config = prores::audio::parse_audio_specific_config(d.esds_config);
      return config && config->object_type == 36 ? "mp4als" : "aac";
    }
  }
}

std::string codec_name(const SampleDescription& d) {
  if (d.pcm) return pcm_codec(*d.pcm);
  const CodecCode* codec = find_codec(d.fourcc);
  if (!codec) return "unknown";
  if (codec->family == CodecFamily::Mpeg4Audio) return mpeg4_audio_codec(d);
  return codec->codec.empty() ? "unknown" : std::string(codec->codec);
}

class Bits {
 public:
  explicit Bits(std::span<const uint8_t> d) : d_(d) {}
  uint32_t get(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
      const size_t byte = pos_ / 8;
      const uint32_t bit = byte < d_.size() ? (d_[byte] >> (7 - pos_ % 8)) & 1u : (ok_ = false, 0u);
      v = v << 1 | bit;
      ++pos_;
    }
    return v;
  }
  bool ok() const { return ok_; }

 private:
  std::span<const uint8_t> d_;
  size_t pos_ = 0;
  bool ok_ = true;
};

uint16_t aac_channels(uint8_t config) {
  switch (config) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6: return config;
    case 7:
    case 12:
    case 14: return 8;
    case 11: return 7;
    default: return 0;
  }
}

std::optional<AudioLayout> layout_code(uint16_t code, uint16_t discrete = 0) { return AudioLayout{code, discrete}; }

std::optional<AudioLayout> aac_layout(uint8_t config) {
  switch (config) {
    case 1: return layout_code(AudioLayout::kMono);
    case 2: return layout_code(AudioLayout::kStereo);
    case 3: return layout_code(AudioLayout::k3_0);
    case 4: return layout_code(AudioLayout::k4_0);
    case 5: return layout_code(AudioLayout::k5_0);
    case 6: return layout_code(AudioLayout::k5_1);
    case 7:
    case 12:
    case 14: return layout_code(AudioLayout::k7_1);
    case 11: return layout_code(AudioLayout::k6_1);
    default: return std::nullopt;
  }
}

std::optional<AudioLayout> alac_layout(uint16_t channels) {
  switch (channels) {
    case 1: return layout_code(AudioLayout::kMono);
    case 2: return layout_code(AudioLayout::kStereo);
    case 3: return layout_code(AudioLayout::k3_0);
    case 4: return layout_code(AudioLayout::k4_0);
    case 5: return layout_code(AudioLayout::k5_0);
    case 6: return layout_code(AudioLayout::k5_1);
    case 7: return layout_code(AudioLayout::k6_1);
    case 8: return layout_code(AudioLayout::k7_1);
    default: return std::nullopt;
  }
}

// Core Audio layout tags and bitmaps that name one of the engine's codes.
std::optional<AudioLayout> chan_layout(const prores::ChanAtom& chan) {
  if (chan.layout_tag == 0x10000) {
    switch (chan.channel_bitmap) {
      case 0x4: return layout_code(AudioLayout::kMono);
      case 0x3: return layout_code(AudioLayout::kStereo);
      case 0xB: return layout_code(AudioLayout::k2_1);
      case 0x7: return layout_code(AudioLayout::k3_0);
      case 0x33:
      case 0x603: return layout_code(AudioLayout::kQuad);
      case 0x107: return layout_code(AudioLayout::k4_0);
      case 0x10F: return layout_code(AudioLayout::k4_1);
      case 0x37:
      case 0x607: return layout_code(AudioLayout::k5_0);
      case 0x3F:
      case 0x60F: return layout_code(AudioLayout::k5_1);
      case 0x637: return layout_code(AudioLayout::k7_0);
      case 0x63F:
      case 0xFF: return layout_code(AudioLayout::k7_1);
      default: return std::nullopt;
    }
  }
  const uint32_t tag = chan.layout_tag >> 16;
  switch (tag) {
    case 100: return layout_code(AudioLayout::kMono);
    case 101:
    case 102: return layout_code(AudioLayout::kStereo);
    case 103: return layout_code(AudioLayout::kLtRt);
    case 108: return layout_code(AudioLayout::kQuad);
    case 113:
    case 114: return layout_code(AudioLayout::k3_0);
    case 115:
    case 116: return layout_code(AudioLayout::k4_0);
    case 117:
    case 118:
    case 119:
    case 120: return layout_code(AudioLayout::k5_0);
    case 121:
    case 122:
    case 123:
    case 124: return layout_code(AudioLayout::k5_1);
    case 125: return layout_code(AudioLayout::k6_1);
    case 126:
    case 127:
    case 128: return layout_code(AudioLayout::k7_1);
    case 147: return layout_code(AudioLayout::kDiscrete, uint16_t(chan.layout_tag & 0xFFFF));
    default: return std::nullopt;
  }
}

// 'dfLa': metadata blocks, the first of them STREAMINFO (rate 20 bits, channels − 1 3 bits).
struct FlacStreamInfo {
  uint32_t sample_rate = 0;
  uint16_t channels = 0;
};

std::optional<FlacStreamInfo> flac_stream_info(std::span<const uint8_t> box) {
  Bits b(box);
  b.get(32);  // version, flags
  b.get(1);   // last block
  const uint32_t type = b.get(7);
  b.get(24);       // block length
  b.get(16 + 16);  // block sizes
  b.get(24 + 24);  // frame sizes
  const uint32_t rate = b.get(20);
  const uint32_t channels = b.get(3) + 1;
  if (!b.ok() || type != 0 || rate == 0) return std::nullopt;
  return FlacStreamInfo{rate, uint16_t(channels)};
}

// 'dOps': the output channel count and, by the channel mapping family, their layout.
struct OpusChannels {
  uint16_t channels = 0;
  std::optional<AudioLayout> layout;
};

std::optional<OpusChannels> opus_channels(std::span<const uint8_t> box) {
  Bits b(box);
  b.get(8);  // version
  const uint32_t channels = b.get(8);
  b.get(16 + 32 + 16);  // pre-skip, input rate, output gain
  const uint32_t family = b.get(8);
  if (!b.ok() || channels == 0) return std::nullopt;
  OpusChannels out{uint16_t(channels), std::nullopt};
  // Family 0 is mono or stereo; family 1 uses the Vorbis channel orders; the others name no
  // positions.
  if (family == 0 || family == 1) {
    static constexpr uint16_t kVorbis[8] = {AudioLayout::kMono, AudioLayout::kStereo, AudioLayout::k3_0,
                                            AudioLayout::kQuad, AudioLayout::k5_0,    AudioLayout::k5_1,
                                            AudioLayout::k6_1,  AudioLayout::k7_1};
    if (channels <= (family == 0 ? 2u : 8u)) out.layout = layout_code(kVorbis[channels - 1]);
  }
  return out;
}

// Where a codec's channels sit, to name the layout they make; `others` counts channels at
// places no named layout uses (wide, height, second LFE, ...).
struct Positions {
  enum : uint32_t { L = 1, R = 2, C = 4, Lfe = 8, Ls = 16, Rs = 32, Lb = 64, Rb = 128, Cb = 256 };
  uint32_t named = 0;
  uint16_t others = 0;

  uint16_t count() const { return uint16_t(std::popcount(named) + others); }
  AudioLayout layout() const {
    const uint16_t n = count();
    if (others != 0) return AudioLayout{AudioLayout::kDiscrete, n};
    const uint32_t front = L | R;
    const uint32_t sides = Ls | Rs;
    const uint32_t backs = Lb | Rb;
    switch (named) {
      case C: return AudioLayout{AudioLayout::kMono, 0};
      case front: return AudioLayout{AudioLayout::kStereo, 0};
      case front | Lfe: return AudioLayout{AudioLayout::k2_1, 0};
      case front | C: return AudioLayout{AudioLayout::k3_0, 0};
      case front | sides:
      case front | backs: return AudioLayout{AudioLayout::kQuad, 0};
      case front | C | Cb: return AudioLayout{AudioLayout::k4_0, 0};
      case front | C | Lfe | Cb: return AudioLayout{AudioLayout::k4_1, 0};
      case front | C | sides:
      case front | C | backs: return AudioLayout{AudioLayout::k5_0, 0};
      case front | C | Lfe | sides:
      case front | C | Lfe | backs: return AudioLayout{AudioLayout::k5_1, 0};
      case front | C | Cb | sides: return AudioLayout{AudioLayout::k6_0, 0};
      case front | C | Lfe | Cb | sides: return AudioLayout{AudioLayout::k6_1, 0};
      case front | C | sides | backs: return AudioLayout{AudioLayout::k7_0, 0};
      case front | C | Lfe | sides | backs: return AudioLayout{AudioLayout::k7_1, 0};
      default: return AudioLayout{AudioLayout::kDiscrete, n};
    }
  }
};

// The channels of an AC-3 audio coding mode (acmod) and LFE flag; 1+1 counts as a pair.
Positions ac3_positions(uint32_t acmod, bool lfe) {
  using P = Positions;
  static constexpr uint32_t kModes[8] = {P::L | P::R,
                                         P::C,
                                         P::L | P::R,
                                         P::L | P::R | P::C,
                                         P::L | P::R | P::Cb,
                                         P::L | P::R | P::C | P::Cb,
                                         P::L | P::R | P::Ls | P::Rs,
                                         P::L | P::R | P::C | P::Ls | P::Rs};
  Positions p;
  p.named = kModes[acmod & 7] | (lfe ? uint32_t(P::Lfe) : 0u);
  return p;
}

// 'dac3': fscod 2, bsid 5, bsmod 3, acmod 3, lfeon 1, ...
std::optional<Positions> dac3_positions(std::span<const uint8_t> box) {
  Bits b(box);
  b.get(2 + 5 + 3);
  const uint32_t acmod = b.get(3);
  const bool lfe = b.get(1) != 0;
  if (!b.ok()) return std::nullopt;
  return ac3_positions(acmod, lfe);
}

// 'dec3': the first independent substream and the channels its dependent substreams add.
std::optional<Positions> dec3_positions(std::span<const uint8_t> box) {
  Bits b(box);
  b.get(13 + 3);             // data_rate, num_ind_sub
  b.get(2 + 5 + 1 + 1 + 3);  // fscod, bsid, reserved, asvc, bsmod
  const uint32_t acmod = b.get(3);
  const bool lfe = b.get(1) != 0;
  b.get(3);
  const uint32_t dependents = b.get(4);
  const uint32_t locations = dependents != 0 ? b.get(9) : 0;
  if (!b.ok()) return std::nullopt;
  Positions p = ac3_positions(acmod, lfe);
  // chan_loc, lowest bit first: Lc/Rc, Lrs/Rrs, Cs, Ts, Lsd/Rsd, Lw/Rw, Lvh/Rvh, Cvh, LFE2.
  static constexpr uint8_t kWidths[9] = {2, 2, 1, 1, 2, 2, 2, 1, 1};
  for (unsigned bit = 0; bit < 9; ++bit) {
    if (!(locations >> bit & 1)) continue;
    if (bit == 1 && !(p.named & (Positions::Lb | Positions::Rb))) {
      p.named |= Positions::Lb | Positions::Rb;
    } else if (bit == 2 && !(p.named & Positions::Cb)) {
      p.named |= Positions::Cb;
    } else {
      p.others = uint16_t(p.others + kWidths[bit]);
    }
  }
  return p;
}

// 'dmlp': format_info (rate 4 bits, 4 bits, two modifiers, the 6-channel assignment of 5 bits,
// a modifier, the 8-channel assignment of 13 bits), then the peak data rate.
struct TrueHdFormat {
  uint32_t rate = 0;
  std::optional<Positions> positions;
};

std::optional<TrueHdFormat> dmlp_format(std::span<const uint8_t> box) {
  Bits b(box);
  const uint32_t info = b.get(32);
  if (!b.ok()) return std::nullopt;
  TrueHdFormat f;
  const uint32_t rate_bits = info >> 28;
  if (rate_bits != 0xF) f.rate = ((rate_bits & 8) ? 44100u : 48000u) << (rate_bits & 7);
  const uint32_t six = (info >> 15) & 0x1F;
  const uint32_t eight = info & 0x1FFF;
  const uint32_t assignment = eight != 0 ? eight : six;
  if (assignment == 0) return f;
  // Lowest bit first: LR, C, LFE, LRs, LRvh, LRc, LRrs, Cs, Ts, LRsd, LRw, Cvh, LFE2.
  static constexpr uint32_t kNamed[13] = {Positions::L | Positions::R,
                                          Positions::C,
                                          Positions::Lfe,
                                          Positions::Ls | Positions::Rs,
                                          0,
                                          0,
                                          Positions::Lb | Positions::Rb,
                                          Positions::Cb,
                                          0,
                                          0,
                                          0,
                                          0,
                                          0};
  static constexpr uint8_t kWidths[13] = {2, 1, 1, 2, 2, 2, 2, 1, 1, 2, 2, 1, 1};
  Positions p;
  for (unsigned bit = 0; bit < 13; ++bit) {
    if (!(assignment >> bit & 1)) continue;
    if (kNamed[bit] != 0)
      p.named |= kNamed[bit];
    else
      p.others = uint16_t(p.others + kWidths[bit]);
  }
  f.positions = p;
  return f;
}

// The first SPS of an avcC or hvcC record gives the picture size when the entry does not.
std::optional<std::pair<uint32_t, uint32_t>> parameter_set_size(const SampleDescription& d) {
  if (!d.avcc.empty()) {
    const auto sets = prores::avcc_sequence_parameter_sets(d.avcc);
    if (!sets || sets->empty()) return std::nullopt;
    const auto sps = prores::parse_h264_sps(sets->front());
    if (!sps || sps->width == 0 || sps->height == 0) return std::nullopt;
    return std::pair{sps->width, sps->height};
  }
  if (!d.hvcc.empty()) {
    const auto units = prores::hvcc_nal_units(d.hvcc);
    if (!units) return std::nullopt;
    for (const auto& unit : *units) {
      if (unit.type != 33 || unit.layer_id != 0) continue;
      const auto sps = prores::parse_hevc_sps(unit.bytes);
      if (!sps || sps->width == 0 || sps->height == 0) return std::nullopt;
      return std::pair{sps->width, sps->height};
    }
  }
  return std::nullopt;
}

}  // namespace

StreamParameters stream_parameters(const Track& track) {
  StreamParameters p;
  if (track.media_timescale != 0) p.time_base_den = track.media_timescale;
  if (track.media_duration > 0) p.duration = track.media_duration;
  // A track made of fragments that starts later (a live recording, a segment cut from a
  // longer stream) lasts as long as its samples, not from 0 to its last sample.
  if (track.table.sample_count == 0 && !track.fragment_samples.empty()) {
    int64_t first = INT64_MAX;
    for (const auto& s : track.fragment_samples) first = std::min(first, s.dts);
    if (first > 0 && track.media_duration > uint64_t(first)) {
      p.start = uint64_t(first);
      p.duration = track.media_duration - uint64_t(first);
    }
  }
  if (track.descriptions.empty()) return p;
  const SampleDescription& d = track.descriptions.front();
  p.codec = codec_name(d);
  p.colr = d.colr;
  if (!d.is_sound) {
    if (d.width) p.width = d.width;
    if (d.height) p.height = d.height;
    if (!d.avcc.empty()) p.config = d.avcc;
    if (!d.hvcc.empty()) p.config = d.hvcc;
    // Some writers leave the entry's size at 0; the stream and then the track header know it.
    if (!p.width || !p.height) {
      if (const auto size = parameter_set_size(d)) {
        p.width = size->first;
        p.height = size->second;
      } else if (track.tkhd_width >= 0x10000 && track.tkhd_height >= 0x10000) {
        p.width = track.tkhd_width >> 16;
        p.height = track.tkhd_height >> 16;
      }
    }
    return p;
  }
  p.sample_rate = d.sample_rate;
  p.channels = d.channel_count;
  // AMR is a mono codec at a fixed rate; the 3GPP sample entry's channel field always says 2
  // and its rate field is often something else.
  if (is_family(d.fourcc, CodecFamily::AmrNb)) p.channels = 1, p.sample_rate = 8000;
  if (is_family(d.fourcc, CodecFamily::AmrWb)) p.channels = 1, p.sample_rate = 16000;
  // The AC-3 family's entries always say two channels; their own boxes hold the layout.
  std::optional<Positions> positions;
  if (is_family(d.fourcc, CodecFamily::Ac3) && !d.dac3.empty()) positions = dac3_positions(d.dac3);
  if (is_family(d.fourcc, CodecFamily::Eac3) && !d.dec3.empty()) positions = dec3_positions(d.dec3);
  if (is_family(d.fourcc, CodecFamily::TrueHd) && !d.dmlp.empty()) {
    if (const auto format = dmlp_format(d.dmlp)) {
      if (format->rate) p.sample_rate = format->rate;
      positions = format->positions;
    }
  }
  if (positions) {
    p.channels = positions->count();
    p.layout = positions->layout();
  }
  if (d.chan && !positions) p.layout = chan_layout(*d.chan);
  if (p.codec == "aac" && !d.esds_config.empty()) {
    p.config = d.esds_config;
    if (const auto cfg = prores::audio::parse_audio_specific_config(d.esds_config)) {
      // With SBR, implicit (object type 5 or 29) or after the sync extension, the output rate.
      if (cfg->sample_rate) p.sample_rate = cfg->sample_rate;
      if (cfg->sbr && cfg->extension_rate) p.sample_rate = cfg->extension_rate;
      if (const uint16_t n = aac_channels(cfg->channel_config)) p.channels = n;
      if (!p.layout) p.layout = aac_layout(cfg->channel_config);
    }
  } else if (p.codec == "mp4als") {
    p.config = d.esds_config;
    const auto cfg = prores::audio::parse_audio_specific_config(d.esds_config);
    if (cfg && cfg->als) {
      if (cfg->als->sample_rate) p.sample_rate = cfg->als->sample_rate;
      if (cfg->als->channels <= UINT16_MAX) p.channels = uint16_t(cfg->als->channels);
    }
  } else if (is_family(d.fourcc, CodecFamily::Flac) && !d.dfla.empty()) {
    // The sample entry's 16.16 rate field cannot hold rates above 65535; STREAMINFO can.
    if (const auto info = flac_stream_info(d.dfla)) {
      p.sample_rate = info->sample_rate;
      p.channels = info->channels;
    }
  } else if (is_family(d.fourcc, CodecFamily::Opus) && !d.dops.empty()) {
    if (const auto opus = opus_channels(d.dops)) {
      p.channels = opus->channels;
      if (!p.layout) p.layout = opus->layout;
    }
  } else if (is_family(d.fourcc, CodecFamily::Alac) && d.alac_config.size() >= 36) {
    p.config = d.alac_config;
    // ALACSpecificConfig after the atom header and version: numChannels at 9, sampleRate at 20.
    const uint8_t* c = d.alac_config.data() + 12;
    if (c[9]) p.channels = c[9];
    const uint32_t rate = uint32_t(c[20]) << 24 | uint32_t(c[21]) << 16 | uint32_t(c[22]) << 8 | c[23];
    if (rate) p.sample_rate = rate;
    if (!p.layout) p.layout = alac_layout(p.channels);
  }
  if (!p.layout && p.channels == 1) p.layout = layout_code(AudioLayout::kMono);
  if (!p.layout && p.channels == 2) p.layout = layout_code(AudioLayout::kStereo);
  return p;
}

std::optional<uint64_t> first_sample_offset(const Track& track) {
  if (track.table.sample_count != 0) {
    const auto place = track.table.chunk_of(0);
    if (!place || place->chunk == 0 || place->chunk - 1 >= track.table.chunk_offsets.size()) return std::nullopt;
    return track.table.chunk_offsets[place->chunk - 1];
  }
  if (!track.fragment_samples.empty()) return track.fragment_samples.front().offset;
  return std::nullopt;
}

void apply_mp3_frame_header(StreamParameters& stream, std::span<const uint8_t> head) {
  Bits b(head);
  const uint32_t sync = b.get(11);
  const uint32_t version = b.get(2);
  const uint32_t layer = b.get(2);
  b.get(1);
  const uint32_t bitrate = b.get(4);
  const uint32_t rate = b.get(2);
  b.get(2);
  const uint32_t mode = b.get(2);
  if (!b.ok() || sync != 0x7FF || version == 1 || layer == 0 || bitrate == 15 || rate == 3) return;
  // Channel mode 3 is a single channel; the others (stereo, joint, dual) are two.
  stream.channels = mode == 3 ? 1 : 2;
  stream.layout = layout_code(mode == 3 ? AudioLayout::kMono : AudioLayout::kStereo);
}

}  // namespace qc_engine::mov::detail
