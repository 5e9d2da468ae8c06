#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "mov/movie.hpp"
#include "qc_engine/audio_layout.hpp"
#include "qc_engine/prores/audio_inspection.hpp"
#include "qc_engine/prores/inspection.hpp"
#include "qc_engine/prores/pcm_channel_layout.hpp"
#include "qc_engine/prores/pcm_values.hpp"
#include "qc_engine/prores/samples.hpp"

namespace qc_engine::prores::audio {

namespace {

using scan::audio::AudioLayout;

bool supported(const PcmLayout& layout) {
  const uint32_t bits = layout.bits;
  if (layout.is_float) return bits == 32 || bits == 64;
  if (layout.is_signed) return bits == 8 || bits == 16 || bits == 24 || bits == 32 || bits == 64;
  return bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

int64_t saturating_add(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) {
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return sum;
}

Result<PcmSample> read_pcm_sample(const mov::Movie& movie, int fd, size_t index) {
  const mov::Track& track = movie.tracks[index];
  const mov::StreamParameters& stream = track.stream;
  const uint64_t middle = (stream.duration ? *stream.duration / 2 : 0) + stream.start;
  const int64_t target = int64_t(std::min<uint64_t>(middle, INT64_MAX));
  auto read = read_sample(movie, fd, index, target);
  if (!read) return read.failure();
  const auto& [location, bytes] = *read;
  if (location.description_id == 0 || location.description_id > track.descriptions.size()) {
    return fail("The audio sample description is missing.");
  }
  const mov::SampleDescription& description = track.descriptions[location.description_id - 1];
  if (!description.pcm) return fail("The selected audio sample is not PCM.");
  auto sample = measure_pcm_packet(bytes, description.channel_count, *description.pcm);
  if (!sample) return sample;
  const double ratio = double(stream.time_base_num) / double(stream.time_base_den);
  sample->media_seconds = double(saturating_add(location.dts, location.composition_offset)) * ratio;
  return sample;
}

}  // namespace

Result<PcmSample> measure_pcm_packet(std::span<const uint8_t> bytes, uint16_t channels, const PcmLayout& layout) {
  if (channels == 0) return fail("The audio sample has no declared channel count.");
  if (!supported(layout)) return fail("Unsupported " + std::to_string(layout.bits) + "-bit PCM layout.");
  const size_t value_bytes = layout.bits / 8;
  const size_t frame_bytes = size_t(channels) * value_bytes;
  if (bytes.empty() || bytes.size() % frame_bytes != 0) {
    return fail("PCM packet does not contain complete audio frames.");
  }
  PcmSample sample;
  sample.frames = bytes.size() / frame_bytes;
  sample.peaks.assign(channels, 0.0);
  for (size_t at = 0; at < bytes.size(); at += frame_bytes) {
    for (size_t c = 0; c < channels; ++c) {
      const double value = decode_sample(bytes.subspan(at + c * value_bytes, value_bytes), layout);
      if (!std::isfinite(value)) return fail("PCM packet contains a non-finite audio sample.");
      sample.peaks[c] = std::max(sample.peaks[c], std::fabs(value));
    }
  }
  return sample;
}

std::vector<AudioTrack> inspect_audio(const mov::Movie& movie, std::optional<int> fd) {
  std::vector<AudioTrack> tracks;
  for (size_t i = 0; i < movie.tracks.size(); ++i) {
    const mov::Track& track = movie.tracks[i];
    if (track.handler != mov::fourcc("soun")) continue;
    const mov::StreamParameters& stream = track.stream;
    AudioTrack out;
    out.track_number = uint32_t(i + 1);
    bool has_pcm = false;
    for (const auto& description : track.descriptions) has_pcm = has_pcm || description.pcm.has_value();

    if (stream.codec != "unknown") {
      out.codec = stream.codec;
    } else if (!track.descriptions.empty()) {
      out.codec = fourcc(track.descriptions.front().fourcc);
    }
    if (stream.sample_rate != 0) out.sample_rate = stream.sample_rate;
    uint16_t channels = stream.channels;
    if (channels == 0 && stream.layout) channels = stream.layout->channel_count();
    if (channels != 0) out.channels = channels;

    AudioLayout layout;
    if (!track.descriptions.empty() && track.descriptions.front().pcm) {
      const auto& first = track.descriptions.front();
      layout = pcm_channel_layout(first.channel_count, first.chan, first.has_chnl).layout();
    } else if (stream.layout) {
      layout = *stream.layout;
    }
    if (layout.code != AudioLayout::kUndetermined && out.channels && layout.channel_count() == *out.channels) {
      if (const auto name = AudioLayout::name(layout.code)) out.layout = std::string(*name);
    }

    if (fd && has_pcm) out.sample = read_pcm_sample(movie, *fd, i);

    if (has_pcm) {
      out.codec_kind = CodecKind::Pcm;
    } else if (out.codec == "aac") {
      out.codec_kind = CodecKind::Aac;
    } else if (out.codec == "alac") {
      out.codec_kind = CodecKind::Alac;
    } else if (out.codec == "amr_nb" || out.codec == "amr_wb") {
      out.codec_kind = CodecKind::Amr;
    }
    tracks.push_back(std::move(out));
  }
  return tracks;
}

}  // namespace qc_engine::prores::audio
