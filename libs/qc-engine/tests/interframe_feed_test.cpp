/*
 * Tests the feed loop, which reads samples from a SampleSource, sends them as packets to a
 * Decoder, matches returned frames to samples by timestamp and hands reduced Pictures to a sink.
 * It also tests the small policy helpers for edit lists, fourccs, aside reduction, thread counts
 * and stream colour. FakeDecoder acts like a reordering decoder: it holds `delay` packets and
 * releases the lowest pts first, with hooks to fail or alter what comes back. FakeSource serves a
 * fixed sample list with hooks for placement and reading. run_feed wires both into feed with a
 * 1/100 time base and a 2×2 grid, then records every picture the sink receives.
 */
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <deque>
#include <functional>
#include <set>

#include "qc_engine/scan/interframe.hpp"

namespace {

using namespace qc_engine;
using namespace qc_engine::scan::interframe;
using qc_engine::scan::picture::Grid;
using qc_engine::scan::picture::Picture;

// A 4 × 4 4:4:4 full-range frame whose luma is the low byte of its timestamp.
Frame frame_for(std::optional<int64_t> timestamp) {
  // 48 bytes hold three 16-byte 4×4 planes, all set to 128; the first 16 are then overwritten with
  // the timestamp's low byte, or 0 when there is none.
  auto bytes = std::make_shared<std::vector<uint8_t>>(48, 128);
  for (int i = 0; i < 16; ++i) (*bytes)[i] = static_cast<uint8_t>(timestamp.value_or(0) & 0xFF);
  Frame frame;
  frame.timestamp = timestamp;
  frame.colour = ColourCodes{2, 1, 1, 1};
  for (int p = 0; p < 3; ++p) frame.planes.push_back(Plane{bytes->data() + 16 * p, 4, 16});
  // The frame keeps the shared buffer in storage, so the plane pointers stay valid after this
  // function returns.
  frame.storage = bytes;
  return frame;
}

// Holds `delay` packets back and returns frames in timestamp order, like a reordering decoder.
struct FakeDecoder : Decoder {
  // Number of sent pts the decoder keeps back before releasing any; 0 returns each frame on its
  // own send.
  size_t delay = 0;
  OutputParameters out{4, 4, AV_PIX_FMT_YUV444P, ColourCodes{2, 1, 1, 1}};
  bool report_output = true;
  // Rewrites what comes back for a sent timestamp; an empty deque returns nothing for it.
  std::function<std::deque<Result<Received>>(int64_t pts)> returns = [](int64_t pts) {
    return std::deque<Result<Received>>{Received{Received::Kind::Frame, frame_for(pts)}};
  };
  std::function<Status(const Packet&)> on_send = [](const Packet&) { return success(); };
  Status flush_status = success();

  std::vector<Packet> sent;
  // Ordered, so release always takes the smallest pending pts, as a decoder outputs B-frames in
  // presentation order; a multiset keeps duplicate pts.
  std::multiset<int64_t> held;
  std::deque<Result<Received>> ready;
  bool flushed = false;

  Status set_thread_count(unsigned) override { return success(); }
  // on_send can refuse a packet before it is recorded, so sent counts only accepted packets.
  // Whenever more than delay are held, the smallest are released into ready.
  Status send(const Packet& packet) override {
    if (auto ok = on_send(packet); !ok) return ok;
    sent.push_back(packet);
    held.insert(packet.pts);
    while (held.size() > delay) release();
    return success();
  }
  Result<Received> receive() override {
    // An empty queue reports NeedsInput until a successful flush, then Ended.
    if (ready.empty()) return Received{flushed ? Received::Kind::Ended : Received::Kind::NeedsInput, {}};
    auto next = std::move(ready.front());
    ready.pop_front();
    return next;
  }
  Status flush() override {
    // A failing flush returns before flushed is set and before held frames are released.
    if (!flush_status) return flush_status;
    flushed = true;
    while (!held.empty()) release();
    return success();
  }
  std::optional<OutputParameters> output() const override {
    if (!report_output) return std::nullopt;
    return out;
  }

