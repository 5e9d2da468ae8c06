/*
 * Tests that ChunkWorkers hands each started chunk to every job in order, and that a job's failure
 * is kept. The first test calls wait before every start and refills only the buffer whose round
 * was already awaited. The second test destroys the workers while a chunk runs and expects that
 * chunk to have still reached the job.
 */
#include "scan/audio/chunk_workers.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <numeric>

namespace {

using qc_engine::scan::audio::ChunkWorkers;

TEST(ChunkWorkers, EveryJobSeesEveryChunkInOrder) {
  constexpr size_t kJobs = 5;
  std::vector<std::vector<double>> seen(kJobs);
  std::vector<ChunkWorkers::Job> jobs;
  for (size_t j = 0; j < kJobs; ++j) {
    jobs.emplace_back([&seen, j](std::span<const double> samples, size_t frames) {
      EXPECT_EQ(samples.size(), frames);
      seen[j].insert(seen[j].end(), samples.begin(), samples.end());
      return true;
    });
  }
  ChunkWorkers workers(std::move(jobs));
  std::vector<double> chunks[2];
  std::vector<double> expected;
  // Sizes cycle from 1 to 7 and iota continues from expected.size(), so samples run 0, 1, 2, ...
  // across chunks, and any lost, repeated or reordered sample changes a job's record.
  for (int n = 0; n < 200; ++n) {
    auto& chunk = chunks[n % 2];
    EXPECT_TRUE(workers.wait());
    chunk.assign(size_t(1 + n % 7), 0.0);
    std::iota(chunk.begin(), chunk.end(), double(expected.size()));
    expected.insert(expected.end(), chunk.begin(), chunk.end());
    workers.start(chunk, chunk.size());
  }
  EXPECT_TRUE(workers.wait());
  for (const auto& got : seen) EXPECT_EQ(got, expected);
}

TEST(ChunkWorkers, AFailureIsKeptAndTheWorkersStillStop) {
  std::atomic<int> calls{0};
  std::vector<ChunkWorkers::Job> jobs;
  jobs.emplace_back([&](std::span<const double>, size_t) { return ++calls != 2; });
  jobs.emplace_back([](std::span<const double>, size_t) { return true; });
  auto workers = std::make_unique<ChunkWorkers>(std::move(jobs));
  const std::vector<double> chunk(4, 0.0);
  workers->start(chunk, 4);
  EXPECT_TRUE(workers->wait());
  workers->start(chunk, 4);
  EXPECT_FALSE(workers->wait());
  workers->start(chunk, 4);
  // The third call returns true, yet wait stays false, so one failure is kept for later rounds.
  EXPECT_FALSE(workers->wait());
  workers->start(chunk, 4);
  workers.reset();  // stops while a chunk is still running
  EXPECT_EQ(calls.load(), 4);
}

}  // namespace
