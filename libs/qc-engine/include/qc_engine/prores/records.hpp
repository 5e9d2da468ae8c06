#pragma once
// The inspection's records and the sample-description facts shared by the demuxer,
// the picture metadata and the audio inspection. JSON forms: inspection_json.cpp.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qc_engine/json.hpp"
#include "qc_engine/result.hpp"

namespace qc_engine::prores {

// --- Sample-description atoms as the demuxer reports them -------------------------------

struct FielAtom {
  uint8_t field_count = 0;
};

struct ColrAtom {
  enum class Kind { Nclc, Nclx, Icc, Other };
  Kind kind = Kind::Other;
  uint16_t primaries = 0;
  uint16_t transfer = 0;
  uint16_t matrix = 0;
  bool full_range = false;  // nclx only
};

// The sample format of a QuickTime uncompressed sound description.
struct PcmLayout {
  uint32_t bits = 0;
  bool is_float = false;
  bool is_signed = false;
  bool big_endian = false;
};

// QuickTime 'chan' atom: Core Audio layout tag and channel bitmap.
struct ChanAtom {
  uint32_t layout_tag = 0;
  uint32_t channel_bitmap = 0;
};

// What a ProRes frame header says (offsets from its header-size field).
struct ProResFrameHeader {
  uint16_t header_size = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint8_t chroma_format = 0;   // 2: 4:2:2, 3: 4:4:4
  uint8_t interlace_mode = 0;  // 0 progressive, 1/2 interlaced, 3 reserved
  uint8_t color_primaries = 0;
  uint8_t transfer = 0;
  uint8_t matrix = 0;
  uint8_t alpha_type = 0;  // 0: no alpha
};

// --- Records ---------------------------------------------------------------------------

enum class ScanType { Progressive, Interlaced };

struct PictureMetadata {
  std::optional<uint8_t> bit_depth;
  std::optional<ScanType> scan_type;
  std::optional<uint16_t> color_primaries;
  std::optional<uint16_t> color_transfer;
  std::optional<uint16_t> color_matrix;
  std::optional<bool> full_range;
};

struct DecodedFrame {
  uint32_t frame_number = 0;
  double media_seconds = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  std::string chroma;  // "4:4:4" or "4:2:2"
  uint8_t output_bits = 0;
  std::array<uint8_t, 3> color_codes{};
  uint16_t luma_min = 0;
  uint16_t luma_max = 0;
  uint64_t decode_ms = 0;
  std::string preview;  // PNG data URL
};

struct FrameSample {
  double target_seconds = 0;
  Result<DecodedFrame> outcome = fail("");
};

struct VideoTrack {
  bool corvex = false;
  bool built_in_scan = false;
  std::optional<std::string> fourcc;
  std::optional<std::string> profile;
  std::optional<uint32_t> width;
  std::optional<uint32_t> height;
  uint32_t frame_count = 0;
  std::optional<double> average_fps;
  bool has_timecode = false;
  PictureMetadata picture;
  std::vector<FrameSample> samples;
  // Not written to JSON.
  size_t track_index = 0;
  uint32_t media_timescale = 0;
};

struct PcmSample {
  double media_seconds = 0;
  uint64_t frames = 0;
  std::vector<double> peaks;
};

// How the audio pass reads a track: any PCM description, else by codec.
enum class CodecKind : uint8_t { Pcm = 0, Aac = 1, Alac = 2, Amr = 3, Other = 255 };

struct AudioTrack {
  uint32_t track_number = 0;
  std::optional<std::string> codec;
  std::optional<uint32_t> sample_rate;
  std::optional<uint16_t> channels;
  std::optional<std::string> layout;
  std::optional<Result<PcmSample>> sample;
  // Not written to JSON.
  CodecKind codec_kind = CodecKind::Other;
};

struct Inspection {
  std::string file_name;
  uint64_t file_bytes = 0;
  std::optional<double> duration_seconds;
  std::optional<std::string> brand;
  uint64_t elapsed_ms = 0;
  std::optional<VideoTrack> video;
  bool requires_playback_copy = false;
  std::vector<AudioTrack> audio;
};

Json to_json(const PictureMetadata& picture);
Json to_json(const DecodedFrame& frame);
Json to_json(const FrameSample& sample);
Json to_json(const VideoTrack& video);
Json to_json(const PcmSample& sample);
Json to_json(const AudioTrack& track);
Json to_json(const Inspection& inspection);

}  // namespace qc_engine::prores
