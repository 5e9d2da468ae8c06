#include "commands/heap.hpp"

#include <malloc.h>

#include <algorithm>
#include <thread>

namespace moravel_qc {

namespace {
// One per processor, up to eight: with fewer, a scan's threads (the route, FFmpeg's output
// and diagnostics, audio chunks) wait on each other's allocations; a window scan measured
// about a fifth slower with two. The trim after each scan keeps the arenas from growing.
int heap_arenas() { return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 2u, 8u)); }
}  // namespace

void limit_heap_arenas() {
  mallopt(M_ARENA_MAX, heap_arenas());
  // A fixed limit: glibc's own one rises to the largest mapped buffer freed so far. Buffers of
  // 0.5-8 MiB (media replies, read buffers, pictures) then came from the arenas and stayed there,
  // resident, once freed: 10-20 MiB more after a dozen movies.
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kOwnMappingBytes));
}

void return_free_heap() { malloc_trim(0); }

}  // namespace moravel_qc
