// The top-level walk, 'moov', 'trak' and the sample tables.
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <new>

#include "mov/parse.hpp"

namespace qc_engine::mov {
namespace {

using detail::abort_with;
using detail::Box;
using detail::BoxWalker;
using detail::Reader;
using detail::require;
using detail::require_count;

// A movie box larger than this is refused rather than read into memory.
constexpr uint64_t kMaxMovieBox = 1ull << 30;
constexpr uint64_t kMaxFragmentBox = 256ull << 20;

void read_exact(int fd, uint64_t offset, uint8_t* out, size_t size, uint32_t box) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = pread(fd, out + done, size - done, off_t(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      abort_with(Cause::ReadFailed, box, errno);
    }
    if (n == 0) abort_with(Cause::Truncated, box);
    done += size_t(n);
  }
}

std::vector<uint8_t> read_payload(int fd, uint64_t offset, uint64_t size, uint64_t cap, uint32_t box) {
  if (size > cap) abort_with(Cause::TooLarge, box);
  std::vector<uint8_t> data(static_cast<size_t>(size));
  read_exact(fd, offset, data.data(), data.size(), box);
  return data;
}

void check_walk(const BoxWalker& walker) {
  if (walker.error()) throw detail::Abort{*walker.error()};
}

void enter(int depth, uint32_t box) {
  if (depth > detail::kMaxDepth) abort_with(Cause::TooDeep, box);
}

uint32_t full_box(Reader& r) { return r.u32(); }  // version << 24 | flags

void parse_mvhd(const Box& box, Movie& movie) {
  Reader r(box.payload);
  const uint8_t version = uint8_t(full_box(r) >> 24);
  uint64_t duration = 0;
  if (version == 1) {
    r.skip(16);
    movie.movie_timescale = r.u32();
    duration = r.u64();
  } else {
    r.skip(8);
    movie.movie_timescale = r.u32();
    duration = r.u32();
  }
  require(r, box.type);
  movie.has_movie_header = true;
  movie.movie_duration = duration;
}

void parse_tkhd(const Box& box, Track& track) {
  Reader r(box.payload);
  const uint32_t vf = full_box(r);
  track.tkhd_flags = vf & 0xFFFFFF;
  if (vf >> 24 == 1) {
    r.skip(16);
    track.track_id = r.u32();
    r.skip(4 + 8);
  } else {
    r.skip(8);
    track.track_id = r.u32();
    r.skip(4 + 4);
  }
  r.skip(8 + 2 + 2 + 2 + 2 + 36);
  track.tkhd_width = r.u32();
  track.tkhd_height = r.u32();
  require(r, box.type);
}

void parse_elst(const Box& box, Track& track) {
  Reader r(box.payload);
  const uint8_t version = uint8_t(full_box(r) >> 24);
  const uint32_t count = r.u32();
  require_count(r, count, version == 1 ? 20 : 12, box.type);
  track.edits.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    EditEntry e;
    if (version == 1) {
      e.segment_duration = r.u64();
      e.media_time = r.i64();
    } else {
      e.segment_duration = r.u32();
      e.media_time = r.i32();
    }
    e.media_rate = r.i32();
    track.edits.push_back(e);
  }
  require(r, box.type);
  // A list without entries edits nothing: the track plays as if it had no list.
  track.has_edit_list = count != 0;
}

void parse_mdhd(const Box& box, Track& track) {
  Reader r(box.payload);
  const uint8_t version = uint8_t(full_box(r) >> 24);
  if (version == 1) {
    r.skip(16);
    track.media_timescale = r.u32();
    track.media_duration = r.u64();
    if (track.media_duration == UINT64_MAX) track.media_duration = 0;
  } else {
    r.skip(8);
    track.media_timescale = r.u32();
    track.media_duration = r.u32();
    if (track.media_duration == UINT32_MAX) track.media_duration = 0;
  }
  require(r, box.type);
}

void parse_hdlr(const Box& box, Track& track) {
  Reader r(box.payload);
  r.skip(8);
  track.handler = r.u32();
  require(r, box.type);
}

void parse_dref(const Box& box, Track& track, int depth) {
  enter(depth, box.type);
  Reader r(box.payload);
  r.skip(4);
  const uint32_t count = r.u32();
  require_count(r, count, 12, box.type);
  BoxWalker walker(r.rest(), box.offset + box.header_size + 8);
  for (uint32_t i = 0; i < count; ++i) {
    const auto entry = walker.next();
    check_walk(walker);
    if (!entry) abort_with(Cause::BadCount, box.type);
    Reader e(entry->payload);
    const uint32_t flags = e.u32() & 0xFFFFFF;
    require(e, entry->type);
    track.data_references.push_back(DataReference{entry->type, (flags & 1u) != 0});
  }
}

