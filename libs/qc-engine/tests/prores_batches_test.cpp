/*
 * Tests the ProRes scan path: decoding one ScanSample into a Picture at a given time base and
 * grid, decoding a list of samples with parallel_pictures, and SampleBatches. SampleBatches groups
 * committed samples into batches, times the first full batch one by one and then in parallel to
 * choose its width, and hands pictures to a sink in sample order. Tests drive it by filling
 * next_slot and calling commit, then end with finish or with settle carrying a read error; a
 * ScriptedClock supplies the calibration readings. Expected pixels come from decoding each sample
 * alone, and expected times are pts over the time base. The last test checks how many decode-ahead
 * workers fit a frame's memory.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "prores/scan.hpp"
#include "support/prores_frames.hpp"

namespace {

using namespace std::chrono_literals;
using qc_engine::Status;
using qc_engine::prores::Picture;
using qc_engine::prores::SampleBatches;
using qc_engine::prores::ScanSample;
using qc_engine::prores::TimeBase;

// The function-local static makes the ten-frame movie on the first call only; every later call
// returns the same encoded frames, so tests can index them by sample number.
const std::vector<std::vector<uint8_t>>& frames() {
  static const auto movie =
      qc_test::prores_movie("batches", "testsrc2=size=64x36:rate=25", 3, "yuv422p10le", {"-frames:v", "10"});
  return movie.frames;
}

// Copies frame i into a sample whose index is i, so a failure on it is reported as frame i + 1.
ScanSample slot_of(size_t i, int64_t pts, int64_t duration = 1) {
  return ScanSample{frames()[i], pts, duration, static_cast<uint32_t>(i)};
}

// Zeroes every byte from offset 200 to the end of a copy of frame i, leaving the shared frames
// untouched; the frame must be longer than 200 bytes. Decoding the copy fails, which the error
// tests rely on.
std::vector<uint8_t> damaged(size_t i) {
  auto bytes = frames()[i];
  std::fill(bytes.begin() + 200, bytes.end(), 0);
  return bytes;
}

TEST(ProResScanSample, TimesAndGridFromTheSlot) {
  ASSERT_EQ(frames().size(), 10u);
  struct Case {
    int64_t pts, duration;
    double time;
    std::optional<double> shown;
  };
  // With time base 1/600, pts 240 gives 0.4 s and duration 24 gives 0.04 s. A duration of zero or
  // below yields no duration at all, and negative pts give negative times (-600 gives -1.0).
  const Case cases[] = {{0, 24, 0.0, 0.04}, {240, 0, 0.4, std::nullopt}, {-600, -3, -1.0, std::nullopt}};
  for (const auto& c : cases) {
    auto picture = slot_of(2, c.pts, c.duration).picture(1, 600, 8, 5);
    ASSERT_TRUE(picture.ok()) << picture.error();
    EXPECT_DOUBLE_EQ(picture->time, c.time);
    EXPECT_EQ(picture->duration.has_value(), c.shown.has_value());
    if (c.shown) {
      EXPECT_DOUBLE_EQ(*picture->duration, *c.shown);
    }
    // Pixels come at the requested 8 by 5 grid, three bytes per pixel, whatever the source size.
    EXPECT_EQ(picture->pixels.size(), 3u * 8 * 5);
  }
}

TEST(ProResScanSample, NamesTheFrameThatFailedToDecode) {
  // Index 10 is reported one-based as frame 11, and pts 240 over 600 as 0.400 s with three
  // decimals.
  const ScanSample slot{damaged(0), 240, 24, 10};
  auto picture = slot.picture(1, 600, 8, 5);
  ASSERT_FALSE(picture.ok());
  // rfind at position 0 can only match at the start, so this checks the message prefix.
  EXPECT_EQ(picture.error().rfind("Frame 11 at 0.400 s: Decoding ProRes: ", 0), 0u) << picture.error();
}

TEST(ProResParallelPictures, SameBytesAsOneAfterAnother) {
  std::vector<ScanSample> slots;
  for (size_t i = 0; i < 4; ++i) slots.push_back(slot_of(i, int64_t(i) * 24, 24));
  auto parallel = qc_engine::prores::parallel_pictures(slots, 1, 600, 64, 36);
  ASSERT_TRUE(parallel.ok()) << parallel.error();
  ASSERT_EQ(parallel->size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    auto alone = slots[i].picture(1, 600, 64, 36);
    ASSERT_TRUE(alone.ok());
    EXPECT_EQ((*parallel)[i].pixels, alone->pixels) << i;
    EXPECT_EQ((*parallel)[i].time, alone->time) << i;
  }
  // Guards against frames that all decode alike, which would let the comparisons above pass
  // trivially.
  EXPECT_NE((*parallel)[0].pixels, (*parallel)[3].pixels);
}

TEST(ProResParallelPictures, FirstFailingSlotInSlotOrder) {
  std::vector<ScanSample> slots;
  for (size_t i = 0; i < 4; ++i) slots.push_back(slot_of(i, int64_t(i) * 24));
  // Slots 1 and 3 both fail. The error must name slot 1, the earlier in slot order, shown as frame
  // 2 at 24/600 = 0.040 s.
  slots[3].data = damaged(3);
  slots[1].data = damaged(1);
  auto parallel = qc_engine::prores::parallel_pictures(slots, 1, 600, 4, 4);
  ASSERT_FALSE(parallel.ok());
  EXPECT_EQ(parallel.error().rfind("Frame 2 at 0.040 s: ", 0), 0u) << parallel.error();
}

// Replays the given clock readings in turn, then keeps returning the last one.
struct ScriptedClock {
  explicit ScriptedClock(std::vector<std::chrono::nanoseconds> r) : readings(std::move(r)) {}
  std::vector<std::chrono::nanoseconds> readings;
  size_t calls = 0;
  std::function<void(size_t)> on_call;
  // The stopwatch captures this, so the clock must outlive every SampleBatches using it. Each
  // reading first calls on_call with the number of earlier readings, and indexes past the end land
  // on the last entry, so readings must not be empty.
  qc_engine::prores::Stopwatch stopwatch() {
    return [this] {
      if (on_call) on_call(calls);
      const auto at = readings[std::min(calls, readings.size() - 1)];
      ++calls;
      return at;
    };
  }
};

// Fills the next slot with sample `i` (damaged when it is `damaged_sample`) and commits it.
Status commit_sample(SampleBatches& batches, size_t i, std::optional<size_t> damaged_sample = std::nullopt) {
  // Wraps i onto the ten frames and sets pts to i, so with time base 1/25 sample i is due at i/25
  // s.
  auto& slot = batches.next_slot();
  slot.data = damaged_sample == i ? damaged(i % 10) : frames()[i % 10];
  slot.pts = int64_t(i);
  slot.duration = 1;
  slot.index = uint32_t(i);
  return batches.commit();
}

struct Run {
  Status status = qc_engine::success();
  std::vector<Picture> pictures;
  size_t width = 0;
  bool stopped = false;
};

// Commits samples until one fails or the batches stop, then calls finish only if neither happened.
// Width and stopped are read afterwards so tests can see what calibration chose.
Run run_batches(size_t width, size_t samples, ScriptedClock& clock, std::atomic<bool>& cancel,
                std::function<Status(const Picture&, size_t)> check = nullptr) {
  Run run;
  // Stores each picture before calling check, so check sees the running count starting at 1, and
  // its error becomes the sink's result.
  const qc_engine::prores::PictureSink sink = [&](Picture picture) {
    run.pictures.push_back(std::move(picture));
    return check ? check(run.pictures.back(), run.pictures.size()) : qc_engine::success();
  };
  // Uses the same 1/25 time base and 6, 4 arguments that one_by_one passes to picture, so their
  // pixels can be compared.
  SampleBatches batches(width, TimeBase{1, 25}, 6, 4, cancel, sink, clock.stopwatch());
  for (size_t i = 0; i < samples && run.status.ok() && !batches.stopped(); ++i) {
    run.status = commit_sample(batches, i);
  }
  if (run.status.ok() && !batches.stopped()) run.status = batches.finish();
  run.width = batches.width();
  run.stopped = batches.stopped();
  return run;
}

std::vector<std::vector<uint8_t>> one_by_one(size_t samples) {
  std::vector<std::vector<uint8_t>> out;
  for (size_t i = 0; i < samples; ++i) {
    // The reference: each sample decoded alone, with no batching or workers involved.
    out.push_back(ScanSample{frames()[i % frames().size()], int64_t(i), 1, uint32_t(i)}.picture(1, 25, 6, 4)->pixels);
  }
  return out;
}

TEST(ProResBatches, CalibrationKeepsParallelOnlyWhenClearlyFaster) {
  struct Case {
    const char* what;
    std::chrono::nanoseconds sequential, parallel;
    size_t width_after;
  };
  // Readings 0, sequential, 1 s and 1 s + parallel give the two batch times. Width 4 stays only
  // when parallel is under 80% of sequential: 80 ms against 100 ms falls back to width 1, while
  // one nanosecond less keeps 4.
  const Case cases[] = {
      {"twice as fast", 100ms, 50ms, 4},
      {"just past the margin", 100ms, 79'999'999ns, 4},
      {"exactly the margin", 100ms, 80ms, 1},
      {"slower", 100ms, 120ms, 1},
  };
  // Enough samples for the parallel workers to hold two whole batches more than once.
  constexpr size_t kSamples = 27;
  const auto expected = one_by_one(kSamples);
  for (const auto& c : cases) {
    ScriptedClock clock({0ns, c.sequential, 1s, 1s + c.parallel});
    std::atomic<bool> cancel{false};
    const auto run = run_batches(4, kSamples, clock, cancel);
    ASSERT_TRUE(run.status.ok()) << c.what << ": " << run.status.error();
    EXPECT_EQ(run.width, c.width_after) << c.what;
    EXPECT_EQ(clock.calls, 4u) << c.what << ": only the first full batch is timed";
    ASSERT_EQ(run.pictures.size(), kSamples) << c.what;
    for (size_t i = 0; i < kSamples; ++i) {
      // Whichever width won, every picture matches its lone decode and arrives in order.
      EXPECT_EQ(run.pictures[i].pixels, expected[i]) << c.what << " picture " << i;
      EXPECT_DOUBLE_EQ(run.pictures[i].time, double(i) / 25) << c.what;
    }
  }
}

TEST(ProResBatches, FewerSamplesThanTheWidthAreNeverTimed) {
  // Three samples never fill a batch of four, so no timing happens and the width stays at 4.
  ScriptedClock clock({0ns});
  std::atomic<bool> cancel{false};
  const auto run = run_batches(4, 3, clock, cancel);
  ASSERT_TRUE(run.status.ok());
  EXPECT_EQ(run.pictures.size(), 3u);
  EXPECT_EQ(clock.calls, 0u);
  EXPECT_EQ(run.width, 4u);
}

TEST(ProResBatches, WidthOneNeverCalibrates) {
  ScriptedClock clock({0ns});
  std::atomic<bool> cancel{false};
  // With width 1 there is nothing to compare against, so the clock is never read.
  const auto run = run_batches(1, 5, clock, cancel);
  ASSERT_TRUE(run.status.ok());
  EXPECT_EQ(run.pictures.size(), 5u);
  EXPECT_EQ(clock.calls, 0u);
}

TEST(ProResBatches, CancelDuringCalibrationDeliversNothing) {
  std::atomic<bool> cancel{false};
  ScriptedClock clock({0ns, 100ms, 1s, 1s + 10ms});
  // The flag goes up while the sequential half decodes: read just after it.
  clock.on_call = [&](size_t call) {
    // Call 1 is the reading that closes the sequential half. Raising the flag there means the
    // parallel half is never timed, so only two readings happen and the calibration batch is not
    // delivered.
    if (call == 1) cancel = true;
  };
  const auto run = run_batches(4, 9, clock, cancel);
  // Cancelling is not an error: the status stays ok.
  ASSERT_TRUE(run.status.ok());
  EXPECT_TRUE(run.stopped);
  EXPECT_TRUE(run.pictures.empty());
  EXPECT_EQ(clock.calls, 2u);
}

TEST(ProResBatches, CancelDuringALaterBatchStillDeliversThatBatch) {
  std::atomic<bool> cancel{false};
  ScriptedClock clock({0ns, 100ms, 1s, 1s + 10ms});
  // Raised while the second parallel batch (pictures 5 to 8) is delivered.
  const auto run = run_batches(4, 11, clock, cancel, [&](const Picture&, size_t n) {
    // Pictures 1 to 4 are the calibration batch. Raising the flag on picture 5 still lets pictures
    // 6 to 8 of that batch through.
    if (n == 5) cancel = true;
    return qc_engine::success();
  });
  ASSERT_TRUE(run.status.ok());
  EXPECT_EQ(run.pictures.size(), 8u);
  EXPECT_TRUE(run.stopped);  // the partial batch at the end is not decoded
}

TEST(ProResBatches, SinkErrorEndsTheBatchAtOnce) {
  std::atomic<bool> cancel{false};
  ScriptedClock clock({0ns, 100ms, 1s, 1s + 10ms});
  const auto run = run_batches(4, 8, clock, cancel, [](const Picture&, size_t n) {
    // Failing on the second picture stops delivery there: the sink's error becomes the run's
    // status, and pictures 3 and 4 never reach it.
    return n == 2 ? Status(qc_engine::fail("The decoder changed frame size or returned frames out of order."))
                  : qc_engine::success();
  });
  ASSERT_FALSE(run.status.ok());
  EXPECT_EQ(run.status.error(), "The decoder changed frame size or returned frames out of order.");
  EXPECT_EQ(run.pictures.size(), 2u);
}

}  // namespace

namespace {

// A parallel batch decodes while the walk fills the next one. When the walk then fails, the
// batch in flight must still reach the sink first, and its own failure must win, as if it
// had been delivered before the walk went on.
TEST(ProResBatches, AWalkErrorComesAfterTheBatchInFlight) {
  struct Case {
    const char* what;
    size_t samples;  // filled before the walk fails (unless a batch fails first)
    std::optional<size_t> damaged_sample;
    size_t sink_fails_at;  // 0: never
    const char* error_starts;
    size_t delivered;
  };
  // With width 4 and 9 samples, batches 0-3 and 4-7 go out, and sample 8 never completes a batch.
  // A damaged sample fails its whole batch, so damage at 5 leaves only the first four delivered,
  // and damage at 2 in the calibration batch leaves none. At 20 samples, damage at 9 surfaces from
  // commit itself, before settle is reached.
  const Case cases[] = {
      {"in flight and clean", 9, std::nullopt, 0, "Reading sample 10:", 8},
      {"in flight and damaged", 9, 5, 0, "Frame 6 at 0.200 s: ", 4},
      {"the sink refuses one in flight", 9, std::nullopt, 6, "refused", 6},
      {"damaged in the calibration batch", 9, 2, 0, "Frame 3 at 0.080 s: ", 0},
      {"two batches in flight, a partial one dropped", 14, std::nullopt, 0, "Reading sample 10:", 12},
      {"damaged in a batch that goes out when the next fills", 20, 9, 0, "Frame 10 at 0.360 s: ", 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::atomic<bool> cancel{false};
    ScriptedClock clock({0ns, 100ms, 1s, 1s + 10ms});
    std::vector<Picture> pictures;
    const qc_engine::prores::PictureSink sink = [&](Picture picture) {
      pictures.push_back(std::move(picture));
      return pictures.size() == c.sink_fails_at ? Status(qc_engine::fail("refused")) : qc_engine::success();
    };
    SampleBatches batches(4, TimeBase{1, 25}, 6, 4, cancel, sink, clock.stopwatch());
    Status status = qc_engine::success();
    // A commit may already return a batch's failure; then settle is skipped, and that failure is
    // what gets checked.
    for (size_t i = 0; i < c.samples && status.ok(); ++i) {
      status = commit_sample(batches, i, c.damaged_sample);
    }
    // settle takes the walk's read error. The expected outcomes show it comes back only when every
    // batch before it went out cleanly.
    if (status.ok()) status = batches.settle(qc_engine::fail("Reading sample 10: unexpected end of file"));
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().rfind(c.error_starts, 0), 0u) << status.error();
    ASSERT_EQ(pictures.size(), c.delivered);
    // Times of i/25 show that the delivered pictures are the first ones, in order.
    for (size_t i = 0; i < pictures.size(); ++i) EXPECT_DOUBLE_EQ(pictures[i].time, double(i) / 25);
  }
}

}  // namespace

namespace {

// Width 1 decodes ahead on workers but must deliver exactly what decoding and delivering each
// sample before reading the next would: the same pictures in order, the first failure after
// the pictures before it, and nothing once the flag is up.
TEST(ProResBatches, WidthOneDecodingAheadDeliversAsOneAfterAnother) {
  struct Case {
    const char* what;
    size_t decode_ahead;
    size_t samples;  // filled before the walk ends or fails
    std::optional<size_t> damaged_sample;
    size_t cancel_at;          // raised by the sink on this picture; 0: never
    bool walk_fails;           // the walk ends with a read error instead of finishing
    const char* error_starts;  // nullptr: success
    size_t delivered;
  };
  // Unlike width 4, a damaged sample here still lets every earlier picture through: damage at 2
  // delivers 2. Cancelling gives success with whatever was delivered so far, and 23 samples wrap
  // round the ten frames.
  const Case cases[] = {
      {"no workers", 0, 13, std::nullopt, 0, false, nullptr, 13},
      {"two workers", 2, 13, std::nullopt, 0, false, nullptr, 13},
      {"four workers, more samples than the ring", 4, 23, std::nullopt, 0, false, nullptr, 23},
      {"fewer samples than the workers", 4, 3, std::nullopt, 0, false, nullptr, 3},
      {"damaged early", 4, 13, 2, 0, false, "Frame 3 at 0.080 s: ", 2},
      {"damaged among the last held", 4, 13, 11, 0, false, "Frame 12 at 0.440 s: ", 11},
      {"walk error after held pictures", 4, 13, std::nullopt, 0, true, "Reading sample 14:", 13},
      {"damaged before the walk error", 4, 13, 10, 0, true, "Frame 11 at 0.400 s: ", 10},
      {"cancel while held pictures remain", 4, 13, std::nullopt, 4, false, nullptr, 4},
      {"cancel before the walk error", 4, 13, std::nullopt, 12, true, nullptr, 12},
  };
  const auto expected = one_by_one(23);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::atomic<bool> cancel{false};
    ScriptedClock clock({0ns});
    std::vector<Picture> pictures;
    const qc_engine::prores::PictureSink sink = [&](Picture picture) {
      pictures.push_back(std::move(picture));
      if (pictures.size() == c.cancel_at) cancel = true;
      return qc_engine::success();
    };
    // The last argument is the number of decode-ahead workers; 0 is the no-workers case.
    SampleBatches batches(1, TimeBase{1, 25}, 6, 4, cancel, sink, clock.stopwatch(), c.decode_ahead);
    Status status = qc_engine::success();
    // The flag is checked here as well, so once it is up neither finish nor settle is called, and
    // the walk error in the last case never shows.
    for (size_t i = 0; i < c.samples && status.ok() && !cancel && !batches.stopped(); ++i) {
      status = commit_sample(batches, i, c.damaged_sample);
    }
    if (status.ok() && !cancel && !batches.stopped()) {
      status = c.walk_fails ? batches.settle(qc_engine::fail("Reading sample 14: unexpected end of file"))
                            : batches.finish();
    }
    // Width 1 never calibrates, whatever the decode-ahead count.
    EXPECT_EQ(clock.calls, 0u);
    if (c.error_starts) {
      ASSERT_FALSE(status.ok());
      EXPECT_EQ(status.error().rfind(c.error_starts, 0), 0u) << status.error();
    } else {
      EXPECT_TRUE(status.ok()) << status.error();
    }
    ASSERT_EQ(pictures.size(), c.delivered);
    for (size_t i = 0; i < pictures.size(); ++i) {
      EXPECT_EQ(pictures[i].pixels, expected[i]) << "picture " << i;
      EXPECT_DOUBLE_EQ(pictures[i].time, double(i) / 25);
    }
  }
}

}  // namespace

namespace {

TEST(ProResBatches, DecodeAheadWorkersFitTheirFramesInMemory) {
  using qc_engine::prores::decode_ahead_workers;
  struct Case {
    const char* what;
    std::optional<uint64_t> frame_memory;
    size_t available, workers;
  };
  const uint64_t mib = 1 << 20;
  // In these cases the count never exceeds the cores available or 4. It drops as frames grow (3 at
  // 128 MiB, 1 at 270 MiB) and is 0 when the platform reports no cores. Unknown or zero frame
  // memory is treated like a small frame.
  const Case cases[] = {
      {"1080p 4:2:2 on eight cores", 16 * mib, 8, 4},
      {"1080p on two cores", 16 * mib, 2, 2},
      {"one core", 16 * mib, 1, 1},
      {"platform cannot tell", 16 * mib, 0, 0},
      {"2160p 4:2:2", 64 * mib, 8, 4},
      {"2160p 4:4:4 with alpha", 128 * mib, 8, 3},
      {"8K 4:2:2: decoded on the route thread", 270 * mib, 8, 1},
      {"unreadable header", std::nullopt, 8, 4},
      {"zero-sized", 0, 8, 4},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_ahead_workers(c.frame_memory, c.available), c.workers) << c.what;
}

}  // namespace
