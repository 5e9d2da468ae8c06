#pragma once
// The audio half of a scan: every audio track is read by up to three readers, in an order fixed
// by its codec and by how the pictures were decoded, until one gives a usable result.
//
// A reader fills the attempt's fresh `Detector` in timeline order and hands over the seconds
// each `Detector::push` returned; it returns success at the end of the track and also when the
// cancel flag stopped it (the pass reads the flag itself), else one error text. The in-process
// reader may set the detector's `clipped`.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "qc_engine/prores/records.hpp"
#include "qc_engine/result.hpp"
#include "qc_engine/scan/audio_detector.hpp"
#include "qc_engine/scan/pipeline.hpp"

namespace qc_engine::scan::audio {

struct Reader {
  enum class Kind : uint8_t {
    Ffmpeg,   // the FFmpeg program
    BuiltIn,  // the in-process reader with its PCM and AAC-LC decoders
    Veldra,   // the in-process reader driving the general decoding library (AAC, ALAC)
  };
  Kind kind = Kind::Ffmpeg;
  std::string executable;  // Ffmpeg only

  bool operator==(const Reader&) const = default;
};

// Seconds reached on the timeline, as `Detector::push` returned them.
using ReachedCallback = std::function<void(double seconds)>;

// audio_ordinal: the track's 0-based position among the movie's audio tracks.
using FfmpegReader =
    std::function<Status(const std::string& executable, const std::string& path, size_t audio_ordinal,
                         const CancelFlag& cancel, Detector& detector, const ReachedCallback& reached)>;
// track_index: the track's 0-based position among all tracks (its trackNumber − 1).
using InProcessReader = std::function<Status(const std::string& path, size_t track_index, const CancelFlag& cancel,
                                             Detector& detector, const ReachedCallback& reached)>;

// The readers one pass may use. An empty in-process reader is not available: it is left out
// of every order, as if it could never run for any track.
struct Readers {
  FfmpegReader ffmpeg;
  InProcessReader built_in;
  InProcessReader veldra;

  static Readers standard();
};

// Never fails: a track no reader can use becomes a skipped track. `used_ffmpeg`: the picture
// pass decoded with FFmpeg.
AudioPassOutcome scan(const std::string& path, const prores::Inspection& inspection,
                      const std::optional<std::string>& ffmpeg, bool used_ffmpeg, const CancelFlag& cancel,
                      const AudioProgressContext& context);
AudioPassOutcome scan(const std::string& path, const prores::Inspection& inspection,
                      const std::optional<std::string>& ffmpeg, bool used_ffmpeg, const CancelFlag& cancel,
                      const AudioProgressContext& context, const Readers& readers);

}  // namespace qc_engine::scan::audio
