#pragma once
// The built-in ProRes scan route: every sample of the track, placed on the movie timeline,
// decoded (in parallel batches when that pays) and reduced to the detector grid.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qc_engine/result.hpp"
#include "qc_engine/scan/picture.hpp"

namespace qc_engine::prores {

using ::qc_engine::scan::picture::Picture;
// Takes each picture in sample order; an error ends the scan with its text.
using ::qc_engine::scan::PictureSink;

// A monotonic clock reading; injectable so the batch calibration can be tested.
using Stopwatch = std::function<std::chrono::nanoseconds()>;
Stopwatch steady_stopwatch();

struct TimeBase {
  int64_t num = 1;
  int64_t den = 1;
  double seconds(int64_t time) const { return static_cast<double>(num) / static_cast<double>(den) * time; }
};

// One reusable decode slot of a batch.
struct ScanSample {
  std::vector<uint8_t> data;  // the stored sample; its storage is reused
  int64_t pts = 0;            // on the movie timeline, media units
  int64_t duration = 0;       // media units; 0 or less: unknown
  uint32_t index = 0;         // 0-based sample number in the track

  // `sliced`: one frame at a time, its slices decoded on several threads.
  Result<Picture> picture(int64_t time_base_num, int64_t time_base_den, uint32_t grid_width, uint32_t grid_height,
                          bool sliced = false) const;
};

// The picture of every slot, decoded on one thread per slot, in slot order.
Result<std::vector<Picture>> parallel_pictures(const std::vector<ScanSample>& slots, int64_t time_base_num,
                                               int64_t time_base_den, uint32_t grid_width, uint32_t grid_height);

class DecodeStream;

// Fills, decodes and delivers batches. With a width of 1 from the start and `decode_ahead`
// above 1, up to MAX_DECODE_AHEAD workers (fewer when the first frame is large, so that their
// frames fit in DECODE_AHEAD_MEMORY) decode the filled slots in sample order while the
// walk goes on, and each picture is delivered alone, in order, the cancel flag read before
// each once the walk has ended; the sink sees what it would see if each sample were decoded
// and delivered before the next was read. Slots decoded on the route thread (width 1 without
// workers, or the last partial batch before any calibration) split each frame over slice
// threads.
// The first full batch of a width above 1 is decoded
// both ways and timed; parallel decoding stays only when it is clearly faster. From then on
// `width` workers decode the filled slots in sample order without waiting for one another at
// batch ends, and a whole batch is delivered (or its first failure returned) once the next
// one is full, at finish(), or before an error of the walk. So the sink sees what it would
// see if every batch were decoded and delivered before the walk went on.
class SampleBatches {
 public:
  static constexpr size_t MAX_DECODE_AHEAD = 4;
  // Decoded frames the workers may hold at once, counted as decoded_memory_need() each.
  static constexpr uint64_t DECODE_AHEAD_MEMORY = 384ull << 20;
  // The platform's available parallelism; 0 when it cannot tell.
  static size_t available_decode_ahead();

  SampleBatches(size_t width, TimeBase time_base, uint32_t grid_width, uint32_t grid_height,
                const std::atomic<bool>& cancel, PictureSink sink, Stopwatch stopwatch,
                size_t decode_ahead = available_decode_ahead());
  ~SampleBatches();

  // The slot to fill next; commit() it once filled.
  ScanSample& next_slot();
  // Decodes and delivers when the batch is full. Sets stopped() when the cancel flag ends it.
  Status commit();
  // End of the samples: whole batches still held are delivered, then the slots of the last,
  // partial batch one at a time, the cancel flag read before each.
  Status finish();
  // The walk failed with `error`: what was handed over before it is decoded and delivered
  // first, and its own failure (or the sink's) wins, as it would have come first.
  Status settle(Status error);

  bool stopped() const { return stopped_; }
  size_t width() const { return slots_.size(); }

 private:
  Status decode_full_batch();
  Status calibrate();
  Status deliver(std::vector<Picture>& pictures);
  Status deliver_oldest_batch();
  Status deliver_whole_batches();
  Status deliver_held_one_at_a_time();
  void start_decoding_ahead();
  // Width 1 with workers decoding ahead.
  bool decoding_ahead() const { return stream_ && slots_.size() == 1; }

  // The batch slots; once the workers decode, only their count (the width) is used.
  std::vector<ScanSample> slots_;
  size_t filled_ = 0;
  bool calibrating_;
  bool stopped_ = false;
  TimeBase time_base_;
  uint32_t grid_width_;
  uint32_t grid_height_;
  const std::atomic<bool>& cancel_;
  PictureSink sink_;
  Stopwatch stopwatch_;
  size_t decode_ahead_;                   // workers asked for; 0 once decided from the first frame
  std::unique_ptr<DecodeStream> stream_;  // once parallel decoding is settled; last: stopped first
};

// Workers to decode ahead with, of `available`, for frames that need `frame_memory` bytes
// decoded (none: unknown); below 2, frames are decoded on the route thread.
size_t decode_ahead_workers(std::optional<uint64_t> frame_memory, size_t available);

// The whole route. Success also when the cancel flag stopped it.
Status scan(const std::string& path, size_t track_index, uint32_t grid_width, uint32_t grid_height, size_t batch_width,
            const std::atomic<bool>& cancel, const PictureSink& sink);
Status scan(const std::string& path, size_t track_index, uint32_t grid_width, uint32_t grid_height, size_t batch_width,
            const std::atomic<bool>& cancel, const PictureSink& sink, Stopwatch stopwatch);

}  // namespace qc_engine::prores
