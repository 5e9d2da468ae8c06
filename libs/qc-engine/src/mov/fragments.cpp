// Movie fragments: 'moof' / 'traf' / 'tfhd' / 'tfdt' / 'trun' resolved into sample records.
#include "mov/parse.hpp"

namespace qc_engine::mov::detail {
namespace {

// tfhd flags
constexpr uint32_t kBaseDataOffset = 0x1;
constexpr uint32_t kDescriptionIndex = 0x2;
constexpr uint32_t kDefaultDuration = 0x8;
constexpr uint32_t kDefaultSize = 0x10;
constexpr uint32_t kDefaultFlags = 0x20;
// trun flags
constexpr uint32_t kDataOffset = 0x1;
constexpr uint32_t kFirstSampleFlags = 0x4;
constexpr uint32_t kSampleDuration = 0x100;
constexpr uint32_t kSampleSize = 0x200;
constexpr uint32_t kSampleFlags = 0x400;
constexpr uint32_t kSampleCompositionOffset = 0x800;
// sample flags
constexpr uint32_t kNonSync = 0x10000;

// Per-'traf' state: the track named by 'tfhd', its defaults taken first from the track extends and
// then from 'tfhd', a pending 'tfdt' time, and the byte position where the next run continues.
struct Fragment {
  Track* track = nullptr;
  uint64_t base = 0;
  uint32_t description = 0;
  uint32_t duration = 0;
  uint32_t size = 0;
  uint32_t flags = 0;
  bool has_decode_time = false;
  uint64_t decode_time = 0;
  uint64_t data_end = 0;  // where the next run without a data offset starts
};

// Gives the decode time where new fragment samples start when no 'tfdt' sets one. That is the end
// of the last fragment sample, or else the sum of the sample table's durations, saturating at
// INT64_MAX. Counts beyond sample_count are cut: with 3 samples and one entry of count 5 and delta
// 100, the sum is 300.
int64_t track_end(const Track& track) {
  if (!track.fragment_samples.empty()) {
    const auto& s = track.fragment_samples.back();
    const uint64_t end = uint64_t(s.dts) + s.duration;
    return end > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(end);
  }
  uint64_t sum = 0;
  uint64_t passed = 0;
  for (const auto& e : track.table.time_to_sample) {
    const uint64_t n =
        std::min<uint64_t>(e.count, track.table.sample_count - std::min<uint64_t>(passed, track.table.sample_count));
    passed += n;
    sum += n * e.delta;
    if (sum > uint64_t(INT64_MAX)) return INT64_MAX;
  }
  return int64_t(sum);
}

void parse_trun(const Box& box, Fragment& f, uint64_t file_size) {
  Reader r(box.payload);
  const uint32_t vf = r.u32();
  // Only the low 24 bits are flags; the top byte is the version.
  const uint32_t flags = vf & 0xFFFFFF;
  const uint32_t count = r.u32();
  int32_t data_offset = 0;
  if (flags & kDataOffset) data_offset = r.i32();
  uint32_t first_flags = 0;
  if (flags & kFirstSampleFlags) first_flags = r.u32();
  require(r, box.type);
  size_t entry = 0;
  // Each optional per-sample field adds four bytes. With duration and size present, an entry is 8
  // bytes, and require_count checks `count` entries of 8 against what is left.
  for (uint32_t bit : {kSampleDuration, kSampleSize, kSampleFlags, kSampleCompositionOffset}) {
    if (flags & bit) entry += 4;
  }
  require_count(r, count, entry, box.type);
  Track& track = *f.track;
  // Samples without stored fields cost no bytes here, so the track's samples of this size
  // must fit the file instead.
  const uint64_t so_far = f.track->fragment_samples.size();
  // For example, with a default size of 1000 and a 10,000,000-byte file, the track may hold at
  // most 10,000 fragment samples. A size of 0 counts as 1, so zero-size samples are still bounded
  // by the file size.
  if (entry == 0 && (so_far + count) * std::max<uint32_t>(f.size, 1) > file_size) {
    abort_with(Cause::BadCount, box.type);
  }
  // Without a data offset, the run continues where the previous run of this fragment ended. With
  // one, the signed offset counts from the fragment's base and is clamped to 0..UINT64_MAX.
  uint64_t offset = f.data_end;
  if (flags & kDataOffset) {
    const __int128 at = __int128(f.base) + data_offset;
    offset = at < 0 ? 0 : at > __int128(UINT64_MAX) ? UINT64_MAX : uint64_t(at);
  }
  // A 'tfdt' time applies only to the first run after it. It is cleared, so later runs continue
  // from the end of the track's last sample.
  int64_t dts = f.has_decode_time ? int64_t(std::min<uint64_t>(f.decode_time, INT64_MAX)) : track_end(track);
  f.has_decode_time = false;
  // Fragment samples are numbered after the table's samples and after earlier fragment samples;
  // the index saturates at UINT32_MAX.
  const uint64_t already = uint64_t(track.table.sample_count) + track.fragment_samples.size();
  for (uint32_t i = 0; i < count; ++i) {
    prores::SampleLocation s;
    s.duration = (flags & kSampleDuration) ? r.u32() : f.duration;
    s.size = (flags & kSampleSize) ? r.u32() : f.size;
    uint32_t sample_flags = (flags & kSampleFlags) ? r.u32() : f.flags;
    // The first-sample flags replace the flags of sample 0 only, whether those came from the run
    // or from the defaults.
    if (i == 0 && (flags & kFirstSampleFlags)) sample_flags = first_flags;
    s.composition_offset = (flags & kSampleCompositionOffset) ? r.i32() : 0;
    s.offset = offset;
    s.dts = dts;
    const uint64_t index = already + i;
    s.index = index > UINT32_MAX ? UINT32_MAX : uint32_t(index);
    s.description_id = f.description;
    // A sample is sync unless its flags carry the non-sync bit.
    s.sync = (sample_flags & kNonSync) == 0;
    track.fragment_samples.push_back(s);
    // Offsets and decode times saturate instead of wrapping.
    offset = offset > UINT64_MAX - s.size ? UINT64_MAX : offset + s.size;
    dts = dts > INT64_MAX - int64_t(s.duration) ? INT64_MAX : dts + s.duration;
  }
  require(r, box.type);
  // Kept so that a following run without a data offset starts here.
  f.data_end = offset;
}

}  // namespace

// Resolves each 'traf' of one 'moof' into fragment samples appended to the matching track;
// children of other types are skipped.
void parse_moof(const Box& moof, Movie& movie, const std::vector<TrackExtends>& extends, int depth) {
  BoxWalker walker(moof.payload, moof.offset + moof.header_size);
  // Carries the data end of the last resolved track fragment into the next one's default base; it
  // starts at the 'moof' offset.
  uint64_t previous_end = moof.offset;
  while (const auto traf = walker.next()) {
    if (traf->type != fourcc("traf")) continue;
    if (depth + 1 > kMaxDepth) abort_with(Cause::TooDeep, traf->type);
    Fragment f;
    BoxWalker children(traf->payload, traf->offset + traf->header_size);
    while (const auto child = children.next()) {
      Reader r(child->payload);
      if (child->type == fourcc("tfhd")) {
        const uint32_t flags = r.u32() & 0xFFFFFF;
        const uint32_t id = r.u32();
        require(r, child->type);
        for (auto& t : movie.tracks) {
          if (t.track_id == id) {
            f.track = &t;
            break;
          }
        }
        // break leaves this 'traf' unwalked, so none of its 'tfdt' or 'trun' are read.
        if (!f.track) break;  // a fragment of a track the movie does not declare
        // There is no break here, so when several extends name the same track, the last one wins.
        for (const auto& e : extends) {
          if (e.track_id == id) {
            f.description = e.description_index;
            f.duration = e.duration;
            f.size = e.size;
            f.flags = e.flags;
          }
        }
        // Without an explicit base, the first track fragment starts at its 'moof', later
        // ones where the previous one's data ended ("default-base-is-moof" says the former).
        f.base = (flags & 0x20000) ? moof.offset : previous_end;
        // The optional fields follow in flag order; an explicit base overrides either default.
        if (flags & kBaseDataOffset) f.base = r.u64();
        if (flags & kDescriptionIndex) f.description = r.u32();
        if (flags & kDefaultDuration) f.duration = r.u32();
        if (flags & kDefaultSize) f.size = r.u32();
        if (flags & kDefaultFlags) f.flags = r.u32();
        require(r, child->type);
        // Runs without their own data offset begin at the base.
        f.data_end = f.base;
      } else if (child->type == fourcc("tfdt") && f.track) {
        // Version 1 stores a 64-bit time; any other version stores 32 bits.
        const uint8_t version = uint8_t(r.u32() >> 24);
        f.decode_time = version == 1 ? r.u64() : r.u32();
        f.has_decode_time = true;
        require(r, child->type);
      } else if (child->type == fourcc("trun") && f.track) {
        parse_trun(*child, f, movie.file_size);
      }
    }
    // A child with a bad size aborts the whole parse with the walker's error.
    if (children.error()) throw Abort{*children.error()};
    // Only a track fragment whose track was found moves the base for the next one.
    if (f.track) previous_end = f.data_end;
  }
  if (walker.error()) throw Abort{*walker.error()};
}

}  // namespace qc_engine::mov::detail
