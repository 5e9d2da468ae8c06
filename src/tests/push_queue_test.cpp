/*
 * Tests PushQueue, which gathers pushed JSON texts for a load number and hands them out as one
 * JSON array. add returns true only for the push that must ask for a flush, and pushes for an
 * older load are dropped. take returns the array and empties the queue, or an empty string when
 * nothing is waiting for that load.
 */
#include "bridge/push_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "qc_engine/json.hpp"

namespace moravel_qc {
namespace {

TEST(PushQueueTest, OneFlushCarriesEveryPushOfTheCurrentLoadInOrder) {
  PushQueue queue;
  EXPECT_TRUE(queue.add(3, R"({"index":0})"));
  EXPECT_FALSE(queue.add(2, R"({"old":true})"));
  EXPECT_FALSE(queue.add(3, R"({"index":1})"));
  EXPECT_EQ(queue.take(3), R"([{"index":0},{"index":1}])");
  // Emptied: the next push asks for a flush of its own.
  EXPECT_EQ(queue.take(3), "");
  EXPECT_TRUE(queue.add(3, R"({"index":2})"));
  EXPECT_EQ(queue.take(4), "");
  EXPECT_TRUE(queue.add(4, R"({"index":0})"));
}

// The reader drains while the sender pushes, so batches split anywhere; joined, they must still
// give 0 to 4999.
TEST(PushQueueTest, PushesFromAnotherThreadAreNeitherLostNorReordered) {
  PushQueue queue;
  std::atomic<bool> done{false};
  std::thread sender([&] {
    for (int i = 0; i < 5000; ++i) queue.add(1, std::to_string(i));
    done = true;
  });
  std::vector<uint64_t> seen;
  const auto drain = [&] {
    const std::string batch = queue.take(1);
    if (!batch.empty())
      for (const auto& value : qc_engine::Json::parse(batch)) seen.push_back(value.get<uint64_t>());
  };
  while (!done) drain();
  sender.join();
  drain();
  ASSERT_EQ(seen.size(), 5000u);
  for (uint64_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], i);
}

}  // namespace
}  // namespace moravel_qc