void parse_stsd(const Box& box, Track& track, int depth) {
  enter(depth, box.type);
  Reader r(box.payload);
  r.skip(4);
  const uint32_t count = r.u32();
  require_count(r, count, 16, box.type);
  BoxWalker walker(r.rest(), box.offset + box.header_size + 8);
  track.descriptions.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const auto entry = walker.next();
    check_walk(walker);
    if (!entry) abort_with(Cause::BadCount, box.type);
    track.descriptions.push_back(detail::parse_sample_description(*entry, track.handler, depth + 1));
  }
}

void parse_stts(const Box& box, SampleTable& table) {
  Reader r(box.payload);
  r.skip(4);
  const uint32_t count = r.u32();
  require_count(r, count, 8, box.type);
  table.time_to_sample.resize(count);
  for (auto& e : table.time_to_sample) {
    e.count = r.u32();
    e.delta = r.u32();
  }
  require(r, box.type);
}

void parse_ctts(const Box& box, SampleTable& table) {
  Reader r(box.payload);
  r.skip(4);
  const uint32_t count = r.u32();
  require_count(r, count, 8, box.type);
  table.composition_offsets.resize(count);
  // Version 0 offsets are unsigned on paper; writers store negative ones there too.
  for (auto& e : table.composition_offsets) {
    e.count = r.u32();
    e.offset = r.i32();
  }
  require(r, box.type);
}

void parse_stss(const Box& box, SampleTable& table) {
  Reader r(box.payload);
  r.skip(4);
  const uint32_t count = r.u32();
  require_count(r, count, 4, box.type);
  std::vector<uint32_t> list(count);
  for (auto& n : list) n = r.u32();
  require(r, box.type);
  table.sync_samples = std::move(list);
}

void parse_stsz(const Box& box, SampleTable& table) {
  Reader r(box.payload);
  r.skip(4);
  table.constant_size = r.u32();
  table.sample_count = r.u32();
  if (table.constant_size == 0) {
    require_count(r, table.sample_count, 4, box.type);
    table.sizes.resize(table.sample_count);
    for (auto& s : table.sizes) s = r.u32();
  }
  require(r, box.type);
}

void parse_stz2(const Box& box, SampleTable& table) {
  Reader r(box.payload);
  r.skip(4 + 3);
  const uint8_t field = r.u8();
  table.sample_count = r.u32();
  table.constant_size = 0;
  if (field != 4 && field != 8 && field != 16) abort_with(Cause::Malformed, box.type);
  const uint64_t bytes = (uint64_t(table.sample_count) * field + 7) / 8;
  require_count(r, bytes, 1, box.type);
  table.sizes.resize(table.sample_count);
  uint8_t pair = 0;
  for (uint32_t i = 0; i < table.sample_count; ++i) {
    if (field == 4) {
      if (i % 2 == 0) pair = r.u8();
      table.sizes[i] = i % 2 == 0 ? pair >> 4 : pair & 0xF;
    } else {
      table.sizes[i] = field == 8 ? r.u8() : r.u16();
    }
  }
  require(r, box.type);
}

void parse_stsc(const Box& box, SampleTable& table) {
  Reader r(box.payload);
  r.skip(4);
  const uint32_t count = r.u32();
  require_count(r, count, 12, box.type);
  table.sample_to_chunk.resize(count);
  for (auto& e : table.sample_to_chunk) {
    e.first_chunk = r.u32();
    e.samples_per_chunk = r.u32();
    e.description_id = r.u32();
  }
  require(r, box.type);
}

void parse_chunk_offsets(const Box& box, SampleTable& table, bool wide) {
  Reader r(box.payload);
  r.skip(4);
  const uint32_t count = r.u32();
  require_count(r, count, wide ? 8 : 4, box.type);
  table.chunk_offsets.resize(count);
  for (auto& o : table.chunk_offsets) o = wide ? r.u64() : r.u32();
  require(r, box.type);
}

