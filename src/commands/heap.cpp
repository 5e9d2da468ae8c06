#include "commands/heap.hpp"

#include <malloc.h>

namespace moravel_qc {

namespace {
// The main arena and one that the command and decoder threads share; a scan measured no slower
// with two than with glibc's default of eight per processor.
constexpr int kHeapArenas = 2;
}  // namespace

void limit_heap_arenas() { mallopt(M_ARENA_MAX, kHeapArenas); }

void return_free_heap() { malloc_trim(0); }

}  // namespace moravel_qc
