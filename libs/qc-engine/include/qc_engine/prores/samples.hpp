#pragma once
// The sample record every in-process reader shares, the lookup of the sample at a time,
// the decode-order walk of a track and the one guarded read of a sample's bytes.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qc_engine/result.hpp"

namespace qc_engine::mov {
struct Movie;
struct Track;
}  // namespace qc_engine::mov

namespace qc_engine::prores {

// One stored sample of a track. Presentation time = dts + composition_offset.
struct SampleLocation {
  uint64_t offset = 0;
  int64_t dts = 0;  // never negative
  uint32_t index = 0;
  uint32_t size = 0;
  uint32_t duration = 0;
  uint32_t description_id = 0;  // 1-based; 0: none given
  int32_t composition_offset = 0;
  bool sync = false;

  bool operator==(const SampleLocation&) const = default;
};

// A sample of exactly this size is still allowed.
inline constexpr uint32_t MAX_SAMPLE_BYTES = 64u * 1024u * 1024u;

// Decode-order walk: every sample-table sample, then every fragment sample in stored order.
// next() gives nothing at the end; an item may be the sample table's error text.
class TrackSamples {
 public:
  explicit TrackSamples(const mov::Track& track);
  ~TrackSamples();
  TrackSamples(TrackSamples&&) noexcept;
  TrackSamples& operator=(TrackSamples&&) noexcept;
  std::optional<Result<SampleLocation>> next();
  // Passes over up to `most` of the sample-table samples right after the one next() gave
  // last that share its chunk, size, duration, description and composition offset: each is
  // stored right after the one before and starts one duration later. Says how many; next()
  // then gives the sample after them.
  uint64_t take_alike(uint64_t most);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

TrackSamples track_samples(const mov::Track& track);

// The sample whose decode interval holds `target` (media units).
Result<SampleLocation> sample_at(const mov::Track& track, uint64_t target);

// The sample at `target` and its bytes, read from `fd` (never its file position).
Result<std::pair<SampleLocation, std::vector<uint8_t>>> read_sample(const mov::Movie& movie, int fd, size_t track_index,
                                                                    int64_t target);

// The guard alone: data in the movie file, at most MAX_SAMPLE_BYTES, inside the file.
Status validate_local_sample(const mov::Movie& movie, size_t track_index, const SampleLocation& location,
                             uint64_t file_length);

// Guard, then exactly the sample's bytes into `buffer` (its storage is reused).
Status read_local_sample(const mov::Movie& movie, int fd, size_t track_index, const SampleLocation& location,
                         uint64_t file_length, std::vector<uint8_t>& buffer);

}  // namespace qc_engine::prores
