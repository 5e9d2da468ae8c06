#pragma once
// The playback copy: an H.264/AAC MP4 of a movie, made by the FFmpeg program, for a player that
// cannot read the movie itself.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "qc_engine/result.hpp"

namespace qc_engine::scan {

// Seconds of the movie written so far. Called on the engine's progress-reading thread, never on
// the caller's; it may set the cancel flag (for example when the report cannot be delivered).
using PlaybackProgress = std::function<void(double seconds)>;

// Writes the copy of the movie's inspected video track (and its first audio track) to `output`,
// which the caller has created and keeps owning: it is neither deleted nor renamed here.
// Success also when the cancel flag stopped the work; the caller reads the flag to tell.
Status prepare_playback(const std::string& movie, const std::string& output, const std::atomic<bool>& cancel,
                        const PlaybackProgress& progress);

namespace ffmpeg {

// The same for a known video track: its index among the movie's tracks and its media time scale.
Status prepare_playback(const std::string& movie, const std::string& output, size_t video_track_index,
                        uint32_t media_timescale, const std::atomic<bool>& cancel, const PlaybackProgress& progress);

}  // namespace ffmpeg
}  // namespace qc_engine::scan