void parse_stbl(const Box& box, Track& track, int depth) {
  enter(depth, box.type);
  BoxWalker walker(box.payload, box.offset + box.header_size);
  while (const auto child = walker.next()) {
    switch (child->type) {
      case fourcc("stsd"):
        if (track.descriptions.empty()) parse_stsd(*child, track, depth + 1);
        break;
      case fourcc("stts"): parse_stts(*child, track.table); break;
      case fourcc("ctts"): parse_ctts(*child, track.table); break;
      case fourcc("stss"): parse_stss(*child, track.table); break;
      case fourcc("stsz"): parse_stsz(*child, track.table); break;
      case fourcc("stz2"): parse_stz2(*child, track.table); break;
      case fourcc("stsc"): parse_stsc(*child, track.table); break;
      case fourcc("stco"): parse_chunk_offsets(*child, track.table, false); break;
      case fourcc("co64"): parse_chunk_offsets(*child, track.table, true); break;
      default: break;
    }
  }
  check_walk(walker);
}

void parse_container(const Box& box, Track& track, int depth);

void parse_tref(const Box& box, Track& track, int depth) {
  enter(depth, box.type);
  BoxWalker walker(box.payload, box.offset + box.header_size);
  while (const auto child = walker.next()) {
    if (child->type != fourcc("tmcd")) continue;
    Reader r(child->payload);
    while (r.remaining() >= 4) track.timecode_track_ids.push_back(r.u32());
  }
  check_walk(walker);
}

// 'trak' and the boxes between it and the tables: 'mdia', 'minf', 'dinf', 'edts'.
void parse_container(const Box& box, Track& track, int depth) {
  enter(depth, box.type);
  if (box.type == fourcc("mdia")) {
    // The sample descriptions are read by handler type, so take it first wherever it stands.
    BoxWalker first(box.payload, box.offset + box.header_size);
    while (const auto child = first.next()) {
      if (child->type == fourcc("hdlr")) {
        parse_hdlr(*child, track);
        break;
      }
    }
  }
  BoxWalker walker(box.payload, box.offset + box.header_size);
  while (const auto child = walker.next()) {
    switch (child->type) {
      case fourcc("tkhd"): parse_tkhd(*child, track); break;
      case fourcc("edts"):
      case fourcc("mdia"):
      case fourcc("minf"):
      case fourcc("dinf"): parse_container(*child, track, depth + 1); break;
      case fourcc("elst"):
        if (!track.has_edit_list) parse_elst(*child, track);
        break;
      case fourcc("mdhd"): parse_mdhd(*child, track); break;
      case fourcc("dref"):
        if (track.data_references.empty()) parse_dref(*child, track, depth + 1);
        break;
      case fourcc("stbl"): parse_stbl(*child, track, depth + 1); break;
      case fourcc("tref"): parse_tref(*child, track, depth + 1); break;
      default: break;
    }
  }
  check_walk(walker);
}

void parse_mvex(const Box& box, Movie& movie, std::vector<detail::TrackExtends>& extends, int depth) {
  enter(depth, box.type);
  BoxWalker walker(box.payload, box.offset + box.header_size);
  while (const auto child = walker.next()) {
    Reader r(child->payload);
    if (child->type == fourcc("mehd")) {
      const uint8_t version = uint8_t(full_box(r) >> 24);
      const uint64_t d = version == 1 ? r.u64() : r.u32();
      require(r, child->type);
      movie.fragment_duration = d;
    } else if (child->type == fourcc("trex")) {
      full_box(r);
      detail::TrackExtends t;
      t.track_id = r.u32();
      t.description_index = r.u32();
      t.duration = r.u32();
      t.size = r.u32();
      t.flags = r.u32();
      require(r, child->type);
      extends.push_back(t);
    }
  }
  check_walk(walker);
}

// QuickTime sound descriptions often store a constant size of one byte or one channel;
// the frame size the description declares is what the data really holds.
void normalise_pcm_sizes(Track& track) {
  auto& table = track.table;
  if (table.constant_size == 0 || track.descriptions.empty()) return;
  const uint32_t frame = track.descriptions.front().pcm_frame_bytes();
  if (frame != 0) table.constant_size = frame;
}

void parse_moov(const Box& box, Movie& movie, std::vector<detail::TrackExtends>& extends, bool compressed);

// Deflate gives at most about 1032 bytes per input byte; a claim beyond that is a lie.
constexpr uint64_t kMaxInflateRatio = 1032;
// How much inflate writes at a time while it only counts.
constexpr size_t kInflateStep = 64 * 1024;

