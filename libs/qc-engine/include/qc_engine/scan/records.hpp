#pragma once
// The records a scan exchanges with its caller. Their JSON form is the contract with the page.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qc_engine/json.hpp"

namespace qc_engine::scan {

enum class ScanMethod { Automatic, BuiltIn, Compatibility };
enum class Decoder { Corvex, Ffmpeg };

struct ScanProgress {
  Decoder decoder = Decoder::Ffmpeg;
  bool video_toolbox = false;
  uint64_t frames = 0;
  double scanned_seconds = 0;
  std::optional<double> duration_seconds;
  bool retrying = false;
  bool optimizing = false;
  std::optional<uint32_t> audio_track;
  std::optional<uint32_t> audio_track_index;
  uint32_t audio_track_count = 0;
};

namespace picture {
enum class FindingKind { BlackPicture, PossibleGlitch };
struct Finding {
  FindingKind kind = FindingKind::BlackPicture;
  double start_seconds = 0;
  double end_seconds = 0;
  uint64_t first_frame = 1;
  uint64_t frame_count = 1;
  bool at_boundary = false;
};
}  // namespace picture

namespace audio {
enum class FindingKind { AudioDropout, SilentChannel };
struct Finding {
  FindingKind kind = FindingKind::AudioDropout;
  double start_seconds = 0;
  double end_seconds = 0;
  uint32_t track_number = 0;
  std::vector<uint32_t> channels;
};

struct SkippedTrack {
  enum class Reason { RequiresFfmpeg, ReadFailed };
  uint32_t track_number = 0;
  Reason reason = Reason::RequiresFfmpeg;
  std::string detail;  // written only for ReadFailed
};
using SkipReason = SkippedTrack::Reason;

namespace loudness {
// Declaration order matters: it is the order of precedence the meter reports in.
struct Integrated {
  enum class Status { Measured, BelowGate, TooShort, UnknownLayout, Clipped, Unavailable };
  Status status = Status::Unavailable;
  double lufs = 0;  // written only for Measured
};
struct Measurement {
  uint32_t track_number = 0;
  Integrated integrated_loudness;
  std::optional<double> true_peak_dbtp;
};
}  // namespace loudness

struct AudioReport {
  std::vector<uint32_t> checked_tracks;
  std::vector<uint32_t> ffmpeg_tracks;
  std::vector<uint32_t> veldra_tracks;
  std::vector<SkippedTrack> skipped_tracks;
  std::vector<loudness::Measurement> measurements;
};
}  // namespace audio

// Written untagged: exactly the object of the finding it holds.
using Finding = std::variant<picture::Finding, audio::Finding>;

struct ScanReport {
  Decoder decoder = Decoder::Ffmpeg;
  bool video_toolbox = false;
  uint64_t frames = 0;
  double duration_seconds = 0;
  uint64_t elapsed_ms = 0;
  std::vector<Finding> findings;
  audio::AudioReport audio;
};

// JSON forms (records_json.cpp).
std::optional<ScanMethod> parse_scan_method(const Json& value);
Json to_json(ScanMethod method);
Json to_json(Decoder decoder);
Json to_json(const ScanProgress& progress);
Json to_json(const picture::Finding& finding);
Json to_json(const audio::Finding& finding);
Json to_json(const Finding& finding);
Json to_json(const audio::SkippedTrack& skipped);
Json to_json(const audio::loudness::Integrated& integrated);
Json to_json(const audio::loudness::Measurement& measurement);
Json to_json(const audio::AudioReport& report);
Json to_json(const ScanReport& report);

}  // namespace qc_engine::scan
