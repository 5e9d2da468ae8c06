/*
 * Exercises the libav-backed decoder against real encoded data, and the helper that splits
 * semi-planar frames into three planes. The first test encodes a small grey motion-JPEG picture
 * with ffmpeg and sends it three times with distinct timestamps. It drains after each send and
 * again after a flush, then checks timestamps, output size, sampled pixel values, the Ended marker
 * and that the thread count is frozen. The second test gives an HEVC configuration the decoder
 * refuses and checks the error text. The third fills NV12 and P010 frames with position-coded
 * values and reads them back plane by plane after conversion.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "qc_engine/scan/interframe.hpp"
#include "scan/interframe/libav_decoder.hpp"
#include "support/fixtures.hpp"

namespace {

using namespace qc_engine;
using namespace qc_engine::scan::interframe;

// Reads the whole file as bytes; a path that cannot be opened yields an empty vector, which the
// caller's ASSERT_FALSE catches.
std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(InterframeDecoder, MotionJpegFramesComeBackWithTheirTimestampsAndFullRange) {
  // The fixture is a single 64×48 MJPEG frame in yuvj422p, a full-range pixel format, so the luma
  // check below can tell full range from limited range.
  const auto path = qc_test::ffmpeg_fixture("grey.jpg", {"-f", "lavfi", "-i", "color=c=0x404040:s=64x48", "-frames:v",
                                                         "1", "-c:v", "mjpeg", "-pix_fmt", "yuvj422p", "-q:v", "2"});
  const auto jpeg = read_file(path);
  ASSERT_FALSE(jpeg.empty());

  CodecParameters parameters;
  parameters.width = 64;
  parameters.height = 48;
  // Only the width and height are set; nothing else in the parameters is needed to open this
  // decoder.
  auto decoder = Codec{Codec::Kind::MotionJpeg}.decoder(parameters);
  ASSERT_TRUE(decoder.ok()) << decoder.error();
  Decoder& d = **decoder;
  // The thread count is set before any packet is sent; the end of the test shows the same call is
  // refused once decoding has begun.
  ASSERT_TRUE(d.set_thread_count(2).ok());

  std::vector<int64_t> timestamps;
  // Drains the decoder until it reports something other than a frame, which is NeedsInput between
  // sends or Ended after the flush. An ASSERT inside this void lambda only returns from the
  // lambda, so a failure there skips the rest of that drain but not of the test.
  auto collect = [&] {
    for (;;) {
      auto received = d.receive();
      ASSERT_TRUE(received.ok()) << received.error();
      if (received->kind != Received::Kind::Frame) return;
      const Frame& frame = received->frame;
      ASSERT_TRUE(frame.timestamp.has_value());
      timestamps.push_back(*frame.timestamp);
      const auto output = d.output();
      ASSERT_TRUE(output.has_value());
      EXPECT_EQ(output->width, 64u);
      EXPECT_EQ(output->height, 48u);
      // The 8×6 grid has 48 cells per plane, so indices 0, 48 and 96 are the first cell of the
      // luma, first chroma and second chroma planes.
      const auto grid = pixels(frame, *output, ColourCodes{}, 8, 6);
      ASSERT_TRUE(grid.ok()) << grid.error();
      // 0x40 grey: full-range luma near 64 (limited range would read about 56), neutral chroma.
      EXPECT_NEAR((*grid)[0], 64, 2);
      EXPECT_NEAR((*grid)[48], 128, 2);
      EXPECT_NEAR((*grid)[96], 128, 2);
    }
  };
  // The same JPEG bytes go in as three key packets with pts 1000, 2000 and 3000 in a 1/24000 time
  // base; each frame must carry its packet's pts back unchanged.
  for (int64_t pts : {1000, 2000, 3000}) {
    Packet packet;
    packet.data = jpeg;
    packet.pts = packet.dts = pts;
    packet.duration = 1000;
    packet.time_base = TimeBase{1, 24000};
    packet.key = true;
    ASSERT_TRUE(d.send(packet).ok());
    collect();
  }
  // With two threads, frames can still be held after the last send; flushing and draining releases
  // them, and the combined order must match send order.
  ASSERT_TRUE(d.flush().ok());
  collect();
  EXPECT_EQ(timestamps, (std::vector<int64_t>{1000, 2000, 3000}));
  // The flush drain stopped on a non-frame result; one more receive must still report Ended rather
  // than NeedsInput.
  auto last = d.receive();
  ASSERT_TRUE(last.ok());
  EXPECT_EQ(last->kind, Received::Kind::Ended);
  // Decoding has started: the thread count is fixed now.
  EXPECT_FALSE(d.set_thread_count(3).ok());
}

TEST(InterframeDecoder, ACodecConfigurationTheDecoderRefusesFailsToOpen) {
  CodecParameters parameters;
  parameters.extradata = {0x01, 0x01, 0x60, 0,    0,    0, 0x90, 0,    0,    0,    0, 0,    0x5d, 0xf0,
                          0,    0xfc, 0xfd, 0xf8, 0xf8, 0, 0,    0x0f, 0x03, 0xa0, 0, 0x01, 0,    0xff};
  const auto decoder = Codec{Codec::Kind::Hevc}.decoder(parameters);
  ASSERT_FALSE(decoder.ok());
  // rfind with position 0 only matches at the start, so this checks the message begins with the
  // prefix; the size check below requires a reason after it.
  EXPECT_EQ(decoder.error().rfind("Opening the built-in decoder: ", 0), 0u) << decoder.error();
  EXPECT_GT(decoder.error().size(), std::string("Opening the built-in decoder: ").size());
}

// Frames downloaded from a hardware surface come as one luma plane and one interleaved
// chroma plane; the route needs three.
TEST(InterframeDecoder, SplitsInterleavedChromaIntoTwoPlanes) {
  // bytes selects 8-bit or 16-bit sample access in both put and get.
  struct Case {
    AVPixelFormat in, out;
    int bytes;  // per sample
  };
  for (const auto& c :
       {Case{AV_PIX_FMT_NV12, AV_PIX_FMT_YUV420P, 1}, Case{AV_PIX_FMT_P010LE, AV_PIX_FMT_YUV420P10LE, 2}}) {
    AvFramePtr frame(av_frame_alloc());
    frame->format = c.in;
    frame->width = 5;
    frame->height = 3;
    frame->pts = 77;
    ASSERT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
    // For 2-byte formats the value is shifted left by 6 and stored little-endian: 24 becomes
    // 0x0600, stored as 0x00 then 0x06. get reads without a shift, so the conversion must drop
    // those 6 bits to give back 24.
    auto put = [&](uint8_t* at, int v) {
      if (c.bytes == 1) {
        at[0] = static_cast<uint8_t>(v);
      } else {
        const int stored = v << 6;
        at[0] = static_cast<uint8_t>(stored & 0xFF);
        at[1] = static_cast<uint8_t>(stored >> 8);
      }
    };
    // Luma holds 10·row + column, so each sample names its own position.
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) put(frame->data[0] + y * frame->linesize[0] + x * c.bytes, 10 * y + x);
    // A 5×3 frame has 3×2 chroma positions. Even slots of the interleaved plane get 100 + 10·row +
    // column and odd slots get 200 + 10·row + column.
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) {
        put(frame->data[1] + y * frame->linesize[1] + 2 * x * c.bytes, 100 + 10 * y + x);
        put(frame->data[1] + y * frame->linesize[1] + (2 * x + 1) * c.bytes, 200 + 10 * y + x);
      }

    auto planar = to_three_planes(std::move(frame));
    ASSERT_TRUE(planar.ok()) << planar.error();
    const AVFrame* out = planar->get();
    EXPECT_EQ(out->format, c.out);
    EXPECT_EQ(out->pts, 77);
    auto get = [&](int plane, int x, int y) {
      const uint8_t* at = out->data[plane] + y * out->linesize[plane] + x * c.bytes;
      return c.bytes == 1 ? int{at[0]} : int{at[0] | at[1] << 8};
    };
    // (4,2) is the last luma sample: 10·2 + 4 = 24. Chroma (2,1) must read 112 in plane 1 and 212
    // in plane 2, which shows the pairs were split, including the odd-width last column.
    EXPECT_EQ(get(0, 4, 2), 24);
    EXPECT_EQ(get(1, 0, 0), 100);
    EXPECT_EQ(get(2, 0, 0), 200);
    EXPECT_EQ(get(1, 2, 1), 112);
    EXPECT_EQ(get(2, 2, 1), 212);
  }
  // A packed format has no separate chroma plane to split; it is refused, and the message names it
  // by its libav name.
  AvFramePtr packed(av_frame_alloc());
  packed->format = AV_PIX_FMT_YUYV422;
  packed->width = 4;
  packed->height = 2;
  ASSERT_EQ(av_frame_get_buffer(packed.get(), 0), 0);
  const auto refused = to_three_planes(std::move(packed));
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("yuyv422"), std::string::npos) << refused.error();
}

}  // namespace
