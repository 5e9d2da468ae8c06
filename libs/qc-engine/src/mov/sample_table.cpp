// Lookups over a parsed sample table. Every index comes from the file, so each is checked.
#include <algorithm>

#include "mov/movie.hpp"

namespace qc_engine::mov {

// The 'stsc' runs are 1-based chunks. Each run lasts until the next entry's first_chunk, and the
// last one has no end. With {1,4},{3,2}, samples 0–7 fill chunks 1–2; sample 9 leaves 1 for the
// last run, which gives chunk 3, position 1.
std::optional<ChunkPosition> SampleTable::chunk_of(uint32_t sample) const {
  if (sample >= sample_count) return std::nullopt;
  uint64_t passed = 0;
  for (size_t i = 0; i < sample_to_chunk.size(); ++i) {
    const auto& e = sample_to_chunk[i];
    if (e.first_chunk == 0) return std::nullopt;
    const uint64_t left = sample - passed;
    if (i + 1 == sample_to_chunk.size()) {
      if (e.samples_per_chunk == 0) return std::nullopt;
      const uint64_t chunk = e.first_chunk + left / e.samples_per_chunk;
      if (chunk > UINT32_MAX) return std::nullopt;
      return ChunkPosition{uint32_t(chunk), uint32_t(left % e.samples_per_chunk)};
    }
    const uint32_t next = sample_to_chunk[i + 1].first_chunk;
    // A first_chunk that does not increase gives an empty run and is passed over.
    const uint64_t chunks = next > e.first_chunk ? next - e.first_chunk : 0;
    const uint64_t run = chunks * e.samples_per_chunk;
    if (left < run) {
      return ChunkPosition{uint32_t(e.first_chunk + left / e.samples_per_chunk), uint32_t(left % e.samples_per_chunk)};
    }
    passed += run;
  }
  return std::nullopt;
}

std::optional<uint64_t> SampleTable::sample_offset(uint32_t sample) const {
  const auto place = chunk_of(sample);
  // chunk_of never returns chunk 0, so chunk - 1 cannot wrap.
  if (!place || place->chunk - 1 >= chunk_offsets.size() || sample >= sizes.size()) return std::nullopt;
  uint64_t offset = chunk_offsets[place->chunk - 1];
  // Adds the sizes of the earlier samples in the same chunk; a sum that would overflow gives
  // nullopt.
  for (uint32_t s = sample - place->position; s < sample; ++s) {
    if (offset > UINT64_MAX - sizes[s]) return std::nullopt;
    offset += sizes[s];
  }
  return offset;
}

// The last entry starting at or before the chunk, which needs ascending first_chunk; nullopt when
// none does.
std::optional<uint32_t> SampleTable::description_of_chunk(uint32_t chunk) const {
  std::optional<uint32_t> id;
  for (const auto& e : sample_to_chunk) {
    if (e.first_chunk > chunk) break;
    id = e.description_id;
  }
  return id;
}

int32_t SampleTable::composition_offset_of(uint32_t sample) const {
  uint64_t left = sample;
  for (const auto& e : composition_offsets) {
    // A sample past every run gets offset 0.
    if (left < e.count) return e.offset;
    left -= e.count;
  }
  return 0;
}

bool SampleTable::is_sync(uint32_t sample) const {
  // Without 'stss' every sample is a sync sample. Its numbers are 1-based and must be ascending
  // for the binary search.
  if (!sync_samples) return true;
  return std::binary_search(sync_samples->begin(), sync_samples->end(), uint64_t(sample) + 1,
                            [](uint64_t a, uint64_t b) { return a < b; });
}

}  // namespace qc_engine::mov
