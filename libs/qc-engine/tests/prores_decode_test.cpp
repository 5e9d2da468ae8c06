/*
 * Tests the ProRes decoding layer, mostly against real frames made by ffmpeg's encoder. The memory
 * guard is checked on sizes worked out from synthetic headers. decode_picture is checked for its
 * planes, depth and colour codes, and for luma samples that match ffmpeg's own decode byte for
 * byte. Further tests check that the third argument of decode_picture gives the same bytes either
 * way, that a decoder returns to the pool only once its picture is dropped, and that unreadable or
 * damaged frames are refused with the expected messages.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "prores/decode.hpp"
#include "prores/preview.hpp"
#include "support/fixtures.hpp"
#include "support/prores_frames.hpp"

namespace {

using qc_engine::prores::decode_picture;
using qc_engine::prores::DECODED_MEMORY_LIMIT;
using qc_engine::prores::decoded_memory_need;
using qc_engine::prores::ProResFrameHeader;

ProResFrameHeader header_of(uint16_t w, uint16_t h, bool chroma_444, uint8_t interlace, uint8_t alpha) {
  ProResFrameHeader header;
  header.width = w;
  header.height = h;
  header.chroma_format = chroma_444 ? 3 : 2;
  header.interlace_mode = interlace;
  header.alpha_type = alpha;
  return header;
}

// The expected sizes show the rule. Width is rounded up to a multiple of 16. Height is rounded up
// to 16 when progressive and to 32 when interlace_mode is non-zero. The padded area is then
// weighted 8 bytes per pixel for 4:2:2 or 12 for 4:4:4, plus 4 more with alpha. So 720 × 486 pads
// to 496 rows progressive but 512 interlaced, and 17 × 1 at 4:4:4 with alpha gives 16 × 32 × 32.
TEST(ProResMemoryGuard, PadsAndWeighsByChromaAndAlpha) {
  struct Case {
    uint16_t w, h;
    bool chroma_444;
    uint8_t interlace, alpha;
    uint64_t need;
  };
  const Case cases[] = {
      {1920, 1080, false, 0, 0, 8ull * 1920 * 1088},  {720, 486, false, 1, 0, 8ull * 720 * 512},
      {720, 486, false, 2, 0, 8ull * 720 * 512},      {720, 486, false, 0, 0, 8ull * 720 * 496},
      {1919, 1080, false, 0, 1, 12ull * 1920 * 1088}, {3840, 2160, true, 0, 0, 12ull * 3840 * 2160},
      {17, 1, true, 3, 2, 16ull * 32 * 32},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decoded_memory_need(header_of(c.w, c.h, c.chroma_444, c.interlace, c.alpha)), c.need)
        << c.w << "x" << c.h;
  }
}

// 8192 × 4096 at 4:4:4 with alpha already lies on the 16-pixel grid, so its need is 16 × 8192 ×
// 4096 = 536,870,912 bytes, exactly the limit. 8208 is the next width on that grid, the smallest
// step over.
TEST(ProResMemoryGuard, ExactlyTheLimitPasses) {
  const auto at_limit = header_of(8192, 4096, true, 0, 1);
  EXPECT_EQ(decoded_memory_need(at_limit), DECODED_MEMORY_LIMIT);
  EXPECT_TRUE(qc_engine::prores::check_decoded_memory(at_limit).ok());

  const auto over = qc_engine::prores::check_decoded_memory(header_of(8208, 4096, true, 0, 1));
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), "The 8208 × 4096 ProRes frame exceeds the decoded memory limit.");
}

// --- Real frames made by ffmpeg's ProRes encoder ---------------------------------------

using qc_test::read_file;

// Encodes two frames of the test pattern; a non-empty colours string adds a setparams filter, so
// the colour codes written into the header can be checked.
qc_test::ProResMovie prores_movie(const std::string& name, int profile, const std::string& pix_fmt,
                                  const std::string& size, const std::string& colours) {
  std::vector<std::string> extra = {"-frames:v", "2"};
  if (!colours.empty()) extra.insert(extra.end(), {"-vf", "setparams=" + colours});
  return qc_test::prores_movie(name, "testsrc2=size=" + size + ":rate=24", profile, pix_fmt, extra);
}

TEST(ProResDecode, EveryProfileDecodesAsFfmpegDoes) {
  const std::string bt709 = "color_primaries=bt709:color_trc=bt709:colorspace=bt709";
  const std::string pal = "color_primaries=bt470bg:color_trc=smpte170m:colorspace=bt470bg";
  struct Case {
    const char* name;
    int profile;
    const char* pix_fmt;
    const char* size;
    std::string colours;
    bool chroma_444;
    size_t planes;
    std::array<uint8_t, 3> codes;
  };
  const Case cases[] = {
      {"proxy", 0, "yuv422p10le", "70x40", bt709, false, 3, {1, 1, 1}},
      {"lt", 1, "yuv422p10le", "34x20", "", false, 3, {2, 2, 2}},
      {"standard", 2, "yuv422p10le", "64x36", pal, false, 3, {5, 6, 5}},
      {"hq", 3, "yuv422p10le", "64x36", bt709, false, 3, {1, 1, 1}},
      {"4444", 4, "yuv444p10le", "48x32", pal, true, 3, {5, 6, 5}},
      {"4444alpha", 4, "yuva444p10le", "48x32", bt709, true, 4, {1, 1, 1}},
      {"xq", 5, "yuv444p10le", "36x18", bt709, true, 3, {1, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto movie = prores_movie(std::string("decode-") + c.name, c.profile, c.pix_fmt, c.size, c.colours);
    ASSERT_EQ(movie.frames.size(), 2u);
    auto picture = decode_picture(movie.frames[0], 0);
    ASSERT_TRUE(picture.ok()) << picture.error();

    // 4:4:4 profiles must decode at 12 bits and 4:2:2 profiles at 10, in both depth and
    // sample_bits.
    const int expected_bits = c.chroma_444 ? 12 : 10;
    EXPECT_EQ(picture->depth, expected_bits);
    EXPECT_EQ(qc_engine::prores::is_444(picture->header), c.chroma_444);
    EXPECT_EQ(picture->sample_bits, expected_bits);
    EXPECT_EQ(picture->planes.size(), c.planes);
    EXPECT_EQ(std::to_string(picture->header.width) + "x" + std::to_string(picture->header.height), c.size);
    const std::array<uint8_t, 3> codes = {picture->header.color_primaries, picture->header.transfer,
                                          picture->header.matrix};
    EXPECT_EQ(codes, c.codes);

    // ffmpeg's own decode at the depth we expect must give the very same luma samples; a
    // decode at another depth would only match after a conversion that changes them.
    const std::string pix_fmt = c.chroma_444 ? "yuv444p12le" : "yuv422p10le";
    const auto reference = read_file(qc_test::ffmpeg_fixture(
        std::string("decode-") + c.name + ".yuv",
        {"-i", movie.mov, "-frames:v", "1", "-map", "0:v", "-f", "rawvideo", "-pix_fmt", pix_fmt}));
    const size_t w = picture->header.width;
    const size_t h = picture->header.height;
    // The reference is packed rawvideo, two little-endian bytes per sample, with the luma plane
    // first, so luma alone needs 2 × w × h bytes.
    ASSERT_GE(reference.size(), 2 * w * h);
    uint16_t ref_min = 65535, ref_max = 0;
    bool same_luma = true;
    for (size_t y = 0; y < h; ++y) {
      for (size_t x = 0; x < w; ++x) {
        // Reference rows are exactly 2 × w bytes apart, while decoded rows may be padded, so the
        // decoded address uses the plane's own stride.
        const auto* r = reference.data() + 2 * (y * w + x);
        const auto* p = picture->planes[0].data + y * picture->planes[0].stride + 2 * x;
        const uint16_t v = static_cast<uint16_t>(r[0] | r[1] << 8);
        ref_min = std::min(ref_min, v);
        ref_max = std::max(ref_max, v);
        same_luma = same_luma && r[0] == p[0] && r[1] == p[1];
      }
    }
    EXPECT_TRUE(same_luma);
    // The preview's luma extremes must equal those of ffmpeg's samples over the whole frame, not
    // just the pixels the preview shows.
    auto preview = qc_engine::prores::preview::render(*picture, picture->depth);
    ASSERT_TRUE(preview.ok()) << preview.error();
    EXPECT_EQ(preview->luma_min, ref_min);
    EXPECT_EQ(preview->luma_max, ref_max);
    EXPECT_LT(ref_min, ref_max);
  }
}

// The +ildct flag makes an interlaced frame; the header must report a non-zero interlace mode
// while height stays the full 48, not one field.
TEST(ProResDecode, InterlacedFrameDecodes) {
  const auto frames = qc_test::prores_movie("decode-interlaced", "testsrc2=size=64x48:rate=25", 3, "yuv422p10le",
                                            {"-frames:v", "1", "-flags", "+ildct"})
                          .frames;
  ASSERT_EQ(frames.size(), 1u);
  auto picture = decode_picture(frames[0], 5);
  ASSERT_TRUE(picture.ok()) << picture.error();
  EXPECT_NE(picture->header.interlace_mode, 0);
  EXPECT_EQ(picture->header.height, 48);
}

// Bytes of every plane row the picture covers.
std::vector<uint8_t> plane_bytes(const qc_engine::prores::DecodedPicture& picture) {
  std::vector<uint8_t> bytes;
  const bool full_chroma = qc_engine::prores::is_444(picture.header);
  for (size_t p = 0; p < picture.planes.size(); ++p) {
    const auto& plane = picture.planes[p];
    // Luma (plane 0) and alpha (plane 3) span the full width; 4:2:2 chroma spans half, rounded up,
    // so a width of 1919 gives 960.
    const size_t width = p == 0 || p == 3 || full_chroma ? picture.header.width : (picture.header.width + 1) / 2;
    for (size_t y = 0; y < picture.header.height; ++y) {
      // Only the 2 × width bytes each row covers are copied, so differing row padding between two
      // decodes cannot make equal pictures compare unequal.
      bytes.insert(bytes.end(), plane.data + y * plane.stride, plane.data + y * plane.stride + 2 * width);
    }
  }
  return bytes;
}

TEST(ProResDecode, SliceThreadsGiveTheSameBytes) {
  struct Case {
    const char* name;
    int profile;
    const char* pix_fmt;
  };
  for (const Case& c : {Case{"hq", 3, "yuv422p10le"}, Case{"4444alpha", 4, "yuva444p10le"}}) {
    SCOPED_TRACE(c.name);
    const auto movie = prores_movie(std::string("sliced-") + c.name, c.profile, c.pix_fmt, "640x360", "");
    ASSERT_FALSE(movie.frames.empty());
    auto alone = decode_picture(movie.frames[0], 0, false);
    auto sliced = decode_picture(movie.frames[0], 0, true);
    ASSERT_TRUE(alone.ok()) << alone.error();
    ASSERT_TRUE(sliced.ok()) << sliced.error();
    EXPECT_EQ(sliced->planes.size(), alone->planes.size());
    EXPECT_EQ(sliced->sample_bits, alone->sample_bits);
    EXPECT_TRUE(plane_bytes(*sliced) == plane_bytes(*alone));
  }
}

// A decoder lent out again while its last picture is held would allocate a second frame.
TEST(ProResDecode, ADecoderReturnsToThePoolOnlyWithItsPicture) {
  const auto movie = prores_movie("decode-pool", 3, "yuv422p10le", "64x36", "");
  ASSERT_FALSE(movie.frames.empty());
  for (const bool sliced : {false, true}) {
    SCOPED_TRACE(sliced);
    // held is read while the picture is alive, so its decoder is not yet idle; leaving the scope
    // must add exactly one.
    size_t held = 0;
    {
      auto picture = decode_picture(movie.frames[0], 0, sliced);
      ASSERT_TRUE(picture.ok()) << picture.error();
      held = qc_engine::prores::idle_decoders();
    }
    EXPECT_EQ(qc_engine::prores::idle_decoders(), held + 1);
  }
}

// Uses EXPECT because gtest's ASSERT cannot return a value; on failure the empty vector makes the
// callers' size assertions fail instead.
std::vector<uint8_t> one_frame() {
  const auto movie = prores_movie("decode-damage", 3, "yuv422p10le", "64x36", "");
  EXPECT_FALSE(movie.frames.empty());
  return movie.frames.empty() ? std::vector<uint8_t>{} : movie.frames[0];
}

TEST(ProResDecode, RefusesFramesItCannotRead) {
  const auto good = one_frame();
  ASSERT_GT(good.size(), 200u);
  // The frame header starts at byte 8 with its own size as a big-endian 16-bit value, so the
  // picture header starts at 8 + header_size.
  const size_t header_size = size_t{good[8]} << 8 | good[9];

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::string prefix;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}, "Reading the ProRes header: "});
  auto not_icpf = good;
  not_icpf[4] = 'x';
  cases.push_back({"not icpf", not_icpf, "Reading the ProRes header: "});
  cases.push_back({"cut short", std::vector<uint8_t>(good.begin(), good.begin() + 100), "Reading the ProRes header: "});
  auto tiny_header = good;
  tiny_header[8] = 0;
  tiny_header[9] = 4;
  cases.push_back({"header size 4", tiny_header, "Reading the ProRes header: "});
  // Slice index and data scrambled: the decoder's damaged-slice flags must turn into a failure.
  auto scrambled = good;
  // From 8 bytes into the picture header onwards, each byte becomes i × 37 + 11, a fixed pattern,
  // so every run damages the frame identically.
  for (size_t i = 8 + header_size + 8; i < scrambled.size(); ++i) scrambled[i] = static_cast<uint8_t>(i * 37 + 11);
  cases.push_back({"scrambled slices", scrambled, "Decoding ProRes: "});
  auto zero_slices = good;
  std::fill(zero_slices.begin() + 8 + header_size, zero_slices.end(), 0);
  cases.push_back({"zeroed picture", zero_slices, "Decoding ProRes: "});

  // One slice of several claims more luma data than it holds: the decoder still returns a
  // frame, marked damaged.
  auto one_bad_slice = good;
  const size_t picture_header = 8 + header_size;
  // Bytes 5 and 6 of the picture header hold the slice count, big-endian; at least two slices let
  // one go bad while others stay intact.
  const size_t slice_count = size_t{good[picture_header + 5]} << 8 | good[picture_header + 6];
  ASSERT_GT(slice_count, 1u);
  // The top five bits of the picture header's first byte give its size, and the slice index after
  // it has 2 bytes per slice, so the sum is the first slice's first byte.
  const size_t first_slice = picture_header + (good[picture_header] >> 3) + 2 * slice_count;
  one_bad_slice[first_slice + 2] = 0xFF;
  one_bad_slice[first_slice + 3] = 0xFF;
  cases.push_back({"one damaged slice", one_bad_slice, "Decoding ProRes: "});

  for (const auto& c : cases) {
    auto picture = decode_picture(c.bytes, 0);
    ASSERT_FALSE(picture.ok()) << c.what;
    // rfind with position 0 matches only at the start, making this a starts-with check.
    EXPECT_EQ(picture.error().rfind(c.prefix, 0), 0u) << c.what << ": " << picture.error();
    // The library's bare error name alone ("Operation not permitted") tells a user nothing.
    if (c.prefix == "Decoding ProRes: ") {
      EXPECT_EQ(picture.error().rfind("Decoding ProRes: the frame is damaged ", 0), 0u)
          << c.what << ": " << picture.error();
    }
  }
}

TEST(ProResDecode, GuardRefusesBeforeDecoding) {
  auto huge = one_frame();
  ASSERT_GT(huge.size(), 30u);
  // 8208 × 4096, 4:4:4 with alpha: the header alone must stop it.
  huge[16] = 0x20;
  huge[17] = 0x10;
  huge[18] = 0x10;
  huge[19] = 0x00;
  huge[20] = static_cast<uint8_t>(0xC0 | (huge[20] & 0x3F));
  huge[25] = static_cast<uint8_t>((huge[25] & 0xF0) | 1);
  auto picture = decode_picture(huge, 0);
  ASSERT_FALSE(picture.ok());
  EXPECT_EQ(picture.error(), "The 8208 × 4096 ProRes frame exceeds the decoded memory limit.");
}

}  // namespace
