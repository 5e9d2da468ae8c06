/*
 * Inspects the movie to find its video track, then hands that track's index and media timescale to
 * the FFmpeg playback preparation; an inspection failure or a missing video track fails before
 * that.
 */
#include "qc_engine/scan/playback.hpp"

#include "qc_engine/prores/inspection.hpp"

namespace qc_engine::scan {

Status prepare_playback(const std::string& movie, const std::string& output, const std::atomic<bool>& cancel,
                        const PlaybackProgress& progress) {
  const auto inspection = prores::open(movie);
  if (!inspection) return inspection.failure();
  if (!inspection->video) return fail("No video track found.");
  return ffmpeg::prepare_playback(movie, output, inspection->video->track_index, inspection->video->media_timescale,
                                  cancel, progress);
}

}  // namespace qc_engine::scan