// Inflates the zlib stream into `out` (exactly its size) or, when `out` is empty, into a
// scratch block that only counts. Gives the bytes the stream holds, stopping once it goes past
// `limit`; none when the stream is damaged or cut short.
std::optional<size_t> inflate_into(std::span<const uint8_t> stream, std::span<uint8_t> out, size_t limit) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return std::nullopt;
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = uInt(std::min<size_t>(stream.size(), UINT32_MAX));
  std::vector<uint8_t> scratch(out.empty() ? kInflateStep : 0);
  size_t produced = 0;
  int status = Z_OK;
  while (status == Z_OK && produced <= limit) {
    const std::span<uint8_t> into = out.empty() ? std::span<uint8_t>(scratch) : out.subspan(produced);
    z.next_out = into.data();
    z.avail_out = uInt(into.size());
    status = inflate(&z, Z_NO_FLUSH);
    produced += into.size() - z.avail_out;
    if (!out.empty() && z.avail_out == 0 && status == Z_OK) status = inflate(&z, Z_FINISH);
  }
  inflateEnd(&z);
  if (status != Z_STREAM_END) return std::nullopt;
  return produced;
}

// A compressed movie header: 'dcom' names the method, 'cmvd' holds the inflated size and
// the zlib stream of a whole 'moov' box. The stream is inflated twice: once only to count its
// bytes, then into memory of exactly that size; so a header takes what it really holds, never
// what it claims, and a stream that goes past its claim is refused before anything is kept.
std::vector<uint8_t> inflate_movie(const Box& cmov) {
  std::optional<uint32_t> method;
  std::optional<Box> data;
  BoxWalker walker(cmov.payload, cmov.offset + cmov.header_size);
  while (const auto child = walker.next()) {
    if (child->type == fourcc("dcom") && !method) {
      Reader r(child->payload);
      method = r.u32();
      require(r, child->type);
    } else if (child->type == fourcc("cmvd") && !data) {
      data = *child;
    }
  }
  check_walk(walker);
  if (!method || !data) abort_with(Cause::Malformed, cmov.type);
  if (*method != fourcc("zlib")) abort_with(Cause::UnsupportedCompression, *method);
  Reader r(data->payload);
  const uint32_t size = r.u32();
  require(r, data->type);
  const auto stream = r.rest();
  if (size > kMaxInflatedMovieHeader) abort_with(Cause::CompressedHeaderTooLarge, data->type);
  if (size > (stream.size() + 1) * kMaxInflateRatio) abort_with(Cause::TooLarge, data->type);
  // The stream must end inside the size it declared.
  const auto counted = inflate_into(stream, {}, size);
  if (!counted || *counted > size) abort_with(Cause::Malformed, data->type);
  std::vector<uint8_t> out(*counted);
  if (!out.empty() && inflate_into(stream, out, size) != counted) abort_with(Cause::Malformed, data->type);
  return out;
}

void parse_compressed_moov(const Box& cmov, Movie& movie, std::vector<detail::TrackExtends>& extends) {
  const std::vector<uint8_t> inflated = inflate_movie(cmov);
  BoxWalker walker(inflated, 0);
  const auto inner = walker.next();
  check_walk(walker);
  if (!inner || inner->type != fourcc("moov")) abort_with(Cause::Malformed, fourcc("cmvd"));
  parse_moov(*inner, movie, extends, true);
}

void parse_moov(const Box& box, Movie& movie, std::vector<detail::TrackExtends>& extends, bool compressed) {
  BoxWalker walker(box.payload, box.offset + box.header_size);
  while (const auto child = walker.next()) {
    switch (child->type) {
      case fourcc("cmov"):
        // A header compressed twice is no movie a writer makes.
        if (compressed) abort_with(Cause::Malformed, child->type);
        parse_compressed_moov(*child, movie, extends);
        break;
      case fourcc("mvhd"):
        if (!movie.has_movie_header) parse_mvhd(*child, movie);
        break;
      case fourcc("trak"): {
        Track track;
        parse_container(*child, track, 2);
        normalise_pcm_sizes(track);
        movie.tracks.push_back(std::move(track));
        break;
      }
      case fourcc("mvex"):
        movie.fragmented = true;
        parse_mvex(*child, movie, extends, 2);
        break;
      default: break;
    }
  }
  check_walk(walker);
}

void parse_ftyp(const Box& box, Movie& movie) {
  Reader r(box.payload);
  const uint32_t major = r.u32();
  if (!r.ok()) return;  // an empty 'ftyp' names no brand
  movie.major_brand = major;
  r.skip(4);
  while (r.remaining() >= 4) movie.compatible_brands.push_back(r.u32());
}

