#pragma once
// The QuickTime / ISO base media demuxer: what it reads of a movie, and how to open one.
// Every read is a pread at an absolute offset; nothing here keeps or moves a file position.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qc_engine/audio_layout.hpp"
#include "qc_engine/prores/records.hpp"
#include "qc_engine/prores/samples.hpp"
#include "qc_engine/result.hpp"

namespace qc_engine::mov {

// Four-character code as a big-endian number: fourcc("avc1").
constexpr uint32_t fourcc(const char (&code)[5]) {
  return uint32_t(uint8_t(code[0])) << 24 | uint32_t(uint8_t(code[1])) << 16 | uint32_t(uint8_t(code[2])) << 8 |
         uint32_t(uint8_t(code[3]));
}

struct DataReference {
  uint32_t type = 0;  // 'alis', 'url ', 'urn ', ...
  bool self_contained = false;
};

struct SampleDescription {
  uint32_t fourcc = 0;
  uint16_t data_reference_index = 0;  // 1-based; 0: none

  // Visual descriptions (0 when not visual).
  uint16_t width = 0;
  uint16_t height = 0;
  uint16_t depth = 0;
  std::optional<prores::FielAtom> fiel;
  std::optional<prores::ColrAtom> colr;
  std::vector<uint8_t> avcc;  // 'avcC' payload
  std::vector<uint8_t> hvcc;  // 'hvcC' payload

  // Sound descriptions.
  bool is_sound = false;
  uint16_t sound_version = 0;             // QuickTime sound description version 0, 1 or 2
  uint16_t channel_count = 0;             // declared count (v2: numAudioChannels, capped to 16 bits)
  uint16_t sample_size = 0;               // bits, as declared in the v0 fields
  uint32_t sample_rate = 0;               // integer rate (v0/v1: the 16.16 field's integer part; v2: rounded)
  std::optional<double> sample_rate_f64;  // v2 audioSampleRate
  uint32_t samples_per_packet = 0;        // v1
  uint32_t bytes_per_packet = 0;          // v1
  uint32_t bytes_per_frame = 0;           // v1; v2: constBytesPerAudioPacket
  uint32_t bytes_per_sample = 0;          // v1
  uint32_t const_bits_per_channel = 0;    // v2
  uint32_t format_flags = 0;              // v2 formatSpecificFlags ('lpcm')
  uint32_t frames_per_packet = 0;         // v2 constLPCMFramesPerAudioPacket
  std::optional<bool> little_endian;      // 'enda'
  std::optional<prores::PcmLayout> pcm;   // only for uncompressed PCM descriptions
  std::optional<prores::ChanAtom> chan;
  bool has_chnl = false;
  uint8_t esds_object_type = 0;      // DecoderConfigDescriptor objectTypeIndication
  std::vector<uint8_t> esds_config;  // DecoderSpecificInfo (AudioSpecificConfig for AAC)
  bool has_esds = false;
  std::vector<uint8_t> alac_config;  // the whole 36-byte 'alac' atom, as libavcodec wants it
  std::vector<uint8_t> dac3;         // 'dac3' payload (AC-3)
  std::vector<uint8_t> dec3;         // 'dec3' payload (E-AC-3)
  std::vector<uint8_t> dmlp;         // 'dmlp' payload (TrueHD)
  std::vector<uint8_t> dfla;         // 'dfLa' payload (FLAC: version, flags, metadata blocks)
  std::vector<uint8_t> dops;         // 'dOps' payload (Opus)

  // The bytes of one PCM frame (all channels), 0 when unknown or not PCM.
  uint32_t pcm_frame_bytes() const;
};

struct TimeToSample {
  uint32_t count = 0;
  uint32_t delta = 0;
};

struct CompositionOffset {
  uint32_t count = 0;
  int32_t offset = 0;
};

struct SampleToChunk {
  uint32_t first_chunk = 0;  // 1-based
  uint32_t samples_per_chunk = 0;
  uint32_t description_id = 0;  // 1-based
};

struct ChunkPosition {
  uint32_t chunk = 0;     // 1-based
  uint32_t position = 0;  // sample's place inside the chunk
};

struct SampleTable {
  uint32_t sample_count = 0;
  std::vector<TimeToSample> time_to_sample;
  std::vector<CompositionOffset> composition_offsets;
  std::optional<std::vector<uint32_t>> sync_samples;  // 1-based, increasing; absent: every sample is sync
  uint32_t constant_size = 0;                         // 0: per-sample sizes
  std::vector<uint32_t> sizes;
  std::vector<uint64_t> chunk_offsets;
  std::vector<SampleToChunk> sample_to_chunk;

