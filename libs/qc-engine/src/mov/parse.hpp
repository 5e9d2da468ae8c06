#pragma once
// Internal pieces of the demuxer shared between its files.
#include <span>

#include "mov/box_reader.hpp"
#include "mov/movie.hpp"

namespace qc_engine::mov::detail {

// Raised inside the parser and turned into an Error by open(); never leaves the demuxer.
struct Abort {
  Error error;
};

[[noreturn]] inline void abort_with(Cause cause, uint32_t box, int sys_errno = 0) {
  throw Abort{Error{cause, box, sys_errno}};
}

// A box parser that ended short of data fails with a damaged-box error naming the box.
inline void require(const Reader& r, uint32_t box) {
  if (!r.ok()) abort_with(Cause::Malformed, box);
}
inline void require_count(Reader& r, uint64_t count, size_t entry_bytes, uint32_t box) {
  if (!r.fits(count, entry_bytes)) abort_with(Cause::BadCount, box);
}

inline constexpr int kMaxDepth = 24;

// One 'stsd' entry; `handler` decides whether the visual or the sound layout applies.
SampleDescription parse_sample_description(const Box& entry, uint32_t handler, int depth);

// Codec name, rates, channels, layout and configuration bytes of a parsed track.
StreamParameters stream_parameters(const Track& track);

// Where the track's first sample is stored, when its table or fragments say.
std::optional<uint64_t> first_sample_offset(const Track& track);

// MP3 entries often carry a writer's default channel count; the first frame header (its
// first 4 bytes) says what the stream holds. Bytes that are no frame header change nothing.
void apply_mp3_frame_header(StreamParameters& stream, std::span<const uint8_t> head);

// Track fragment defaults from 'trex'.
struct TrackExtends {
  uint32_t track_id = 0;
  uint32_t description_index = 0;
  uint32_t duration = 0;
  uint32_t size = 0;
  uint32_t flags = 0;
};

// Appends the samples of one 'moof' (payload in memory, `moof_offset` its first byte in the file).
void parse_moof(const Box& moof, Movie& movie, const std::vector<TrackExtends>& extends, int depth);

}  // namespace qc_engine::mov::detail