using u128 = unsigned __int128;

uint64_t saturate(u128 v) { return v > UINT64_MAX ? UINT64_MAX : uint64_t(v); }

// The summed durations of the samples in 'moov' (entries past the sample count do not count).
u128 table_end(const SampleTable& table) {
  u128 end = 0;
  uint64_t passed = 0;
  for (const auto& e : table.time_to_sample) {
    const uint64_t n = std::min<uint64_t>(e.count, table.sample_count - std::min<uint64_t>(passed, table.sample_count));
    passed += n;
    end += u128(n) * e.delta;
  }
  return end;
}

// Where a track's last sample ends (media units), whether it lies in 'moov' or a fragment.
uint64_t samples_end(const Track& track) {
  u128 end = table_end(track.table);
  for (const auto& s : track.fragment_samples) end = std::max(end, u128(uint64_t(s.dts)) + s.duration);
  return saturate(end);
}

// Where a track's samples stop being shown on the media timeline, composition offsets
// included; for the samples in 'moov' the largest offset bounds it.
uint64_t presentation_end(const Track& track) {
  u128 end = 0;
  if (track.table.sample_count != 0) {
    int32_t shift = 0;
    for (const auto& e : track.table.composition_offsets) {
      if (e.count != 0) shift = std::max(shift, e.offset);
    }
    end = table_end(track.table) + uint32_t(shift);
  }
  for (const auto& s : track.fragment_samples) {
    const __int128 shown = __int128(s.dts) + s.composition_offset + s.duration;
    if (shown > 0) end = std::max(end, u128(shown));
  }
  return saturate(end);
}

uint64_t to_scale(uint64_t value, uint32_t from, uint32_t to) { return saturate(u128(value) * to / from); }

// Where a track's samples end on the movie timeline (movie scale): an edit list first leaves
// its empty time, then shows the media from its first edit's media time on. The end is where
// the last frame is shown, not decoded: packagers start the edit at the first composition
// offset, so the decode end would lose that offset.
uint64_t movie_end(const Track& track, uint32_t movie_scale) {
  const uint64_t end = presentation_end(track);
  if (!track.has_edit_list) return to_scale(end, track.media_timescale, movie_scale);
  u128 empty = 0;
  uint64_t media_start = 0;
  uint64_t length = 0;  // movie scale; 0: the edit runs to the end of the media
  for (const auto& e : track.edits) {
    if (e.media_time >= 0) {
      media_start = uint64_t(e.media_time);
      length = e.segment_duration;
      break;
    }
    empty += e.segment_duration;
  }
  uint64_t shown = to_scale(end > media_start ? end - media_start : 0, track.media_timescale, movie_scale);
  // An edit of a stated length shows no more of the media than that.
  if (length != 0) shown = std::min(shown, length);
  return saturate(empty + shown);
}

// 'mdhd' and 'mvhd' of a fragmented movie count only the samples in 'moov', and 'mehd' is
// what the writer expected to write: the samples that are really there decide.
void settle_fragmented_durations(Movie& movie) {
  bool fragment_samples = false;
  for (auto& track : movie.tracks) {
    if (track.fragment_samples.empty()) continue;
    fragment_samples = true;
    track.media_duration = samples_end(track);
  }
  if (!movie.fragmented || !movie.has_movie_header) return;
  if (fragment_samples && movie.movie_timescale != 0) {
    uint64_t end = 0;
    for (const auto& track : movie.tracks) {
      if (track.media_timescale == 0) continue;
      end = std::max(end, movie_end(track, movie.movie_timescale));
    }
    if (end != 0) {
      movie.movie_duration = end;
      return;
    }
  }
  // No sample to measure: a header that says 0 takes 'mehd'.
  if (movie.movie_duration.value_or(0) == 0 && movie.fragment_duration.value_or(0) != 0) {
    movie.movie_duration = movie.fragment_duration;
  }
}

// In a fragmented movie a last edit of duration 0 runs to the end of the media, fragments
// included; packagers write it in initialisation segments that cannot know the length.
void open_edits_to_media_end(Movie& movie) {
  if (!movie.fragmented || movie.movie_timescale == 0) return;
  for (auto& track : movie.tracks) {
    if (track.edits.empty() || track.media_timescale == 0) continue;
    EditEntry& last = track.edits.back();
    if (last.segment_duration != 0 || last.media_time < 0 || last.media_rate <= 0) continue;
    const uint64_t end = presentation_end(track);
    if (end <= uint64_t(last.media_time)) continue;
    // Rounded up, so that the last sample stays inside the edit.
    const u128 num = u128(end - uint64_t(last.media_time)) * movie.movie_timescale * 65536u;
    const u128 den = u128(track.media_timescale) * uint32_t(last.media_rate);
    last.segment_duration = saturate((num + den - 1) / den);
  }
}