  std::optional<ChunkPosition> chunk_of(uint32_t sample) const;  // 0-based sample number
  std::optional<uint64_t> sample_offset(uint32_t sample) const;  // with per-sample sizes
  std::optional<uint32_t> description_of_chunk(uint32_t chunk) const;
  int32_t composition_offset_of(uint32_t sample) const;
  bool is_sync(uint32_t sample) const;
};

struct EditEntry {
  uint64_t segment_duration = 0;  // movie time scale
  int64_t media_time = 0;         // media time scale; -1: empty edit
  int32_t media_rate = 0x10000;   // 16.16
};

enum class EditKind { Empty, Dwell, Normal };

struct EditSegment {
  EditKind kind = EditKind::Normal;
  uint32_t rate = 0x10000;  // 16.16
  int64_t media_time = 0;
  uint64_t movie_start = 0;  // movie time scale
  uint64_t movie_end = 0;
};

struct EditedTiming {
  int64_t pts = 0;       // media units on the movie timeline
  int64_t duration = 0;  // media units, at least 0
};

// Where a segment shows a sample whose own presentation time is `presentation`; nothing
// when it does not show it (halves rounded away from zero, results clamped to 64 bits).
std::optional<EditedTiming> edited_timing(const EditSegment& segment, int64_t presentation, int64_t dts,
                                          int64_t duration, uint32_t movie_scale, uint32_t media_scale);

struct StreamParameters {
  int64_t time_base_num = 1;
  int64_t time_base_den = 1;
  // Time-base units: the span of the samples, from `start` on.
  std::optional<uint64_t> duration;
  // Where the first sample is decoded when a track of fragments only starts later than 0.
  uint64_t start = 0;
  std::optional<uint32_t> width;
  std::optional<uint32_t> height;
  std::string codec = "unknown";  // FFmpeg-style lower-case name
  uint32_t sample_rate = 0;
  uint16_t channels = 0;                           // explicit count; 0: none
  std::optional<scan::audio::AudioLayout> layout;  // codes 0..15 only
  std::vector<uint8_t> config;                     // avcC/hvcC payload, AudioSpecificConfig, 'alac' atom
  std::optional<prores::ColrAtom> colr;
};

struct Track {
  uint32_t track_id = 0;
  uint32_t handler = 0;      // 'vide', 'soun', 'tmcd', ...
  uint32_t tkhd_flags = 0;   // bit 0 enabled, bit 1 in movie
  uint32_t tkhd_width = 0;   // 16.16
  uint32_t tkhd_height = 0;  // 16.16
  uint32_t media_timescale = 0;
  uint64_t media_duration = 0;  // 'mdhd', media units; with fragment samples, where the last sample ends
  std::vector<SampleDescription> descriptions;
  std::vector<DataReference> data_references;
  SampleTable table;
  std::vector<prores::SampleLocation> fragment_samples;
  bool has_edit_list = false;
  std::vector<EditEntry> edits;
  std::vector<uint32_t> timecode_track_ids;  // 'tref'/'tmcd'
  std::optional<size_t> timecode_track;      // index of the first existing one
  StreamParameters stream;

  bool enabled_in_movie() const { return (tkhd_flags & 3u) == 3u; }
  // The edit list as segments on the movie timeline; none without an edit list.
  std::vector<EditSegment> edit_segments() const;
};

struct Movie {
  uint64_t file_size = 0;
  std::optional<uint32_t> major_brand;
  std::vector<uint32_t> compatible_brands;
  bool has_movie_header = false;
  uint32_t movie_timescale = 0;
  std::optional<uint64_t>
      movie_duration;  // 'mvhd'; for fragmented movies where the last sample ends ('mehd' without samples)
  std::optional<uint64_t> fragment_duration;  // 'mehd', movie time scale
  bool fragmented = false;
  std::vector<Track> tracks;
};

// Why a movie cannot be read; one table of sentences turns these into text (errors.cpp).
enum class Cause {
  ReadFailed,                // the system refused a read (errno kept)
  Truncated,                 // a box needed runs past the end of the file
  BadBoxSize,                // a size field smaller than the box header or past its parent
  TooDeep,                   // boxes nested beyond the limit
  TooLarge,                  // a box too large to hold in memory
  BadCount,                  // an entry count larger than its box can hold
  Malformed,                 // a box whose fields contradict themselves
  NoMovie,                   // no 'moov' box
  NotAMovie,                 // the first box is not a box at all
  UnsupportedCompression,    // a compressed movie header ('cmov') by a method other than zlib; box: the method
  CompressedHeaderTooLarge,  // a compressed movie header that inflates beyond kMaxInflatedMovieHeader
};

// The most a compressed movie header may inflate to. The largest real headers measured take
// 73 MiB (three hours of 60 fps video with sixteen sound tracks) and 85 MiB (a day of 30 fps
// video with sound); a claim beyond this is refused before anything is inflated.
inline constexpr uint32_t kMaxInflatedMovieHeader = 128u << 20;

struct Error {
  Cause cause = Cause::Malformed;
  uint32_t box = 0;  // the box concerned, 0 when none
  int sys_errno = 0;
};

std::string describe(const Error& error);

// Opens the movie over a readable file descriptor, reading only by pread.
Result<Movie> open(int fd);

// A readable dump of what was parsed, for debugging and tests.
std::string dump(const Movie& movie);

}  // namespace qc_engine::mov
