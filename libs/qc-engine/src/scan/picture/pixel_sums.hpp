#pragma once
// The detector's passes over pixel planes; vector code where the processor has SSE2.
#include <cstddef>
#include <cstdint>

namespace qc_engine::scan::picture {

// How many of the bytes are below `limit`.
uint64_t count_below(const uint8_t* data, size_t size, uint8_t limit);

// Σ |a[i] − b[i]| over `size` bytes.
uint64_t sum_abs_diff(const uint8_t* a, const uint8_t* b, size_t size);

// Plain loops: the tail of the vector code, and the reference the tests hold it to.
namespace portable {
uint64_t count_below(const uint8_t* data, size_t size, uint8_t limit);
uint64_t sum_abs_diff(const uint8_t* a, const uint8_t* b, size_t size);
}  // namespace portable

}  // namespace qc_engine::scan::picture
