#pragma once
// The engine's layout code for a PCM sound description, from its declared channel count,
// its QuickTime 'chan' atom and whether it carries an ISO 'chnl' box.
#include <cstdint>
#include <optional>

#include "qc_engine/audio_layout.hpp"
#include "qc_engine/prores/records.hpp"

namespace qc_engine::prores::audio {

struct PcmChannelLayout {
  uint16_t code = scan::audio::AudioLayout::kUndetermined;
  uint16_t channels = 0;  // always the description's declared count

  scan::audio::AudioLayout layout() const { return {code, channels}; }
};

PcmChannelLayout pcm_channel_layout(uint16_t declared_channels, const std::optional<ChanAtom>& chan, bool has_chnl);

}  // namespace qc_engine::prores::audio
