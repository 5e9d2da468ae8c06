// Sample lookup, the decode-order walk and the guarded read of one sample's bytes.
#include "qc_engine/prores/samples.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "mov/movie.hpp"

namespace qc_engine::prores {
namespace {

const char* kInvalidTable = "The track has an invalid sample table.";

// Clamps at UINT64_MAX instead of wrapping around.
uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// The product is computed in 128 bits, so overflow is detected rather than truncated.
uint64_t saturating_mul(uint64_t a, uint64_t b) {
  const unsigned __int128 p = (unsigned __int128)a * b;
  return p > UINT64_MAX ? UINT64_MAX : uint64_t(p);
}

std::string sample_text(uint32_t index) {
  return "Sample " + std::to_string(uint64_t(index) + 1) +
         " points outside the movie or exceeds the packet size limit.";
}

// The sample-table candidate for `target`, or nothing when no time-to-sample entry gives one.
std::optional<Result<SampleLocation>> table_candidate(const mov::SampleTable& t, uint64_t target) {
  // Walks the time-to-sample runs, where each run is count samples of delta ticks. k is the
  // position within the run of the last sample starting at or before target. It is capped to the
  // run's final sample, and the walk stops only once k falls inside the run. With a single run
  // {10, 100}, a target of 250 gives sample 2 at dts 200. A target of 5000 gives sample 9 at dts
  // 900, since there is no later run.
  const uint64_t n_total = t.sample_count;
  if (n_total == 0) return std::nullopt;
  uint64_t total = 0;
  uint64_t sum = 0;
  std::optional<uint64_t> number;
  uint64_t dts = 0;
  uint32_t duration = 0;
  for (const auto& e : t.time_to_sample) {
    const uint64_t n = std::min<uint64_t>(e.count, n_total - total);
    if (n == 0) continue;
    // A delta of 0, or a target before the run starts, selects the run's first sample.
    const uint64_t k = e.delta == 0 ? 0 : (target > sum ? target - sum : 0) / e.delta;
    const uint64_t step = std::min(k, n - 1);
    number = total + step;
    dts = saturating_add(sum, saturating_mul(e.delta, step));
    duration = e.delta;
    total += n;
    // A hostile table could wrap the running sum; it saturates instead.
    sum = saturating_add(sum, saturating_mul(n, e.delta));
    if (k < n) break;
  }
  // number stays empty when every run has a count of zero or the table has no runs.
  if (!number || *number >= n_total) return Result<SampleLocation>(fail(kInvalidTable));
  const uint32_t sample = uint32_t(*number);
  const auto place = t.chunk_of(sample);
  if (!place) return Result<SampleLocation>(fail(kInvalidTable));
  SampleLocation loc;
  // Chunks are numbered from 1. The sample's byte offset is computed in 128 bits, so an offset
  // past 64 bits is reported instead of wrapping.
  if (t.constant_size != 0) {
    if (place->chunk == 0 || place->chunk - 1 >= t.chunk_offsets.size())
      return Result<SampleLocation>(fail(kInvalidTable));
    const unsigned __int128 offset =
        (unsigned __int128)t.chunk_offsets[place->chunk - 1] + (unsigned __int128)place->position * t.constant_size;
    if (offset > UINT64_MAX) return Result<SampleLocation>(fail(kInvalidTable));
    loc.offset = uint64_t(offset);
    loc.size = t.constant_size;
  } else {
    if (sample >= t.sizes.size()) return Result<SampleLocation>(fail(kInvalidTable));
    loc.size = t.sizes[sample];
    const auto offset = t.sample_offset(sample);
    if (!offset) return Result<SampleLocation>(fail(kInvalidTable));
    loc.offset = *offset;
  }
  const auto description = t.description_of_chunk(place->chunk);
  if (!description) return Result<SampleLocation>(fail(kInvalidTable));
  loc.description_id = *description;
  loc.index = sample;
  // The dts saturates, so it is capped to fit a signed value.
  loc.dts = int64_t(std::min<uint64_t>(dts, INT64_MAX));
  loc.duration = duration;
  loc.composition_offset = t.composition_offset_of(sample);
  loc.sync = t.is_sync(sample);
  return Result<SampleLocation>(loc);
}

}  // namespace

// Returns the table sample directly when target falls inside its duration. Otherwise, the latest
// fragment sample at or before target wins if it starts after the table sample; failing that, the
// table sample is used. If neither exists, the earliest fragment sample covers a target before all
// samples. An invalid table fails the call even when the track has fragment samples.
Result<SampleLocation> sample_at(const mov::Track& track, uint64_t target) {
  auto candidate = table_candidate(track.table, target);
  if (candidate && !candidate->ok()) return *candidate;
  const SampleLocation* table = candidate ? &candidate->value() : nullptr;
  if (table && target < saturating_add(uint64_t(table->dts), table->duration)) return *table;

  const SampleLocation* latest = nullptr;  // greatest dts not after the target, last among equals
  const SampleLocation* earliest = nullptr;
  for (const auto& s : track.fragment_samples) {
    // Using >= lets a later sample with the same dts replace an earlier one.
    if (uint64_t(s.dts) <= target && (!latest || s.dts >= latest->dts)) latest = &s;
    if (!earliest || s.dts < earliest->dts) earliest = &s;
  }
  if (latest) {
    if (!table || table->dts < latest->dts) return *latest;
    return *table;
  }
  if (table) return *table;
  if (earliest) return *earliest;
  return fail("The track contains no samples.");
}

// --- Decode-order walk -------------------------------------------------------------------

struct TrackSamples::State {
  // Each cursor below moves only forward as the sample index rises, so walking the whole table
  // costs time linear in the length of its entries.
  const mov::Track* track = nullptr;
  uint32_t next = 0;  // next sample-table sample
  size_t fragment = 0;
  // Once set, next() returns nothing from then on, so a walk reports at most one error.
  bool failed = false;
  // time-to-sample
  size_t stts = 0;
  uint64_t stts_left = 0;
  uint32_t delta = 0;
  uint64_t dts = 0;
  // composition offsets
  size_t ctts = 0;
  uint64_t ctts_left = 0;
  int32_t cto = 0;
  // chunks
  size_t stsc = 0;
  // Because chunk starts at 0, the first advance_chunk moves to chunk 1.
  uint64_t chunk = 0;  // 1-based; 0 before the first
  uint64_t in_chunk = 0;
  uint64_t per_chunk = 0;
  uint32_t description = 0;
  uint64_t offset = 0;
  // sync list
  size_t sync = 0;

