/*
 * Maps a PCM track's declared channel count and optional 'chan' atom to one of the engine's layout
 * codes, falling back to discrete whenever the atom and the count do not agree.
 */
#include "qc_engine/prores/pcm_channel_layout.hpp"

namespace qc_engine::prores::audio {

namespace {

using Layout = scan::audio::AudioLayout;

// Core Audio layout tags and channel bitmap bits as the 'chan' atom stores them.
constexpr uint32_t kUseChannelBitmap = 0x10000;
constexpr uint32_t kTagMono = 0x640001;
constexpr uint32_t kTagStereo = 0x650002;
constexpr uint32_t kTagMpeg3_0A = 0x710003;
constexpr uint32_t kTagMpeg4_0A = 0x730004;
constexpr uint32_t kTagMpeg5_0A = 0x750005;
constexpr uint32_t kTagMpeg5_1A = 0x790006;
constexpr uint32_t kTagMpeg7_1C = 0x800008;

// L R C LFE Ls Rs, then Lsd Rsd.
constexpr uint32_t kBitmapSevenOneSides = 0x63F;

// The side-surround bitmap is checked first, and only for 8 channels. Without a 'chan' atom, one
// or two channels are read as mono or stereo unless a 'chnl' atom is present; any other unmatched
// case is discrete.
uint16_t code_for(uint16_t n, const std::optional<ChanAtom>& chan, bool has_chnl) {
  if (n == 8 && chan && chan->layout_tag == kUseChannelBitmap && chan->channel_bitmap == kBitmapSevenOneSides) {
    return Layout::kSevenOneSides;
  }
  if (!chan) {
    if (!has_chnl && n == 1) return Layout::kMono;
    if (!has_chnl && n == 2) return Layout::kStereo;
    return Layout::kDiscrete;
  }
  if (chan->layout_tag == kUseChannelBitmap) {
    const uint32_t bitmap = chan->channel_bitmap;
    if (bitmap == 0x3 && n == 2) return Layout::kStereo;
    if (bitmap == 0x4 && n == 1) return Layout::kMono;
    if ((bitmap == 0x3F || bitmap == 0x60F) && n == 6) return Layout::k5_1;
    return Layout::kDiscrete;
  }
  struct Tagged {
    uint32_t tag;
    uint16_t channels;
    uint16_t code;
  };
  static constexpr Tagged kTags[] = {
      {kTagMono, 1, Layout::kMono},    {kTagStereo, 2, Layout::kStereo}, {kTagMpeg3_0A, 3, Layout::k3_0},
      {kTagMpeg4_0A, 4, Layout::k4_0}, {kTagMpeg5_0A, 5, Layout::k5_0},  {kTagMpeg5_1A, 6, Layout::k5_1},
      {kTagMpeg7_1C, 8, Layout::k7_1},
  };
  // A tag matches only with its own channel count, so the stereo tag with three declared channels
  // gives discrete.
  for (const auto& row : kTags) {
    if (row.tag == chan->layout_tag && row.channels == n) return row.code;
  }
  return Layout::kDiscrete;
}

}  // namespace

PcmChannelLayout pcm_channel_layout(uint16_t declared_channels, const std::optional<ChanAtom>& chan, bool has_chnl) {
  return {code_for(declared_channels, chan, has_chnl), declared_channels};
}

}  // namespace qc_engine::prores::audio
