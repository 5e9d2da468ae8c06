#include "commands/heap.hpp"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <thread>

namespace moravel_qc {
namespace {

// glibc's own limit rises to the size of a mapped buffer once one is freed; the buffers after it
// then came from an arena and stayed there once freed. Each size goes round a few times on a
// thread of its own, as the media server's readers and the scan workers do.
TEST(HostHeap, LargeBuffersGoBackToTheSystemEveryTimeTheyAreFreed) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator stands in for glibc's";
#endif
  limit_heap_arenas();
  for (const size_t size : {kOwnMappingBytes, kOwnMappingBytes + 1, 4 * kOwnMappingBytes, 12 * kOwnMappingBytes}) {
    std::thread([size] {
      for (int round = 0; round < 3; ++round) {
        const struct mallinfo2 before = mallinfo2();
        void* buffer = std::malloc(size);
        ASSERT_NE(buffer, nullptr);
        std::memset(buffer, 1, size);
        const struct mallinfo2 held = mallinfo2();
        std::free(buffer);
        const struct mallinfo2 after = mallinfo2();
        SCOPED_TRACE(testing::Message() << size << " bytes, round " << round);
        EXPECT_GE(held.hblkhd, before.hblkhd + size);
        EXPECT_LE(after.hblkhd, before.hblkhd);
        EXPECT_LT(after.fordblks, before.fordblks + size / 2);
      }
    }).join();
  }
}

}  // namespace
}  // namespace moravel_qc