  // Marks the walk as finished before handing back the error.
  std::optional<Result<SampleLocation>> stop(std::string text) {
    failed = true;
    return Result<SampleLocation>(fail(std::move(text)));
  }

  // Moves to the chunk that holds the next sample; false when the table cannot say.
  bool advance_chunk() {
    const auto& t = track->table;
    const auto& entries = t.sample_to_chunk;
    if (entries.empty()) return false;
    ++chunk;
    for (;;) {
      while (stsc + 1 < entries.size() && entries[stsc + 1].first_chunk <= chunk) ++stsc;
      const auto& e = entries[stsc];
      // A first_chunk of 0 cannot be placed in 1-based numbering.
      if (e.first_chunk == 0) return false;
      // If the first entry starts after the current chunk, the walk jumps ahead to the chunk where
      // it starts.
      if (e.first_chunk > chunk) {
        chunk = e.first_chunk;
        continue;
      }
      if (e.samples_per_chunk == 0) {
        // Chunks without samples: jump to the next entry rather than walk them one by one.
        if (stsc + 1 >= entries.size() || entries[stsc + 1].first_chunk <= chunk) return false;
        chunk = entries[stsc + 1].first_chunk;
        continue;
      }
      // A chunk beyond the offset table cannot be located, so the walk fails.
      if (chunk - 1 >= t.chunk_offsets.size()) return false;
      per_chunk = e.samples_per_chunk;
      description = e.description_id;
      offset = t.chunk_offsets[chunk - 1];
      in_chunk = 0;
      return true;
    }
  }

