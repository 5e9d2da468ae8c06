// Reading a movie once and describing it: file, duration, brand, video track, audio tracks.
#include "qc_engine/prores/inspection.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>

#include "mov/codec_codes.hpp"
#include "mov/movie.hpp"
#include "mov/movie_file.hpp"
#include "prores/stills.hpp"
#include "prores/track_picture.hpp"
#include "qc_engine/prores/audio_inspection.hpp"
#include "qc_engine/text.hpp"

namespace qc_engine::prores {
namespace {

using mov::fourcc;

// Unicode white space that can end a four-byte text, longest encodings first.
bool strip_trailing_space(std::string& s) {
  // Longer encodings are matched first so that a multi-byte sequence is removed whole. Each call
  // removes one suffix, and the caller repeats until none matches.
  static constexpr std::string_view kSpaces[] = {
      "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
      "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
      "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",
      "\xE2\x81\x9F", "\xE3\x80\x80", "\xC2\x85",     "\xC2\xA0",     " ",
      "\t",           "\n",           "\v",           "\f",           "\r"};
  for (std::string_view space : kSpaces) {
    if (s.size() >= space.size() && std::string_view(s).substr(s.size() - space.size()) == space) {
      s.resize(s.size() - space.size());
      return true;
    }
  }
  return false;
}

std::string file_name_of(const std::string& path) {
  std::string_view p = path;
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  const size_t slash = p.rfind('/');
  std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
  // For an empty, "." or ".." name, or the root, the whole path is shown instead.
  if (name.empty() || name == ".." || name == "." || name == "/") name = path;
  return lossy_utf8(name);
}

std::optional<double> movie_seconds(const mov::Movie& movie) {
  if (!movie.has_movie_header || !movie.movie_duration || *movie.movie_duration == 0 || movie.movie_timescale == 0) {
    return std::nullopt;
  }
  // The 128-bit product cannot overflow; the result is in microseconds. A duration of 2400 at
  // timescale 600 gives 4,000,000, which is 4.0 seconds.
  const unsigned __int128 m = (unsigned __int128)*movie.movie_duration * 1000000u / movie.movie_timescale;
  if (m >= (unsigned __int128)1 << 63) return std::nullopt;
  return double(uint64_t(m)) / 1000000.0;
}

VideoTrack describe_video(const mov::Movie& movie, int fd, size_t index) {
  const mov::Track& track = movie.tracks[index];
  const mov::StreamParameters& stream = track.stream;
  VideoTrack v;
  if (!track.descriptions.empty()) {
    const uint32_t code = track.descriptions.front().fourcc;
    const mov::CodecCode* codec = mov::find_codec(code);
    // Only a code in the ProRes family marks the track as `corvex`, which gates reading stills.
    v.corvex = codec && codec->family == mov::CodecFamily::ProRes;
    v.built_in_scan = codec && codec->built_in_scan;
    v.fourcc = prores::fourcc(code);
    if (codec && !codec->profile.empty()) v.profile = std::string(codec->profile);
  }
  v.width = stream.width;
  v.height = stream.height;
  const uint64_t frames = uint64_t(track.table.sample_count) + track.fragment_samples.size();
  // Sample-table samples and fragment samples are added in 64 bits, then clamped to 32.
  v.frame_count = frames > UINT32_MAX ? UINT32_MAX : uint32_t(frames);
  if (v.frame_count != 0 && stream.duration && *stream.duration > 0) {
    const double ratio = double(stream.time_base_num) / double(stream.time_base_den);
    // The duration is in time-base units. 240 frames with a time base of 1/24000 and a duration of
    // 240240 (10.01 s) give about 23.976 fps.
    v.average_fps = double(v.frame_count) / (ratio * double(*stream.duration));
  }
  v.has_timecode = track.timecode_track.has_value();
  v.picture = picture_metadata::read_track(movie, fd, index);
  v.track_index = index;
  v.media_timescale = track.media_timescale;
  return v;
}

// The first enabled video track that is also in the movie; writers that leave the "in movie"
// flag clear still mean their one enabled track to be seen, so that one is the fallback.
std::optional<size_t> chosen_video_track(const mov::Movie& movie) {
  std::optional<size_t> enabled;
  for (size_t i = 0; i < movie.tracks.size(); ++i) {
    const mov::Track& track = movie.tracks[i];
    // Bit 0 of the tkhd flags marks a track as enabled; disabled video tracks are never chosen.
    if (track.handler != fourcc("vide") || (track.tkhd_flags & 1u) == 0) continue;
    if (track.enabled_in_movie()) return i;
    if (!enabled) enabled = i;
  }
  return enabled;
}

}  // namespace

std::string fourcc(uint32_t code) {
  // Most significant byte first, so the code reads in its written order.
  const char bytes[4] = {char(code >> 24), char(code >> 16), char(code >> 8), char(code)};
  std::string text = lossy_utf8(std::string_view(bytes, 4));
  while (strip_trailing_space(text)) {
  }
  return text;
}

Result<Inspection> read_inspection(const std::string& path, bool stills) {
  const auto start = std::chrono::steady_clock::now();
  const auto file = mov::MovieFile::open(path);
  if (!file) return fail("Opening the file: " + file.error());
  const int fd = file->fd();
  // Every read below is a pread at an absolute offset, so the demuxer and the sample reads
  // share this one descriptor without sharing a file position.
  auto opened = mov::open(fd);
  if (!opened) return fail("Reading the QuickTime or MP4 container: " + opened.error());
  const mov::Movie& movie = *opened;

  Inspection inspection;
  inspection.file_bytes = file->size();
  inspection.duration_seconds = movie_seconds(movie);
  if (movie.major_brand) inspection.brand = prores::fourcc(*movie.major_brand);

  size_t video_tracks = 0;
  // Disabled and unchosen video tracks count too; two or more set `requires_playback_copy`.
  for (const mov::Track& track : movie.tracks) video_tracks += track.handler == fourcc("vide") ? 1 : 0;
  if (const auto i = chosen_video_track(movie)) {
    inspection.video = describe_video(movie, fd, *i);
    if (stills && inspection.video->corvex) inspection.video->samples = read_stills(movie, fd, *i);
  }
  inspection.requires_playback_copy = video_tracks >= 2;
  // Only `inspect` gives audio inspection the descriptor; `open` passes none.
  inspection.audio = audio::inspect_audio(movie, stills ? std::optional<int>(fd) : std::nullopt);

  inspection.file_name = file_name_of(path);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // The time covers opening the file, demuxing, any stills and the audio inspection.
  inspection.elapsed_ms = uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  return inspection;
}

// `open` describes the movie without decoding stills; `inspect` also reads the stills.
Result<Inspection> open(const std::string& path) { return read_inspection(path, false); }
Result<Inspection> inspect(const std::string& path) { return read_inspection(path, true); }

}  // namespace qc_engine::prores
