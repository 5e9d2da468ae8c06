#pragma once
// Every sound track of a movie as the inspection describes it.
#include <optional>
#include <span>
#include <vector>

#include "qc_engine/prores/records.hpp"
#include "qc_engine/result.hpp"

namespace qc_engine::mov {
struct Movie;
}  // namespace qc_engine::mov

namespace qc_engine::prores::audio {

// One entry per 'soun' track, in track order. With a file descriptor it also reads each PCM
// track's middle sample and measures its peaks (over up to one second of its chunk when the
// sample is a single frame); without one every `sample` is null.
std::vector<AudioTrack> inspect_audio(const mov::Movie& movie, std::optional<int> fd);

// Frames and per-channel peaks of one PCM packet of `channels` interleaved channels;
// `media_seconds` is left 0 for the caller.
Result<PcmSample> measure_pcm_packet(std::span<const uint8_t> bytes, uint16_t channels, const PcmLayout& layout);

}  // namespace qc_engine::prores::audio