  std::optional<Result<SampleLocation>> next_table_sample() {
    const auto& t = track->table;
    const uint32_t i = next;
    // Skips time-to-sample runs with a count of zero.
    while (stts_left == 0) {
      if (stts >= t.time_to_sample.size())
        return stop("the time-to-sample table ends before sample " + std::to_string(uint64_t(i) + 1) + ".");
      stts_left = t.time_to_sample[stts].count;
      delta = t.time_to_sample[stts].delta;
      ++stts;
    }
    // A new chunk is needed before the first sample and whenever the current chunk's samples are
    // used up.
    if (chunk == 0 || in_chunk >= per_chunk) {
      if (!advance_chunk())
        return stop("the chunk tables do not place sample " + std::to_string(uint64_t(i) + 1) + ".");
    }
    SampleLocation s;
    s.index = i;
    if (t.constant_size != 0) {
      s.size = t.constant_size;
    } else {
      if (i >= t.sizes.size())
        return stop("the sample-size table ends before sample " + std::to_string(uint64_t(i) + 1) + ".");
      s.size = t.sizes[i];
    }
    s.offset = offset;
    s.dts = int64_t(std::min<uint64_t>(dts, INT64_MAX));
    s.duration = delta;
    s.description_id = description;
    // Once the composition-offset runs are exhausted, samples keep SampleLocation's default
    // composition offset.
    while (ctts_left == 0 && ctts < t.composition_offsets.size()) {
      ctts_left = t.composition_offsets[ctts].count;
      cto = t.composition_offsets[ctts].offset;
      ++ctts;
    }
    if (ctts_left > 0) {
      s.composition_offset = cto;
      --ctts_left;
    }
    if (t.sync_samples) {
      const auto& list = *t.sync_samples;
      while (sync < list.size() && list[sync] < uint64_t(i) + 1) ++sync;
      s.sync = sync < list.size() && list[sync] == uint64_t(i) + 1;
    } else {
      s.sync = true;
    }
    // The samples in a chunk are contiguous, so the next sample starts where this one ends.
    offset = saturating_add(offset, s.size);
    ++in_chunk;
    --stts_left;
    dts = saturating_add(dts, delta);
    ++next;
    return Result<SampleLocation>(s);
  }
};

// State lives on the heap so that moves only transfer the pointer. The track is held by address
// and must outlive this object.
TrackSamples::TrackSamples(const mov::Track& track) : state_(std::make_unique<State>()) { state_->track = &track; }
TrackSamples::~TrackSamples() = default;
TrackSamples::TrackSamples(TrackSamples&&) noexcept = default;
TrackSamples& TrackSamples::operator=(TrackSamples&&) noexcept = default;

// Yields the sample-table samples in decode order first, then the fragment samples in stored
// order. It returns nothing once both are exhausted or after an error.
std::optional<Result<SampleLocation>> TrackSamples::next() {
  State& s = *state_;
  if (s.failed) return std::nullopt;
  if (s.next < s.track->table.sample_count) return s.next_table_sample();
  if (s.fragment < s.track->fragment_samples.size()) {
    return Result<SampleLocation>(s.track->fragment_samples[s.fragment++]);
  }
  return std::nullopt;
}

// Skips up to most samples without building them. It works only after at least one next(), and
// only when the sample size is constant. k is bounded by the samples left, the current time run,
// the room left in the chunk and the composition-offset run, so every skipped sample shares one
// delta, chunk and offset pattern. A result of 0 means the caller must fall back to next().
uint64_t TrackSamples::take_alike(uint64_t most) {
  State& s = *state_;
  const auto& t = s.track->table;
  if (s.failed || s.next == 0 || s.next >= t.sample_count || t.constant_size == 0) return 0;
  uint64_t k = std::min<uint64_t>(most, t.sample_count - s.next);
  k = std::min(k, s.stts_left);
  k = std::min(k, s.per_chunk - s.in_chunk);
  if (!t.composition_offsets.empty()) k = std::min(k, s.ctts_left);
  s.offset = saturating_add(s.offset, k * t.constant_size);
  s.in_chunk += k;
  s.stts_left -= k;
  if (!t.composition_offsets.empty()) s.ctts_left -= k;
  s.dts = saturating_add(s.dts, k * s.delta);
  s.next += uint32_t(k);
  return k;
}

TrackSamples track_samples(const mov::Track& track) { return TrackSamples(track); }

// --- Reading -----------------------------------------------------------------------------

Status validate_local_sample(const mov::Movie& movie, size_t track_index, const SampleLocation& location,
                             uint64_t file_length) {
  const mov::Track& track = movie.tracks.at(track_index);
  if (!track.data_references.empty()) {
    // Description ids start at 1; an id of 0 is read as the first description.
    const size_t d = location.description_id == 0 ? 0 : size_t(location.description_id) - 1;
    if (d < track.descriptions.size()) {
      const uint16_t r = track.descriptions[d].data_reference_index;
      // A description whose data reference is not self-contained keeps its samples outside this
      // file, so such samples are refused.
      if (r != 0 && r <= track.data_references.size() && !track.data_references[r - 1].self_contained) {
        return fail(sample_text(location.index));
      }
    }
  }
  // Rejects samples larger than MAX_SAMPLE_BYTES, and samples whose end, computed with a
  // saturating add, lies past the file.
  if (location.size > MAX_SAMPLE_BYTES || saturating_add(location.offset, location.size) > file_length) {
    return fail(sample_text(location.index));
  }
  return success();
}

Status read_local_sample(const mov::Movie& movie, int fd, size_t track_index, const SampleLocation& location,
                         uint64_t file_length, std::vector<uint8_t>& buffer) {
  if (auto check = validate_local_sample(movie, track_index, location, file_length); !check) return check;
  buffer.resize(location.size);
  size_t done = 0;
  // pread may return fewer bytes than asked for, so the loop keeps reading until the buffer is
  // full. A signal interruption is retried. A return of 0 means the file ended early.
  while (done < buffer.size()) {
    const ssize_t n = pread(fd, buffer.data() + done, buffer.size() - done, off_t(location.offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const std::string cause = n == 0 ? "unexpected end of file" : std::strerror(errno);
      return fail("Reading sample " + std::to_string(uint64_t(location.index) + 1) + ": " + cause);
    }
    done += size_t(n);
  }
  return success();
}

Result<std::pair<SampleLocation, std::vector<uint8_t>>> read_sample(const mov::Movie& movie, int fd, size_t track_index,
                                                                    int64_t target) {
  // A negative target is clamped to 0.
  auto location = sample_at(movie.tracks.at(track_index), uint64_t(std::max<int64_t>(target, 0)));
  if (!location) return location.failure();
  struct stat st {};
  // The file length is read from the open descriptor on every call, for the bounds check in
  // validate_local_sample.
  if (fstat(fd, &st) != 0) return fail(std::strerror(errno));
  std::vector<uint8_t> bytes;
  if (auto read = read_local_sample(movie, fd, track_index, *location, uint64_t(st.st_size), bytes); !read) {
    return read.failure();
  }
  return std::pair{*location, std::move(bytes)};
}

}  // namespace qc_engine::prores
