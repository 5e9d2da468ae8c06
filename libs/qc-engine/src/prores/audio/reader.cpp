/*
 * Scans one sound track of a movie file, decoding each sample and pushing the frames the edit list
 * keeps to the detector at their movie-time position. scan opens the file twice: the original
 * descriptor becomes one buffered stdio stream that reads packets in order, and a duplicate feeds
 * the demuxer. edit_plan reduces the edit list to one window and a media-time stop. Each sample is
 * then validated, grown into a larger PCM block where grow_pcm_block allows, read, decoded, placed
 * by place and pushed; a sample that stops a block's growth is held and handled next.
 */
#include "prores/audio/reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "mov/movie_file.hpp"
#include "qc_engine/audio_layout.hpp"
#include "qc_engine/prores/audio_reader.hpp"
#include "qc_engine/prores/pcm_values.hpp"

namespace qc_engine::prores::audio {

using scan::audio::AudioLayout;

namespace {

// std::round rounds halves away from zero; values beyond about 9.2e18 either way saturate, and NaN
// gives INT64_MIN.
int64_t round_half_away(double x) {
  const double r = std::round(x);
  if (!(r > -9.2e18)) return INT64_MIN;
  if (!(r < 9.2e18)) return INT64_MAX;
  return static_cast<int64_t>(r);
}

int64_t clamp_i64(__int128 v) { return v > INT64_MAX ? INT64_MAX : v < INT64_MIN ? INT64_MIN : int64_t(v); }

std::string system_error() { return std::strerror(errno); }

}  // namespace

Result<EditPlan> edit_plan(const mov::Movie& movie, const mov::Track& track) {
  EditPlan plan;
  // Without an edit list the plan has neither window nor stop, so every sample is placed at its
  // own media time.
  if (!track.has_edit_list || track.edits.empty()) return plan;
  if (!movie.has_movie_header || movie.movie_timescale == 0)
    return fail("The audio edit has no valid movie time scale.");
  const std::vector<mov::EditSegment> segments = track.edit_segments();
  size_t first = segments.size();
  for (size_t i = 0; i < segments.size(); ++i) {
    if (segments[i].kind != mov::EditKind::Empty) {
      first = i;
      break;
    }
  }
  // Leading empty edits are allowed; the first non-empty edit must be the only one.
  if (first == segments.size()) return fail("The audio track contains only empty edits.");
  const mov::EditSegment& edit = segments[first];
  if (edit.kind != mov::EditKind::Normal || edit.rate != 0x10000)
    return fail("The built-in audio reader cannot scan time-remapped audio.");
  for (size_t i = first + 1; i < segments.size(); ++i)
    if (segments[i].kind != mov::EditKind::Empty)
      return fail("The built-in audio reader cannot scan multiple audio edits.");
  const double media_scale = track.media_timescale;
  const double movie_scale = movie.movie_timescale;
  plan.window = EditWindow{double(edit.media_time) / media_scale, double(edit.movie_start) / movie_scale,
                           double(edit.movie_end) / movie_scale};
  // Only tracks without fragment samples get a stop.
  if (track.fragment_samples.empty()) {
    const unsigned __int128 span = edit.movie_end > edit.movie_start ? edit.movie_end - edit.movie_start : 0;
    // The movie span becomes media units rounded up, plus media_time, minus the most negative
    // composition offset: span 600 at movie scale 600, media scale 48000, media_time 1024 and
    // smallest offset -512 give 1024 + 48000 + 512 = 49536.
    const unsigned __int128 scaled = (span * track.media_timescale + movie.movie_timescale - 1) / movie.movie_timescale;
    int32_t smallest = 0;
    for (const auto& entry : track.table.composition_offsets)
      if (entry.count > 0 && entry.offset < smallest) smallest = entry.offset;
    const __int128 stop = __int128(edit.media_time) + __int128(scaled) - smallest;
    plan.stop = clamp_i64(stop);
  }
  return plan;
}

// media_frame is the packet's start in media frames, position its start in movie-time frames, and
// skip and kept the frames to drop from its front and to push.
Placement place(uint64_t frames, bool limit_to_duration, const SampleLocation& sample, uint32_t rate,
                uint32_t media_timescale, const std::optional<EditWindow>& window, std::optional<int64_t> media_frame) {
  const double r = rate;
  const double t = media_timescale;
  if (limit_to_duration) {
    // A packet that decodes to more frames than its sample's duration covers is cut to that
    // duration.
    const int64_t covered = round_half_away(double(sample.duration) * r / t);
    frames = std::min<uint64_t>(frames, uint64_t(std::max<int64_t>(covered, 0)));
  }
  const int64_t p = clamp_i64(__int128(sample.dts) + sample.composition_offset);
  // A follow-on decoder passes the frame where the previous packet ended instead of the rounded
  // presentation time.
  const int64_t s = media_frame ? *media_frame : round_half_away(double(p) * r / t);
  Placement out;
  out.media_frame = s;
  if (!window) {
    out.position = s;
    out.kept = frames;
    return out;
  }
  const int64_t e = round_half_away(window->media_start * r);
  // At 48000 Hz with media_start 0.5 s, movie_start 0 and movie_end 1 s, e is 24000; a 1024-frame
  // packet at s 23000 skips 1000 frames, lands at position 0 and keeps 24.
  const __int128 skip = std::clamp<__int128>(__int128(e) - s, 0, __int128(frames));
  const __int128 position = __int128(round_half_away(window->movie_start * r)) - e + s + skip;
  const __int128 kept =
      std::clamp<__int128>(__int128(round_half_away(window->movie_end * r)) - position, 0, __int128(frames) - skip);
  out.position = clamp_i64(position);
  out.skip = uint64_t(skip);
  out.kept = uint64_t(kept);
  return out;
}

namespace {

// Consecutive PCM samples are read and pushed as one block (QuickTime stores one frame per
// sample). A sample joins only where the block's own placement puts it: with the rate equal
// to the media time scale, whole frames stored right after the block whose presentation time
// follows on. Bounded so that the packet buffer stays small.
constexpr uint32_t kPcmBlockBytes = 512 * 1024;

// scan grows blocks only when the rate equals the media time scale, so a frame is one media unit:
// a 400-byte block of 4-byte frames presented at 1000 accepts only a sample at 1100 stored right
// after it.
bool joins_pcm_block(const SampleLocation& block, const SampleLocation& next, size_t frame_size) {
  if (next.size == 0 || next.size % frame_size != 0) return false;
  if (next.description_id != block.description_id) return false;
  if (uint64_t{block.size} + next.size > kPcmBlockBytes) return false;
  if (next.offset != block.offset + block.size) return false;
  const __int128 block_pts = __int128(block.dts) + block.composition_offset;
  const __int128 next_pts = __int128(next.dts) + next.composition_offset;
  return next_pts == block_pts + block.size / frame_size;
}

// Grows `block` (a PCM sample of whole frames of `frame_size` bytes) by the samples that
// join it; the first sample taken that does not join is left in `held`.
void grow_pcm_block(SampleLocation& block, size_t frame_size, TrackSamples& samples, const mov::Movie& movie,
                    size_t track_index, uint64_t file_length, std::optional<int64_t> stop,
                    std::optional<std::optional<Result<SampleLocation>>>& held) {
  SampleLocation last = block;  // the block's last sample
  for (;;) {
    // Runs of samples like the last one join in bulk when each one's duration is its frame
    // count; those stay inside the file when the last of them does.
    if (uint64_t{last.duration} * frame_size == last.size) {
      // Bounded by the room under kPcmBlockBytes, by the whole samples before the file's end and,
      // with a stop, by samples whose dts stays below it: stop 1000, last dts 900 and duration 10
      // leave room 99, so 9 samples, dts 910 to 990.
      uint64_t most = block.size < kPcmBlockBytes ? (kPcmBlockBytes - block.size) / last.size : 0;
      const uint64_t end = last.offset + last.size;
      most = std::min(most, end <= file_length ? (file_length - end) / last.size : 0);
      if (stop) {
        const __int128 room = __int128(*stop) - 1 - last.dts;
        most = std::min<uint64_t>(most, room > 0 ? uint64_t(room / last.duration) : 0);
      }
      const uint64_t taken = samples.take_alike(most);
      block.size += uint32_t(taken * last.size);
      last.offset += taken * last.size;
      last.dts += int64_t(taken * last.duration);
    }
    auto more = samples.next();
    const bool joins = more && *more && joins_pcm_block(block, **more, frame_size) &&
                       !(stop && (*more)->dts >= *stop) &&
                       validate_local_sample(movie, track_index, **more, file_length).ok();
    if (!joins) {
      // A sample that does not join, and the end of the samples alike, goes to held so scan
      // handles it next instead of losing it.
      held.emplace(std::move(more));
      return;
    }
    last = **more;
    block.size += last.size;
  }
}

struct StreamCloser {
  void operator()(FILE* stream) const { std::fclose(stream); }
};

constexpr size_t kReadBuffer = 262144;

}  // namespace

Status scan(const std::string& path, size_t track_index, bool use_general_library, const std::atomic<bool>& cancel,
            scan::audio::Detector& detector, const std::function<void(double)>& progress) {
  auto file = mov::MovieFile::open(path);
  if (!file) return fail("Opening the movie for audio: " + file.error());
  const uint64_t file_length = file->size();
  const auto demuxer_file = file->duplicate();
  if (!demuxer_file) return fail(demuxer_file.error());
  // The packets are read in order through one buffered stream, which owns the descriptor.
  std::vector<char> read_buffer(kReadBuffer);
  std::unique_ptr<FILE, StreamCloser> stream(::fdopen(file->fd(), "rb"));
  if (!stream) return fail(system_error());
  // From here the stream owns the descriptor and closes it; read_buffer, declared before the
  // stream, is destroyed after it, so the setvbuf buffer outlives the stream.
  file->release();
  if (std::setvbuf(stream.get(), read_buffer.data(), _IOFBF, read_buffer.size()) != 0) return fail(system_error());

  auto opened = mov::open(demuxer_file->fd());
  if (!opened) return fail("Reading the audio track: " + opened.error());
  const mov::Movie& movie = *opened;
  if (track_index >= movie.tracks.size() || movie.tracks[track_index].handler != mov::fourcc("soun"))
    return fail("The audio track is missing.");
  const mov::Track& track = movie.tracks[track_index];
  if (track.media_timescale == 0) return fail("The audio track has no valid time scale.");
  auto plan = edit_plan(movie, track);
  if (!plan) return fail(plan.error());

  const off_t start = ::ftello(stream.get());
  if (start < 0) return fail(system_error());
  // position follows the stream's offset, so a seek is issued only when the next sample is not
  // stored right after the last one read.
  uint64_t position = uint64_t(start);

  std::optional<AudioDecoder> decoder;
  uint32_t description_id = 0;
  std::vector<uint8_t> packet;
  // Where the next packet of a decoder whose packets follow on starts (media frames).
  std::optional<int64_t> follow_on;
  TrackSamples samples = track_samples(track);
  // A sample taken while growing a PCM block that did not join it; handled next.
  std::optional<std::optional<Result<SampleLocation>>> held;
  for (;;) {
    auto next = held ? std::move(*held) : samples.next();
    held.reset();
    if (!next) return success();
    // Cancellation ends the scan with success, as do the end of the samples and reaching the
    // plan's stop.
    if (cancel.load()) return success();
    if (!*next) return fail("Reading the audio sample table: " + next->error());
    SampleLocation sample = **next;
    if (plan->stop && sample.dts >= *plan->stop) return success();
    // The decoder is made from the first sample's description and kept; a later sample with
    // another description fails the scan.
    if (!decoder) {
      if (sample.description_id == 0 || sample.description_id > track.descriptions.size())
        return fail("The audio sample description is missing.");
      const mov::SampleDescription& description = track.descriptions[sample.description_id - 1];
      if (use_general_library) {
        auto made = veldra::Decoder::make(description);
        if (!made) return fail(made.error());
        decoder = AudioDecoder::general(std::move(*made));
      } else {
        auto made = AudioDecoder::make(description);
        if (!made) return fail(made.error());
        decoder = std::move(*made);
      }
      description_id = sample.description_id;
    } else if (sample.description_id != description_id) {
      return fail("The built-in audio reader cannot scan a track that changes format.");
    }
    if (auto valid = validate_local_sample(movie, track_index, sample, file_length); !valid) return valid;

    if (const Pcm* pcm = decoder->pcm(); pcm && pcm->rate == track.media_timescale) {
      const size_t frame_size = size_t(pcm->format.bits / 8) * AudioLayout::channel_count(pcm->layout, pcm->channels);
      if (frame_size > 0 && sample.size > 0 && sample.size % frame_size == 0)
        grow_pcm_block(sample, frame_size, samples, movie, track_index, file_length, plan->stop, held);
    }

    if (sample.offset != position) {
      const __int128 delta = __int128(sample.offset) - __int128(position);
      if (::fseeko(stream.get(), off_t(delta), SEEK_CUR) != 0)
        return fail("Seeking to an audio packet: " + system_error());
    }
    packet.resize(sample.size);
    if (sample.size > 0 && std::fread(packet.data(), 1, packet.size(), stream.get()) != packet.size()) {
      // A short read reports the system error when the stream's error flag is set, and an
      // unexpected end of file otherwise.
      const std::string cause = std::ferror(stream.get()) ? system_error() : std::string("unexpected end of file");
      return fail("Reading an audio packet: " + cause);
    }
    position = sample.offset + sample.size;

    auto decoded = decoder->decode(sample, packet);
    if (!decoded) return fail(decoded.error());
    const size_t width = decoded->format.bits / 8;
    const size_t frame_size = width * AudioLayout::channel_count(decoded->layout, decoded->channels);
    if (frame_size == 0) return fail("The decoder returned an invalid audio packet.");
    const uint64_t frames = decoded->bytes.size() / frame_size;
    const Placement placed = place(frames, decoded->limit_to_duration, sample, decoded->rate, track.media_timescale,
                                   plan->window, decoded->follows_on ? follow_on : std::nullopt);
    // follow_on advances by the decoded frames even when none are kept, so skipped packets still
    // move the next packet's start.
    if (decoded->follows_on) follow_on = clamp_i64(__int128(placed.media_frame) + frames);
    if (placed.kept == 0) continue;
    const auto kept = decoded->bytes.subspan(placed.skip * frame_size, placed.kept * frame_size);
    // Only decoders that ask for the check are tested, and this loop only ever sets the flag.
    if (decoded->check_clipping && reaches_full_scale(kept)) detector.clipped = true;
    auto reached = detector.push(placed.position, decoded->rate, AudioLayout{decoded->layout, decoded->channels}, kept,
                                 width, scan::audio::SampleReader::pcm(decoded->format));
    if (!reached) return fail(reached.error());
    if (progress) progress(*reached);
  }
}

}  // namespace qc_engine::prores::audio
