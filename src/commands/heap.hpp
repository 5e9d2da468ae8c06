#pragma once
// How much of what the long commands freed the host process keeps.
//
// glibc gives threads that allocate at the same time arenas of their own and keeps in each what
// its threads freed. A scan runs on whichever worker of the command pool is free, with decoder
// threads of its own, so over a day's scans the memory a scan had freed sat in one arena after
// another and the process only grew.
#include <cstddef>

namespace moravel_qc {

// Buffers from this size up get a mapping of their own, given back to the system when freed.
inline constexpr size_t kOwnMappingBytes = 1024 * 1024;

// At start, before any other thread: a few arenas, so freed memory is found again by the next
// scan, and large buffers kept out of them.
void limit_heap_arenas();

// After a scan: hands the free pages of every arena back to the system.
void return_free_heap();

}  // namespace moravel_qc