struct TopBox {
  uint32_t type = 0;
  uint64_t offset = 0;
  uint64_t size = 0;
  size_t header = 0;
};

Movie parse_file(int fd, uint64_t file_size) {
  Movie movie;
  movie.file_size = file_size;
  std::optional<TopBox> moov;
  std::vector<TopBox> moofs;
  uint64_t offset = 0;
  bool first = true;
  while (file_size - offset >= 8) {
    uint8_t head[16];
    const size_t want = size_t(std::min<uint64_t>(16, file_size - offset));
    read_exact(fd, offset, head, want, 0);
    Reader r(std::span<const uint8_t>(head, want));
    const uint64_t size32 = r.u32();
    const uint32_t type = r.u32();
    TopBox top{type, offset, size32, 8};
    if (size32 == 1) {
      top.size = r.u64();
      top.header = 16;
      if (!r.ok()) top.size = 0, top.header = 17;  // cannot even hold its own header
    } else if (size32 == 0) {
      top.size = file_size - offset;
    }
    const bool broken = top.size < top.header;
    const bool past_end = !broken && top.size > file_size - offset;
    if (broken || past_end) {
      // A damaged tail after a complete movie box is left alone, as players do.
      if (moov) break;
      if (first && broken) abort_with(Cause::NotAMovie, 0);
      if (broken) abort_with(Cause::BadBoxSize, type);
      if (type == fourcc("moov")) abort_with(Cause::Truncated, type);
      break;
    }
    first = false;
    if (type == fourcc("ftyp") && !movie.major_brand) {
      // The brands are at the start; a long list says nothing more.
      const auto data =
          read_payload(fd, offset + top.header, std::min<uint64_t>(top.size - top.header, 4096), 4096, type);
      parse_ftyp(Box{type, data, offset, top.header}, movie);
    } else if (type == fourcc("moov") && !moov) {
      moov = top;
    } else if (type == fourcc("moof")) {
      moofs.push_back(top);
    }
    offset += top.size;
  }
  if (!moov) abort_with(Cause::NoMovie, fourcc("moov"));

  std::vector<detail::TrackExtends> extends;
  {
    const auto data =
        read_payload(fd, moov->offset + moov->header, moov->size - moov->header, kMaxMovieBox, fourcc("moov"));
    parse_moov(Box{fourcc("moov"), data, moov->offset, moov->header}, movie, extends, false);
  }
  for (const auto& m : moofs) {
    const auto data = read_payload(fd, m.offset + m.header, m.size - m.header, kMaxFragmentBox, fourcc("moof"));
    detail::parse_moof(Box{fourcc("moof"), data, m.offset, m.header}, movie, extends, 1);
  }
  if (!moofs.empty()) movie.fragmented = true;

  // Timecode references by track ID become track indices.
  for (auto& track : movie.tracks) {
    for (uint32_t id : track.timecode_track_ids) {
      for (size_t i = 0; i < movie.tracks.size(); ++i) {
        if (id != 0 && movie.tracks[i].track_id == id) {
          track.timecode_track = i;
          break;
        }
      }
      if (track.timecode_track) break;
    }
  }

  settle_fragmented_durations(movie);
  open_edits_to_media_end(movie);
  for (auto& track : movie.tracks) {
    track.stream = detail::stream_parameters(track);
    if (track.stream.codec != "mp3") continue;
    uint8_t head[4] = {};
    const auto at = detail::first_sample_offset(track);
    if (at && *at <= file_size - 4 && pread(fd, head, 4, off_t(*at)) == 4)
      detail::apply_mp3_frame_header(track.stream, head);
  }
  return movie;
}

}  // namespace

Result<Movie> open(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return fail(describe(Error{Cause::ReadFailed, 0, errno}));
  try {
    return parse_file(fd, uint64_t(st.st_size));
  } catch (const detail::Abort& abort) {
    return fail(describe(abort.error));
  } catch (const std::bad_alloc&) {
    return fail(describe(Error{Cause::TooLarge, 0, 0}));
  } catch (const std::length_error&) {
    return fail(describe(Error{Cause::TooLarge, 0, 0}));
  }
}

}  // namespace qc_engine::mov
