/*
 * Describes each sound track of a movie for inspection and, when a file descriptor is given,
 * measures the peak level of PCM tracks. inspect_audio fills codec, rate, channels, layout name
 * and codec kind from the parsed stream and descriptions. For PCM, read_pcm_sample reads the
 * sample at the middle of the stream, widens a one-frame sample to frames of its chunk through
 * chunk_frames, measures per-channel peaks with measure_pcm_packet and stamps the presentation
 * time, in seconds, of the first frame measured.
 */
#include <sys/stat.h>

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

// Float PCM must be 32 or 64 bits, signed integers 8 to 64, unsigned integers 8 to 32;
// measure_pcm_packet rejects anything else.
bool supported(const PcmLayout& layout) {
  const uint32_t bits = layout.bits;
  if (layout.is_float) return bits == 32 || bits == 64;
  if (layout.is_signed) return bits == 8 || bits == 16 || bits == 24 || bits == 32 || bits == 64;
  return bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// Overflow needs both operands to share a sign, so b's sign tells which bound to return.
int64_t saturating_add(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) {
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return sum;
}

// Takes the last entry whose first_chunk is at most chunk, with entries in ascending order:
// entries starting at chunks 1 and 5 give chunk 7 the second entry's count; a chunk before every
// entry gives 0.
uint32_t samples_in_chunk(const mov::SampleTable& table, uint32_t chunk) {
  uint32_t count = 0;
  for (const auto& e : table.sample_to_chunk) {
    if (e.first_chunk > chunk) break;
    count = e.samples_per_chunk;
  }
  return count;
}

// Where sample `index` of the table is decoded (media units); nothing past the table's times.
std::optional<int64_t> table_decode_time(const mov::SampleTable& table, uint32_t index) {
  unsigned __int128 dts = 0;
  uint64_t passed = 0;
  for (const auto& e : table.time_to_sample) {
    const uint64_t here = std::min<uint64_t>(e.count, index - passed);
    dts += (unsigned __int128)here * e.delta;
    passed += here;
    // Entries of 3 samples with delta 2 and 5 with delta 1 give index 4 a time of 3*2 + 1*1 = 7.
    // Index 0 returns 0 at the first entry, but an empty table or an index past the table gives
    // nullopt.
    if (passed == index) return dts > INT64_MAX ? INT64_MAX : int64_t(dts);
  }
  return std::nullopt;
}

// Where a stored sample is a single frame (QuickTime PCM as most writers store it), the
// sample alone is one instant and its peaks say nothing: a tone crossing zero reads as
// silence. This widens the read to the frames of the chunk holding it, at most one second
// of them, around the sample; nothing when the table does not show a plain run of frames.
std::optional<SampleLocation> chunk_frames(const mov::Track& track, const SampleLocation& location,
                                           uint32_t frame_bytes) {
  const mov::SampleTable& table = track.table;
  // The sample must be exactly one frame and inside the table; chunk numbers are 1-based, hence
  // chunk - 1 into chunk_offsets.
  if (frame_bytes == 0 || location.size != frame_bytes || location.index >= table.sample_count) return std::nullopt;
  const auto place = table.chunk_of(location.index);
  if (!place || place->chunk == 0 || place->chunk - 1 >= table.chunk_offsets.size()) return std::nullopt;
  const uint32_t per_chunk = samples_in_chunk(table, place->chunk);
  const uint32_t first = location.index - place->position;
  if (per_chunk <= place->position || uint64_t(first) + per_chunk > table.sample_count) return std::nullopt;
  // The chunk is where the table says, one frame after another, and the sample inside it.
  if (table.constant_size == 0) {
    if (uint64_t(first) + per_chunk > table.sizes.size()) return std::nullopt;
    for (uint32_t s = first; s < first + per_chunk; ++s) {
      if (table.sizes[s] != frame_bytes) return std::nullopt;
    }
  }
  const uint64_t chunk_offset = table.chunk_offsets[place->chunk - 1];
  const uint64_t chunk_bytes = uint64_t(per_chunk) * frame_bytes;
  if (chunk_offset > UINT64_MAX - chunk_bytes) return std::nullopt;
  // The stored offset must equal the chunk offset plus position frames, or the table does not
  // describe a plain run and nothing is widened.
  if (chunk_offset + uint64_t(place->position) * frame_bytes != location.offset) return std::nullopt;

  // At most one second of frames at the stream rate and at most MAX_SAMPLE_BYTES, but never fewer
  // than one, so a rate of 0 gives a single frame.
  const uint32_t most =
      std::max<uint32_t>(std::min<uint32_t>(track.stream.sample_rate, MAX_SAMPLE_BYTES / frame_bytes), 1);
  const uint32_t count = std::min(per_chunk, most);
  // Centres the read on the sample, then pulls it back to end at the chunk's end: with first 100,
  // 1000 frames per chunk and count 480, index 1000 gives 760, then 620, reading frames 620 to
  // 1099.
  uint32_t start = location.index - std::min(location.index - first, count / 2);
  start = std::min(start, first + per_chunk - count);
  const auto start_dts = table_decode_time(table, start);
  if (!start_dts) return std::nullopt;
  SampleLocation widened = location;
  widened.index = start;
  widened.dts = *start_dts;
  widened.composition_offset = table.composition_offset_of(start);
  widened.offset = chunk_offset + uint64_t(start - first) * frame_bytes;
  widened.size = count * frame_bytes;
  return widened;
}

Result<PcmSample> read_pcm_sample(const mov::Movie& movie, int fd, size_t index) {
  const mov::Track& track = movie.tracks[index];
  const mov::StreamParameters& stream = track.stream;
  // The target is the stream start plus half its duration, or the start alone when the duration is
  // unknown, clamped to INT64_MAX.
  const uint64_t middle = (stream.duration ? *stream.duration / 2 : 0) + stream.start;
  const int64_t target = int64_t(std::min<uint64_t>(middle, INT64_MAX));
  auto read = read_sample(movie, fd, index, target);
  if (!read) return read.failure();
  auto& [location, bytes] = *read;
  // Description ids are 1-based; 0 or an id past the list fails.
  if (location.description_id == 0 || location.description_id > track.descriptions.size()) {
    return fail("The audio sample description is missing.");
  }
  const mov::SampleDescription& description = track.descriptions[location.description_id - 1];
  if (!description.pcm) return fail("The selected audio sample is not PCM.");
  if (description.channel_count != 0 && supported(*description.pcm)) {
    const uint32_t frame_bytes = uint32_t(description.channel_count) * (description.pcm->bits / 8);
    struct stat st {};
    std::vector<uint8_t> frames;
    // The middle sample itself was read; a chunk that cannot be read leaves the measure to it.
    if (const auto widened = chunk_frames(track, location, frame_bytes);
        widened && fstat(fd, &st) == 0 && read_local_sample(movie, fd, index, *widened, uint64_t(st.st_size), frames)) {
      bytes = std::move(frames);
      location = *widened;
    }
  }
  // The time is that of the first frame measured.
  auto sample = measure_pcm_packet(bytes, description.channel_count, *description.pcm);
  if (!sample) return sample;
  const double ratio = double(stream.time_base_num) / double(stream.time_base_den);
  // Presentation time is dts plus composition offset, saturated, then scaled by the track's time
  // base.
  sample->media_seconds = double(saturating_add(location.dts, location.composition_offset)) * ratio;
  return sample;
}

}  // namespace

// Peaks are the largest absolute decoded value per channel over every frame; frames counts whole
// frames, so 16 bytes of 16-bit stereo give 4.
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
    // A track counts as PCM if any description is, even when the first is not.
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
    // The layout comes from the first description's PCM channel data when it has any, else from
    // the stream; its name is kept only when its channel count agrees with the reported channels.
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

    // PCM takes precedence over the codec name; an unrecognised codec leaves codec_kind at its
    // default.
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
