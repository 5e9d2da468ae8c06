/*
 * Works out where a track's presentation ends, in seconds. It uses the end of the edit list when
 * there is one, otherwise the stream's start plus duration in its time base, otherwise the media
 * duration over the media timescale. The path overload opens and parses the movie first and
 * returns none when either step fails.
 */
#include "scan/ffmpeg/track_end.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>

#include "mov/movie_file.hpp"

namespace qc_engine::scan::ffmpeg {

std::optional<double> presentation_end(const mov::Movie& movie, size_t track_index) {
  if (track_index >= movie.tracks.size()) return std::nullopt;
  const mov::Track& track = movie.tracks[track_index];
  std::optional<double> end;
  if (track.has_edit_list && movie.has_movie_header && movie.movie_timescale > 0) {
    for (const auto& segment : track.edit_segments()) {
      // Each non-empty segment overwrites `end`, so the last one wins; e.g. movie_end 1200 at
      // timescale 600 gives 2.0 s.
      if (segment.kind != mov::EditKind::Empty) end = double(segment.movie_end) / double(movie.movie_timescale);
    }
  } else if (track.stream.duration && track.stream.time_base_num > 0 && track.stream.time_base_den > 0) {
    end = double(track.stream.start + *track.stream.duration) *
          (double(track.stream.time_base_num) / double(track.stream.time_base_den));
  } else if (track.media_timescale > 0 && track.media_duration > 0) {
    end = double(track.media_duration) / double(track.media_timescale);
  }
  // A zero, negative, infinite or NaN result counts as not known.
  if (!end || !std::isfinite(*end) || *end <= 0) return std::nullopt;
  return end;
}

std::optional<double> presentation_end(const std::string& path, size_t track_index) {
  const auto file = mov::MovieFile::open(path);
  if (!file) return std::nullopt;
  auto movie = mov::open(file->fd());
  if (!movie) return std::nullopt;
  return presentation_end(*movie, track_index);
}

}  // namespace qc_engine::scan::ffmpeg
