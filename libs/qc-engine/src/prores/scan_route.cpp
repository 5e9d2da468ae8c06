// The built-in ProRes scan: open the movie, walk the track's samples in order, place each
// on the movie timeline through the edit list, and hand them to the batches.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>

#include "mov/codec_codes.hpp"
#include "mov/movie.hpp"
#include "mov/movie_file.hpp"
#include "prores/decode.hpp"
#include "prores/scan.hpp"
#include "qc_engine/prores/samples.hpp"

namespace qc_engine::prores {
namespace {

using mov::fourcc;

// Overflow is only possible in b's direction, so b's sign picks the bound to clamp to.
int64_t saturating_add(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) {
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return sum;
}

// The segments that can show samples. Without an edit list the track plays once from the
// start of the movie; a fragmented track's length comes from its fragments.
std::vector<mov::EditSegment> shown_segments(const mov::Movie& movie, const mov::Track& track) {
  std::vector<mov::EditSegment> segments;
  if (!track.has_edit_list) {
    const uint64_t movie_scale = movie.movie_timescale;
    const uint64_t media_scale = track.media_timescale;
    // A zero timescale gives no segments, so the walk skips every sample.
    if (movie_scale == 0 || media_scale == 0) return segments;
    // A zero header duration falls back to the stream's duration, or 0.
    const uint64_t media_duration = track.media_duration > 0 ? track.media_duration : track.stream.duration.value_or(0);
    // Rescales to the movie timescale, rounding to nearest, in 128 bits to avoid overflow: 3003
    // units at 30000 in a movie scale of 600 gives (1801800 + 15000) / 30000 = 60.
    const unsigned __int128 end = ((unsigned __int128)media_duration * movie_scale + media_scale / 2) / media_scale;
    mov::EditSegment whole;
    whole.kind = mov::EditKind::Normal;
    // 1.0 in the 16.16 fixed-point form QuickTime uses for edit rates.
    whole.rate = 0x10000;
    whole.media_time = 0;
    whole.movie_start = 0;
    whole.movie_end = end > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(end);
    segments.push_back(whole);
    return segments;
  }
  // Empty edits show no samples, so they are left out.
  for (const auto& segment : track.edit_segments()) {
    if (segment.kind != mov::EditKind::Empty) segments.push_back(segment);
  }
  return segments;
}

}  // namespace

// Same scan, timed with the steady clock.
Status scan(const std::string& path, size_t track_index, uint32_t grid_width, uint32_t grid_height, size_t batch_width,
            const std::atomic<bool>& cancel, const PictureSink& sink) {
  return scan(path, track_index, grid_width, grid_height, batch_width, cancel, sink, steady_stopwatch());
}

namespace {

// The container is parsed through a duplicated descriptor, while samples are read through the
// original one, bounded by the file length. The track must exist and its first description must be
// ProRes. Without a movie header there are no segments, and each sample keeps its own composed
// time.
Status walk(const std::string& path, size_t track_index, uint32_t grid_width, uint32_t grid_height, size_t batch_width,
            const std::atomic<bool>& cancel, const PictureSink& sink, Stopwatch stopwatch) {
  const auto file = mov::MovieFile::open(path);
  if (!file) return fail("Opening the file: " + file.error());
  const uint64_t file_length = file->size();
  const auto demuxer_file = file->duplicate();
  if (!demuxer_file) return fail(demuxer_file.error());
  auto opened = mov::open(demuxer_file->fd());
  if (!opened) return fail("Reading the QuickTime container: " + opened.error());
  const mov::Movie& movie = *opened;

  if (track_index >= movie.tracks.size()) return fail("The video track is missing.");
  const mov::Track& track = movie.tracks[track_index];
  if (track.descriptions.empty() || !mov::is_prores(track.descriptions.front().fourcc)) {
    return fail("Corvex scanning requires a ProRes video track.");
  }

  const std::vector<mov::EditSegment> segments =
      movie.has_movie_header ? shown_segments(movie, track) : std::vector<mov::EditSegment>{};
  const TimeBase time_base{track.stream.time_base_num, track.stream.time_base_den};
  SampleBatches batches(batch_width, time_base, grid_width, grid_height, cancel, sink, std::move(stopwatch));

  TrackSamples samples = track_samples(track);
  while (auto item = samples.next()) {
    // A cancel between samples returns success without delivering what the batches hold.
    if (cancel.load()) return success();
    if (!*item) return batches.settle(fail("Reading the video sample table: " + item->error()));
    const SampleLocation& sample = item->value();
    // Composed time, dts plus composition offset, clamped instead of wrapping.
    const int64_t own_pts = saturating_add(sample.dts, sample.composition_offset);

    int64_t pts = own_pts;
    int64_t duration = sample.duration;
    if (movie.has_movie_header) {
      std::optional<mov::EditedTiming> shown;
      // A sample must be shown by at most one segment. If none shows it, it is skipped before
      // taking a slot.
      for (const auto& segment : segments) {
        auto timing = mov::edited_timing(segment, own_pts, sample.dts, sample.duration, movie.movie_timescale,
                                         track.media_timescale);
        if (!timing) continue;
        if (shown) {
          return batches.settle(fail("The built-in scan cannot review a source frame shown by multiple edits."));
        }
        shown = timing;
      }
      if (!shown) continue;
      pts = shown->pts;
      duration = shown->duration;
    }

    // The slot is taken only once the sample is known to be shown; its vector's storage is reused
    // for the read.
    ScanSample& slot = batches.next_slot();
    if (auto read = read_local_sample(movie, file->fd(), track_index, sample, file_length, slot.data); !read) {
      return batches.settle(read);
    }
    slot.pts = pts;
    slot.duration = duration;
    slot.index = sample.index;
    if (auto decoded = batches.commit(); !decoded) return decoded;
    // A cancel seen by the batches stops the walk with success.
    if (batches.stopped()) return success();
  }
  // The sample table ran out, so the last, partial batch is delivered.
  return batches.finish();
}

}  // namespace

Status scan(const std::string& path, size_t track_index, uint32_t grid_width, uint32_t grid_height, size_t batch_width,
            const std::atomic<bool>& cancel, const PictureSink& sink, Stopwatch stopwatch) {
  Status status = walk(path, track_index, grid_width, grid_height, batch_width, cancel, sink, std::move(stopwatch));
  // The workers are joined and every picture released by now: the pool's decoders are idle.
  release_idle_decoders();
  // The walk's status is returned as is, after the decoders are released.
  return status;
}

}  // namespace qc_engine::prores