 private:
  // Each released pts expands to whatever returns gives, zero or more results, so a test can drop,
  // duplicate, alter or fail a frame.
  void release() {
    const int64_t pts = *held.begin();
    held.erase(held.begin());
    for (auto& r : returns(pts)) ready.push_back(std::move(r));
  }
};

struct FakeSource : SampleSource {
  std::vector<Result<SampleFacts>> samples;
  // Timeline place for a sample; by default where its timestamp says.
  std::function<std::optional<Placement>(const SampleFacts&, int64_t)> placer = [](const SampleFacts& s, int64_t pts) {
    return Placement{pts, s.duration};
  };
  std::function<Result<std::span<const uint8_t>>(const SampleFacts&)> reader;
  std::vector<uint8_t> bytes = {0, 0, 0, 1};
  size_t position = 0;

  // Yields each stored sample once, errors included, then nullopt to end the stream.
  std::optional<Result<SampleFacts>> next() override {
    if (position >= samples.size()) return std::nullopt;
    return samples[position++];
  }
  std::optional<Placement> place(const SampleFacts& sample, int64_t pts) override { return placer(sample, pts); }
  // Without a reader hook every sample reads as the same four bytes; the fake decoder ignores the
  // content.
  Result<std::span<const uint8_t>> read(const SampleFacts& sample) override {
    if (reader) return reader(sample);
    return std::span<const uint8_t>(bytes);
  }
};

// dts = 10 × index, duration 10, description 1; pts = dts + offset.
std::vector<Result<SampleFacts>> samples_with_offsets(std::vector<int32_t> offsets) {
  // Only the first sample is marked key. For example, offsets {10, 30} give pts 10 and 40.
  std::vector<Result<SampleFacts>> out;
  for (uint32_t i = 0; i < offsets.size(); ++i) {
    out.push_back(SampleFacts{int64_t{10} * i, offsets[i], 10, i, 1, i == 0});
  }
  return out;
}

struct Run {
  Status status = success();
  std::vector<Picture> pictures;
};

Run run_feed(FakeDecoder& decoder, FakeSource& source, bool accelerated = false, ColourCodes stream = {},
             std::function<Status(const Picture&)> sink_check = nullptr, std::atomic<bool>* cancel = nullptr,
             bool aside = true) {
  // When the caller passes no flag, a local one that is never set is used, so feed always gets a
  // live reference.
  std::atomic<bool> local_cancel{false};
  std::atomic<bool>& flag = cancel ? *cancel : local_cancel;
  Run run;
  const Grid grid{2, 2};
  // The sink stores each picture before sink_check sees it, so a refused picture is still counted
  // in run.pictures.
  run.status = feed(decoder, source, TimeBase{1, 100}, 0, grid, stream, accelerated, aside, flag, [&](Picture p) {
    run.pictures.push_back(p);
    return sink_check ? sink_check(run.pictures.back()) : success();
  });
  return run;
}

TEST(InterframeFeed, MatchesReorderedFramesToTheirSamples) {
  // Decode order I P B B P B: presentation 10 40 20 30 70 50.
  for (const bool aside : {true, false}) {
    SCOPED_TRACE(aside ? "reduced aside" : "reduced between decodes");
    FakeDecoder decoder;
    // With delay 2, frames come back late and in pts order, so the feed must match them to samples
    // by pts and not by send order.
    decoder.delay = 2;
    FakeSource source;
    // Offsets on dts 0 to 50 give pts 10, 40, 20, 30, 70, 50. The placer shifts each one by −10,
    // so the pts 40 frame gets time (40−10)/100 = 0.3.
    source.samples = samples_with_offsets({10, 30, 0, 0, 30, 0});
    source.placer = [](const SampleFacts& s, int64_t pts) { return Placement{pts - 10, s.duration}; };
    const auto run = run_feed(decoder, source, false, {}, nullptr, nullptr, aside);
    ASSERT_TRUE(run.status.ok()) << run.status.error();

    ASSERT_EQ(decoder.sent.size(), 6u);
    // The packet keeps the sample's own pts 40 and dts 10, not a renumbered value.
    EXPECT_EQ(decoder.sent[1].pts, 40);
    EXPECT_EQ(decoder.sent[1].dts, 10);
    EXPECT_EQ(decoder.sent[1].duration, 10);
    EXPECT_TRUE(decoder.sent[0].key);
    EXPECT_FALSE(decoder.sent[1].key);

    const std::vector<int64_t> presented = {10, 20, 30, 40, 50, 70};
    ASSERT_EQ(run.pictures.size(), presented.size());
    for (size_t i = 0; i < presented.size(); ++i) {
      // The timeline place decides the time; the pixels prove which frame it was.
      EXPECT_DOUBLE_EQ(run.pictures[i].time, double(presented[i] - 10) / 100) << i;
      ASSERT_TRUE(run.pictures[i].duration.has_value());
      // A sample duration of 10 ticks in a 1/100 time base is 0.1.
      EXPECT_DOUBLE_EQ(*run.pictures[i].duration, 0.1);
      EXPECT_EQ(run.pictures[i].pixels[0], presented[i]) << i;
      // The 2×2 grid gives 4 cells for each of 3 planes.
      EXPECT_EQ(run.pictures[i].pixels.size(), 12u);
    }
  }
}

TEST(InterframeFeed, AZeroDurationGivesNoPictureDuration) {
  FakeDecoder decoder;
  FakeSource source;
  source.samples = samples_with_offsets({0, 0});
  // A placement duration of 0 yields a picture with no duration rather than a duration of 0.
  source.placer = [](const SampleFacts&, int64_t pts) { return Placement{pts, 0}; };
  const auto run = run_feed(decoder, source);
  ASSERT_TRUE(run.status.ok()) << run.status.error();
  ASSERT_EQ(run.pictures.size(), 2u);
  EXPECT_FALSE(run.pictures[1].duration.has_value());
}

TEST(InterframeFeed, HoldsAtMost256SamplesWaitingForFrames) {
  struct Case {
    size_t samples;
    size_t sent;
    const char* text;
  };
  const Case cases[] = {
      {256, 256, "The built-in decoder did not return all presented frames."},
      {257, 256, "The built-in decoder stopped returning video frames in order."},
  };
  for (const auto& c : cases) {
    FakeDecoder decoder;
    // The decoder never returns anything, and delay 100000 keeps it from releasing, so every sent
    // sample keeps waiting.
    decoder.returns = [](int64_t) { return std::deque<Result<Received>>{}; };
    decoder.delay = 100000;
    FakeSource source;
    source.samples = samples_with_offsets(std::vector<int32_t>(c.samples, 0));
    // With 256 samples, all are sent and the failure comes at the end, when frames are missing. A
    // 257th sample would exceed the limit, so feed stops with the ordering error after 256 sends.
    const auto run = run_feed(decoder, source);
    ASSERT_FALSE(run.status.ok()) << c.samples;
    EXPECT_EQ(run.status.error(), c.text) << c.samples;
    EXPECT_EQ(decoder.sent.size(), c.sent) << c.samples;
  }
  // A decoder that keeps 255 frames back stays within the limit.
  FakeDecoder decoder;
  decoder.delay = 255;
  FakeSource source;
  // 600 samples pass far more than 256 through the feed, which shows the limit counts samples
  // waiting, not samples sent.
  source.samples = samples_with_offsets(std::vector<int32_t>(600, 0));
  const auto run = run_feed(decoder, source);
  ASSERT_TRUE(run.status.ok()) << run.status.error();
  EXPECT_EQ(run.pictures.size(), 600u);
}

TEST(InterframeFeed, SamplesNoEditShowsAreDecodedButNeverDelivered) {
  // The first two samples lie before the edit. One decoder returns their frames, one drops
  // them; neither is an error.
  for (const bool returns_hidden : {true, false}) {
    FakeDecoder decoder;
    if (!returns_hidden) {
      decoder.returns = [](int64_t pts) {
        std::deque<Result<Received>> out;
        // This decoder drops the frames for pts 0 and 10, the two hidden samples.
        if (pts >= 20) out.push_back(Received{Received::Kind::Frame, frame_for(pts)});
        return out;
      };
    }
    FakeSource source;
    source.samples = samples_with_offsets({0, 0, 0, 0});
    // Samples with pts below 20 get no timeline place; the rest shift by 20, so pts 20 becomes
    // time 0.
    source.placer = [](const SampleFacts& s, int64_t pts) -> std::optional<Placement> {
      if (pts < 20) return std::nullopt;
      return Placement{pts - 20, s.duration};
    };
    const auto run = run_feed(decoder, source);
    ASSERT_TRUE(run.status.ok()) << run.status.error();
    // All four samples still reach the decoder; only the two placed ones reach the sink.
    EXPECT_EQ(decoder.sent.size(), 4u);
    ASSERT_EQ(run.pictures.size(), 2u);
    EXPECT_DOUBLE_EQ(run.pictures[0].time, 0.0);
    EXPECT_EQ(run.pictures[0].pixels[0], 20);
  }
}

TEST(InterframeFeed, FailsWithTheCauseOfEachFault) {
  using R = std::deque<Result<Received>>;
  struct Case {
    const char* name;
    std::function<void(FakeDecoder&, FakeSource&)> setup;
    const char* text;
    size_t pictures_before;
  };
  // Each case breaks one thing in a five-sample run with pts 0 to 40. It gives the exact error and
  // the number of pictures delivered first, and every case runs in both reduction modes.
  const Case cases[] = {
      {"broken sample table",
       [](FakeDecoder&, FakeSource& s) { s.samples[2] = fail("The track has an invalid sample table."); },
       "Reading the video sample table: The track has an invalid sample table.", 2},
      {"second sample description", [](FakeDecoder&, FakeSource& s) { s.samples[3]->description_id = 2; },
       "This video changes its sample description. Use the compatibility scanner.", 3},
      {"no sample description", [](FakeDecoder&, FakeSource& s) { s.samples[0]->description_id = 0; },
       "This video changes its sample description. Use the compatibility scanner.", 0},
      {"negative decode time",
       [](FakeDecoder&, FakeSource& s) {
         // The dts is negative while the pts, −5 + 100 = 95, is not; the dts alone triggers the
         // failure.
         s.samples[1]->dts = -5;
         s.samples[1]->composition_offset = 100;
       },
       "Invalid decoding timestamp.", 1},
      {"two samples with one timestamp",
       [](FakeDecoder& d, FakeSource& s) {
         // An offset of −10 gives sample 2 pts 10, the same as sample 1. Delay 2 has released no
         // frame yet, so the duplicate is reported before any picture.
         d.delay = 2;
         s.samples[2]->composition_offset = -10;
       },
       "Duplicate video timestamps require the compatibility scanner.", 0},
      {"sample cannot be read",
       [](FakeDecoder&, FakeSource& s) {
         s.reader = [&s](const SampleFacts& f) -> Result<std::span<const uint8_t>> {
           // Index 2 is the third sample; the reader's message passes through unchanged and two
           // pictures precede it.
           if (f.index == 2) return fail("Reading sample 3: unexpected end of file");
           return std::span<const uint8_t>(s.bytes);
         };
       },
       "Reading sample 3: unexpected end of file", 2},
      {"decoder rejects a sample",
       [](FakeDecoder& d, FakeSource&) {
         // dts 20 is the third sample, so the message says frame 3 and adds the decoder's reason.
         d.on_send = [](const Packet& p) { return p.dts == 20 ? Status(fail("Invalid data found")) : success(); };
       },
       "Decoding frame 3: Invalid data found", 2},
      {"flush fails",
       [](FakeDecoder& d, FakeSource&) {
         d.flush_status = fail("stuck");
         // Delay 1 keeps the last frame back, so four pictures arrive before the flush fails.
         d.delay = 1;
       },
       "Finishing the built-in decode: stuck", 4},
      {"receive fails",
       [](FakeDecoder& d, FakeSource&) {
         d.returns = [](int64_t pts) {
           // pts 0 is delivered first, then the failed receive for pts 10 ends the run.
           return pts == 10 ? R{fail("lost")} : R{Received{Received::Kind::Frame, frame_for(pts)}};
         };
       },
       "Reading decoded video: lost", 1},
      {"frame without timestamp",
       [](FakeDecoder& d, FakeSource&) {
         d.returns = [](int64_t pts) {
           return R{Received{Received::Kind::Frame, frame_for(pts == 20 ? std::nullopt : std::optional(pts))}};
         };
       },
       "The decoder returned a frame without a timestamp.", 2},
      {"timestamp never sent",
       [](FakeDecoder& d, FakeSource&) {
         // Every frame carries a pts that was never sent, so the very first one fails.
         d.returns = [](int64_t pts) { return R{Received{Received::Kind::Frame, frame_for(pts + 1)}}; };
       },
       "The decoder returned an unexpected video timestamp.", 0},
      {"timestamp returned twice",
       [](FakeDecoder& d, FakeSource&) {
         d.returns = [](int64_t pts) {
           // The first copy of pts 0 is delivered; the second no longer matches a waiting sample.
           return R{Received{Received::Kind::Frame, frame_for(pts)}, Received{Received::Kind::Frame, frame_for(pts)}};
         };
       },
       "The decoder returned an unexpected video timestamp.", 1},
      {"not a video frame",
       [](FakeDecoder& d, FakeSource&) {
         d.returns = [](int64_t) { return R{Received{Received::Kind::NotVideo, {}}}; };
       },
       "The decoder returned an unexpected frame type.", 0},
      {"no output parameters", [](FakeDecoder& d, FakeSource&) { d.report_output = false; },
       "The decoder did not report its output format.", 0},
      {"unconvertible pixel format", [](FakeDecoder& d, FakeSource&) { d.out.pixel_format = AV_PIX_FMT_NV12; },
       "Unsupported format nv12", 0},
      {"a presented frame never comes back",
       [](FakeDecoder& d, FakeSource&) {
         // Frame 30 is dropped while the others arrive, so the gap is only found after the flush,
         // with four pictures already delivered.
         d.returns = [](int64_t pts) { return pts == 30 ? R{} : R{Received{Received::Kind::Frame, frame_for(pts)}}; };
       },
       "The built-in decoder did not return all presented frames.", 4},
  };
  for (const auto& c : cases) {
    for (const bool aside : {true, false}) {
      FakeDecoder decoder;
      FakeSource source;
      source.samples = samples_with_offsets({0, 0, 0, 0, 0});
      c.setup(decoder, source);
      const auto run = run_feed(decoder, source, false, {}, nullptr, nullptr, aside);
      ASSERT_FALSE(run.status.ok()) << c.name << aside;
      EXPECT_EQ(run.status.error(), c.text) << c.name << aside;
      EXPECT_EQ(run.pictures.size(), c.pictures_before) << c.name << aside;
    }
  }
}

TEST(InterframeFeed, SkipsParameterOnlyOutputAndStopsOnASinkFailure) {
  FakeDecoder decoder;
  // A ParametersOnly result comes before each frame and must be skipped without error.
  decoder.returns = [](int64_t pts) {
    return std::deque<Result<Received>>{Received{Received::Kind::ParametersOnly, {}},
                                        Received{Received::Kind::Frame, frame_for(pts)}};
  };
  FakeSource source;
  source.samples = samples_with_offsets({0, 0, 0, 0});
  auto run = run_feed(decoder, source);
  ASSERT_TRUE(run.status.ok()) << run.status.error();
  EXPECT_EQ(run.pictures.size(), 4u);

  // Aside, the next frame decodes while the refused one is reduced; between decodes it never does.
  for (const auto& [aside, sent] : {std::pair{true, size_t{3}}, std::pair{false, size_t{2}}}) {
    FakeDecoder failing;
    FakeSource again;
    again.samples = samples_with_offsets({0, 0, 0, 0});
    run = run_feed(
        failing, again, false, {},
        [](const Picture& p) {
          // Picture times are 0, 0.1 and so on, so the sink first refuses the second picture.
          return p.time > 0.05 ? Status(fail("The decoder returned an invalid picture.")) : success();
        },
        nullptr, aside);
    ASSERT_FALSE(run.status.ok());
    EXPECT_EQ(run.status.error(), "The decoder returned an invalid picture.");
    EXPECT_EQ(failing.sent.size(), sent) << aside;
  }
}

TEST(InterframeFeed, AcceleratedDecodingRefusesRgbStreamsAndFullChroma) {
  struct Case {
    const char* name;
    bool accelerated;
    int stream_matrix;
    int output_format;
    bool refused;
  };
  // A stream matrix of 0 is the RGB-coded case; with acceleration only the 4:2:0 output passes,
  // while software decoding accepts 4:4:4 and GBRP.
  const Case cases[] = {
      {"accelerated 4:2:0", true, 1, AV_PIX_FMT_YUV420P, false},
      {"accelerated 8-bit 4:4:4", true, 1, AV_PIX_FMT_YUV444P, true},
      {"accelerated full-range 4:4:4", true, 1, AV_PIX_FMT_YUVJ444P, true},
      {"accelerated 10-bit 4:4:4", true, 1, AV_PIX_FMT_YUV444P10LE, true},
      {"accelerated 16-bit 4:4:4", true, 1, AV_PIX_FMT_YUV444P16LE, true},
      {"accelerated RGB-coded stream", true, 0, AV_PIX_FMT_YUV420P, true},
      {"software 4:4:4", false, 1, AV_PIX_FMT_YUV444P, false},
      {"software RGB-coded stream", false, 0, AV_PIX_FMT_GBRP, false},
  };
  for (const auto& c : cases) {
    FakeDecoder decoder;
    decoder.out.pixel_format = c.output_format;
    FakeSource source;
    source.samples = samples_with_offsets({0, 0, 0});
    // The first sample is hidden: the gate applies from the first presented frame.
    source.placer = [](const SampleFacts& s, int64_t pts) -> std::optional<Placement> {
      if (pts == 0) return std::nullopt;
      return Placement{pts, s.duration};
    };
    const auto run = run_feed(decoder, source, c.accelerated, ColourCodes{2, 1, 1, c.stream_matrix});
    if (c.refused) {
      ASSERT_FALSE(run.status.ok()) << c.name;
      EXPECT_EQ(run.status.error(), "This color format requires the built-in software decoder.") << c.name;
      // Sample 0 is hidden, so the refusal comes at sample 1, after two sends.
      EXPECT_EQ(decoder.sent.size(), 2u) << c.name;
    } else {
      EXPECT_TRUE(run.status.ok()) << c.name << ": " << run.status.error();
      EXPECT_EQ(run.pictures.size(), 2u) << c.name;
    }
  }
}

TEST(InterframeFeed, StopsQuietlyWhenCancelled) {
  FakeDecoder decoder;
  FakeSource source;
  source.samples = samples_with_offsets({0, 0, 0, 0, 0});
  std::atomic<bool> cancel{false};
  auto run = run_feed(
      decoder, source, false, {},
      [&](const Picture&) {
        // Cancelling from inside the sink after the first picture stops the loop before a second
        // one is delivered.
        cancel = true;
        return success();
      },
      &cancel);
  EXPECT_TRUE(run.status.ok());
  EXPECT_EQ(run.pictures.size(), 1u);
  EXPECT_EQ(decoder.sent.size(), 2u);  // one frame decodes ahead of the sink
  // A cancelled run returns without flushing the decoder.
  EXPECT_FALSE(decoder.flushed);

  // Cancelled while the decoder still holds frames: no completeness failure.
  FakeDecoder holding;
  // Delay 10 holds all three frames; cancel is set while reading the third sample, so feed returns
  // success with no pictures instead of a completeness error.
  holding.delay = 10;
  FakeSource more;
  more.samples = samples_with_offsets({0, 0, 0});
  more.reader = [&](const SampleFacts& s) -> Result<std::span<const uint8_t>> {
    if (s.index == 2) cancel = true;
    return std::span<const uint8_t>(more.bytes);
  };
  // The same flag is reused, so it must be cleared before the second run.
  cancel = false;
  run = run_feed(holding, more, false, {}, nullptr, &cancel);
  EXPECT_TRUE(run.status.ok()) << run.status.error();
  EXPECT_TRUE(run.pictures.empty());
}

TEST(InterframeEditList, AcceptsOneNormalSpeedEditAmongEmptyOnes) {
  using K = EditSegment::Kind;
  struct Case {
    const char* name;
    std::vector<EditSegment> segments;
    bool accepted;
  };
  // Empty segments pass at any rate. At most one Normal segment is allowed, and only at exactly
  // 0x10000; a second Normal, any Dwell or any other rate, even 0x10001, is refused.
  const Case cases[] = {
      {"no edit list", {}, true},
      {"one normal edit", {{K::Normal, 0x10000}}, true},
      {"empty then normal", {{K::Empty, 0}, {K::Normal, 0x10000}}, true},
      {"normal then trailing empty", {{K::Normal, 0x10000}, {K::Empty, 0}}, true},
      {"empty edits only", {{K::Empty, 0}, {K::Empty, 0}}, true},
      {"empty, normal, empty", {{K::Empty, 0}, {K::Normal, 0x10000}, {K::Empty, 0x10000}}, true},
      {"two normal edits", {{K::Normal, 0x10000}, {K::Normal, 0x10000}}, false},
      {"normal, empty, normal", {{K::Normal, 0x10000}, {K::Empty, 0}, {K::Normal, 0x10000}}, false},
      {"dwell", {{K::Dwell, 0}}, false},
      {"dwell after normal", {{K::Normal, 0x10000}, {K::Dwell, 0}}, false},
      {"double speed", {{K::Empty, 0}, {K::Normal, 0x20000}}, false},
      {"half speed", {{K::Normal, 0x8000}}, false},
      {"one step above normal", {{K::Normal, 0x10001}}, false},
  };
  for (const auto& c : cases) {
    const auto status = check_edit_list(c.segments);
    EXPECT_EQ(status.ok(), c.accepted) << c.name;
    if (!status.ok()) {
      EXPECT_EQ(status.error(), "This video’s edit list requires the compatibility scanner.") << c.name;
    }
  }
}

TEST(InterframeCodec, AcceptsOnlyTheExactCodes) {
  using K = Codec::Kind;
  // Matching is exact per code: both "mjpg" and "MJPG" map, but "AVC1" and "Jpeg" do not, and a
  // trailing space, a short code or an empty string fails.
  const std::pair<const char*, std::optional<K>> cases[] = {
      {"avc1", K::H264},       {"avc3", K::H264},       {"hev1", K::Hevc},       {"hvc1", K::Hevc},
      {"jpeg", K::MotionJpeg}, {"mjpg", K::MotionJpeg}, {"MJPG", K::MotionJpeg}, {"AVC1", std::nullopt},
      {"Jpeg", std::nullopt},  {"mjpa", std::nullopt},  {"apcn", std::nullopt},  {"avc", std::nullopt},
      {"avc1 ", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& [code, kind] : cases) {
    const auto codec = Codec::from_fourcc(code);
    EXPECT_EQ(codec.has_value(), kind.has_value()) << code;
    if (codec && kind) {
      EXPECT_EQ(codec->kind, *kind) << code;
    }
  }
}

TEST(InterframeFeed, ReducesAsideOnlyAboveHd) {
  const struct {
    uint64_t width, height;
    bool aside;
  } cases[] = {{0, 0, false},       {320, 180, false},  {1920, 1080, false},
               {1920, 1088, false}, {2048, 1080, true}, {3840, 2160, true}};
  for (const auto& c : cases) EXPECT_EQ(reduce_aside(c.width, c.height), c.aside) << c.width << "×" << c.height;
}

TEST(InterframeCodec, ThreadCountAndStreamColour) {
  // The result is the available count clamped to 1..4: 0 gives 1 and 64 gives 4.
  const std::pair<unsigned, unsigned> threads[] = {{0, 1}, {1, 1}, {3, 3}, {4, 4}, {64, 4}};
  for (const auto& [available, count] : threads) EXPECT_EQ(decoder_thread_count(available), count) << available;

  struct Case {
    int format;
    int range;
    int expected;
  };
  // A YUVJ pixel format with range code 0 comes back as range 2, while an explicit range 1 is
  // kept. A plain format or −1 keeps 0, and the other three colour fields pass through unchanged.
  const Case cases[] = {
      {AV_PIX_FMT_YUVJ420P, 0, 2}, {AV_PIX_FMT_YUVJ422P, 0, 2}, {AV_PIX_FMT_YUVJ444P, 0, 2},
      {AV_PIX_FMT_YUVJ420P, 1, 1}, {AV_PIX_FMT_YUV420P, 0, 0},  {-1, 0, 0},
  };
  for (const auto& c : cases) {
    CodecParameters parameters;
    parameters.pixel_format = c.format;
    parameters.colour = ColourCodes{c.range, 9, 16, 0};
    const auto colour = stream_colour(parameters);
    EXPECT_EQ(colour, (ColourCodes{c.expected, 9, 16, 0})) << c.format << "/" << c.range;
  }
}

}  // namespace
