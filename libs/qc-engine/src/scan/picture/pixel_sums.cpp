/*
 * Counts and sums over byte planes. On x86-64 the exported functions take 16 bytes per step with
 * SSE2 and leave any tail under 16 bytes to the portable loops; elsewhere they simply are the
 * portable loops.
 */
#include "scan/picture/pixel_sums.hpp"

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace qc_engine::scan::picture {

namespace portable {

uint64_t count_below(const uint8_t* data, size_t size, uint8_t limit) {
  uint64_t count = 0;
  for (size_t i = 0; i < size; ++i) count += data[i] < limit ? 1 : 0;
  return count;
}

uint64_t sum_abs_diff(const uint8_t* a, const uint8_t* b, size_t size) {
  uint64_t sum = 0;
  for (size_t i = 0; i < size; ++i) sum += a[i] > b[i] ? a[i] - b[i] : b[i] - a[i];
  return sum;
}

}  // namespace portable

#if defined(__x86_64__)

namespace {
// psadbw leaves one 64-bit partial sum in each half of the register; this adds the two.
uint64_t lanes_total(__m128i sums) {
  return static_cast<uint64_t>(_mm_cvtsi128_si64(sums)) +
         static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
}
}  // namespace

uint64_t count_below(const uint8_t* data, size_t size, uint8_t limit) {
  // No byte is below 0, and limit − 1 would wrap to 255.
  if (limit == 0) return 0;
  // x < limit exactly when min(x, limit − 1) == x; each match becomes a 1 that psadbw adds up.
  const __m128i ceiling = _mm_set1_epi8(static_cast<char>(limit - 1));
  const __m128i ones = _mm_set1_epi8(1);
  const __m128i zero = _mm_setzero_si128();
  __m128i sums = zero;
  size_t i = 0;
  for (; i + 16 <= size; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const __m128i match = _mm_cmpeq_epi8(_mm_min_epu8(x, ceiling), x);
    // Masking turns each 0xFF match into 1, and the sum of absolute differences against zero adds
    // the 16 ones into two 64-bit lanes, which cannot overflow.
    sums = _mm_add_epi64(sums, _mm_sad_epu8(_mm_and_si128(match, ones), zero));
  }
  return lanes_total(sums) + portable::count_below(data + i, size - i, limit);
}

uint64_t sum_abs_diff(const uint8_t* a, const uint8_t* b, size_t size) {
  __m128i sums = _mm_setzero_si128();
  size_t i = 0;
  for (; i + 16 <= size; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    // psadbw sums |x − y| over each eight bytes straight into the 64-bit lanes.
    sums = _mm_add_epi64(sums, _mm_sad_epu8(x, y));
  }
  return lanes_total(sums) + portable::sum_abs_diff(a + i, b + i, size - i);
}

#else

uint64_t count_below(const uint8_t* data, size_t size, uint8_t limit) {
  return portable::count_below(data, size, limit);
}

uint64_t sum_abs_diff(const uint8_t* a, const uint8_t* b, size_t size) { return portable::sum_abs_diff(a, b, size); }

#endif

}  // namespace qc_engine::scan::picture
