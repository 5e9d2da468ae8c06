#pragma once
// The in-process audio reader: one audio track read packet by packet, placed on the movie
// timeline through its edit and handed to the track's detector.
#include <atomic>
#include <cstddef>
#include <functional>
#include <string>

#include "qc_engine/result.hpp"
#include "qc_engine/scan/audio_detector.hpp"

namespace qc_engine::prores::audio {

// track_index: the track's 0-based position among all tracks. use_general_library: decode
// with libavcodec (AAC, ALAC) instead of the built-in PCM and AAC-LC decoders. `progress`
// gets the seconds each push reached. Success at the end, at the edit's stop time and when
// `cancel` is set.
Status scan(const std::string& path, size_t track_index, bool use_general_library, const std::atomic<bool>& cancel,
            scan::audio::Detector& detector, const std::function<void(double)>& progress);

}  // namespace qc_engine::prores::audio
