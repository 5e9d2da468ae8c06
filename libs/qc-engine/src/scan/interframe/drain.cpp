// Matching decoded frames back to their samples, and the feeding loop around it.
#include <limits>
#include <thread>

#include "qc_engine/scan/interframe.hpp"
#include "scan/interframe/formats.hpp"
#include "scan/one_behind.hpp"

namespace qc_engine::scan::interframe {

unsigned decoder_thread_count(unsigned available) {
  if (available == 0) return 1;
  return available < 4 ? available : 4;
}

unsigned decoder_thread_count() { return decoder_thread_count(std::thread::hardware_concurrency()); }

ColourCodes stream_colour(const CodecParameters& parameters) {
  ColourCodes codes = parameters.colour;
  if (codes.range == 0 && is_full_range_8bit(parameters.pixel_format)) codes.range = 2;
  return codes;
}

Status PendingFrames::add(int64_t timestamp, std::optional<Placement> place) {
  if (entries_.size() >= LIMIT) return fail("The built-in decoder stopped returning video frames in order.");
  if (!entries_.emplace(timestamp, place).second) {
    return fail("Duplicate video timestamps require the compatibility scanner.");
  }
  return success();
}

std::optional<std::optional<Placement>> PendingFrames::take(int64_t timestamp) {
  const auto it = entries_.find(timestamp);
  if (it == entries_.end()) return std::nullopt;
  const auto place = it->second;
  entries_.erase(it);
  return place;
}

bool PendingFrames::awaits_presented() const {
  for (const auto& [timestamp, place] : entries_) {
    if (place) return true;
  }
  return false;
}

Status check_edit_list(std::span<const EditSegment> segments) {
  bool seen_normal = false;
  for (const auto& segment : segments) {
    if (segment.kind == EditSegment::Kind::Empty) continue;
    if (seen_normal || segment.kind != EditSegment::Kind::Normal || segment.rate != 0x10000) {
      return fail("This video’s edit list requires the compatibility scanner.");
    }
    seen_normal = true;
  }
  return success();
}

namespace {

// Shown frames go to `reducer`, which delivers each one's picture once the next is pushed.
Status drain_to(Decoder& decoder, PendingFrames& pending_frames, TimeBase time_base, const picture::Grid& grid,
                const ColourCodes& stream, bool accelerated, const std::atomic<bool>& cancel, OneBehind& reducer) {
  for (;;) {
    if (cancel.load()) return success();
    auto received = decoder.receive();
    if (!received) return fail("Reading decoded video: " + received.error());
    switch (received->kind) {
      case Received::Kind::NeedsInput:
      case Received::Kind::Ended: return success();
      case Received::Kind::ParametersOnly: continue;
      case Received::Kind::NotVideo: return fail("The decoder returned an unexpected frame type.");
      case Received::Kind::Frame: break;
    }
    const Frame& frame = received->frame;
    if (!frame.timestamp) return fail("The decoder returned a frame without a timestamp.");
    const auto entry = pending_frames.take(*frame.timestamp);
    if (!entry) return fail("The decoder returned an unexpected video timestamp.");
    const auto& place = *entry;
    if (!place) continue;  // decoded for its successors, but no edit shows it

    const auto output = decoder.output();
    if (!output) return fail("The decoder did not report its output format.");
    // The accelerated decoder's conversions are not trusted for these; the software decoder is.
    if (accelerated && (stream.matrix == 0 || (output->pixel_format && is_planar_444(*output->pixel_format)))) {
      return fail("This color format requires the built-in software decoder.");
    }
    picture::Picture picture;
    picture.time = time_base.seconds(place->time);
    if (place->duration > 0) picture.duration = time_base.seconds(place->duration);
    // The reduction releases the decoded frame before the sink runs.
    auto reduce = [frame = std::move(received->frame), output = *output, &stream, &grid,
                   picture = std::move(picture)]() mutable -> Result<picture::Picture> {
      auto grid_pixels = pixels(frame, output, stream, grid.width, grid.height);
      frame = Frame{};
      if (!grid_pixels) return grid_pixels.failure();
      picture.pixels = std::move(grid_pixels).value();
      return std::move(picture);
    };
    if (auto pushed = reducer.push(std::move(reduce)); !pushed) return pushed;
  }
}

}  // namespace

Status drain(Decoder& decoder, PendingFrames& pending_frames, TimeBase time_base, const picture::Grid& grid,
             const ColourCodes& stream, bool accelerated, const std::atomic<bool>& cancel, const PictureSink& sink) {
  OneBehind inline_reducer(sink, false);
  return drain_to(decoder, pending_frames, time_base, grid, stream, accelerated, cancel, inline_reducer);
}

namespace {

int64_t saturating_add(int64_t a, int64_t b) {
  if (b > 0 && a > std::numeric_limits<int64_t>::max() - b) return std::numeric_limits<int64_t>::max();
  if (b < 0 && a < std::numeric_limits<int64_t>::min() - b) return std::numeric_limits<int64_t>::min();
  return a + b;
}

}  // namespace

bool reduce_aside(uint64_t frame_width, uint64_t frame_height) {
  // Handing a frame over wakes a thread each way, which up to HD costs more than the reduction
  // it overlaps; above HD the grid's samples spread over enough cache lines to be worth it.
  return frame_width * frame_height > uint64_t{1920} * 1088;
}

Status feed(Decoder& decoder, SampleSource& samples, TimeBase time_base, int stream_index, const picture::Grid& grid,
            const ColourCodes& stream, bool accelerated, bool aside, const std::atomic<bool>& cancel,
            const PictureSink& sink) {
  PendingFrames pending_frames;
  // Aside, frame N is reduced to the grid while frame N+1 is decoded; every way out delivers it
  // first.
  OneBehind reducer(sink, aside);
  for (;;) {
    if (cancel.load()) return success();  // the picture in flight is dropped, as cancelling drops the rest
    auto next = samples.next();
    if (!next) break;
    if (!*next) return reducer.settle(fail("Reading the video sample table: " + next->error()));
    const SampleFacts& sample = next->value();
    if (sample.description_id != 1) {
      return reducer.settle(fail("This video changes its sample description. Use the compatibility scanner."));
    }
    const int64_t pts = saturating_add(sample.dts, sample.composition_offset);
    if (sample.dts < 0) return reducer.settle(fail("Invalid decoding timestamp."));
    if (auto added = pending_frames.add(pts, samples.place(sample, pts)); !added) return reducer.settle(added);
    auto bytes = samples.read(sample);
    if (!bytes) return reducer.settle(bytes.failure());

    Packet packet;
    packet.data = *bytes;
    packet.pts = pts;
    packet.dts = sample.dts;
    packet.duration = sample.duration;
    packet.time_base = time_base;
    packet.stream_index = stream_index;
    packet.key = sample.sync;
    if (auto sent = decoder.send(packet); !sent) {
      return reducer.settle(fail("Decoding frame " + std::to_string(uint64_t{sample.index} + 1) + ": " + sent.error()));
    }
    if (auto drained = drain_to(decoder, pending_frames, time_base, grid, stream, accelerated, cancel, reducer);
        !drained) {
      return reducer.settle(drained);
    }
  }
  if (cancel.load()) return success();  // the picture in flight is dropped, as cancelling drops the rest
  if (auto flushed = decoder.flush(); !flushed) {
    return reducer.settle(fail("Finishing the built-in decode: " + flushed.error()));
  }
  if (auto drained = drain_to(decoder, pending_frames, time_base, grid, stream, accelerated, cancel, reducer);
      !drained) {
    return reducer.settle(drained);
  }
  if (cancel.load()) return success();  // the picture in flight is dropped, as cancelling drops the rest
  if (auto delivered = reducer.settle(success()); !delivered) return delivered;
  if (pending_frames.awaits_presented()) return fail("The built-in decoder did not return all presented frames.");
  return success();
}

}  // namespace qc_engine::scan::interframe
