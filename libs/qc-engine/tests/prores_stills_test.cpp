/*
 * Builds small ProRes movies through an FFmpeg-backed fixture helper, runs the engine's inspection
 * on them and checks the decoded stills attached to the video track. A ten-frame movie is expected
 * to yield three stills at fixed targets, a one-frame movie one still, and a movie that is only
 * opened, or is not ProRes, none. The `locate` helper parses a movie and resolves the sample that
 * holds a track time. The damage test uses it to zero one sample's picture bytes and cut the file
 * inside another, then inspects again. Each still carries either a decoded frame or an error
 * string, and both forms are checked in their JSON shape too.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "mov/movie.hpp"
#include "prores/decode.hpp"
#include "qc_engine/prores/inspection.hpp"
#include "qc_engine/prores/samples.hpp"
#include "support/fixtures.hpp"
#include "support/prores_frames.hpp"

namespace {

namespace fs = std::filesystem;
using qc_engine::prores::DecodedFrame;
using qc_engine::prores::FrameSample;

// Ten frames at 25 fps, the movie header first so a cut file keeps it.
std::string ten_frames(const std::string& name, int profile, const std::string& pix_fmt) {
  // Returns only the movie path from the fixture result; the setparams tags are what make every
  // frame report color codes 1, 1, 1 below.
  return qc_test::prores_movie(
             name, "testsrc2=size=64x36:rate=25", profile, pix_fmt,
             {"-frames:v", "10", "-vf", "setparams=color_primaries=bt709:color_trc=bt709:colorspace=bt709", "-movflags",
              "+faststart"})
      .mov;
}

// An inspection failure is recorded as a non-fatal expectation and gives an empty vector, so the
// caller's size assertion then fails too; a file without a video track also gives an empty vector.
std::vector<FrameSample> stills_of(const std::string& path) {
  auto inspection = qc_engine::prores::inspect(path);
  EXPECT_TRUE(inspection.ok()) << inspection.error();
  if (!inspection.ok() || !inspection->video) return {};
  return inspection->video->samples;
}

TEST(ProResStills, StartMiddleAndNearTheEnd) {
  struct Case {
    const char* name;
    int profile;
    const char* pix_fmt;
    const char* chroma;
    uint8_t bits;
  };
  // The 4444 case expects 12 output bits although its source pixels are 10-bit, while the HQ case
  // expects 10.
  const Case cases[] = {{"stills-hq", 3, "yuv422p10le", "4:2:2", 10}, {"stills-4444", 4, "yuv444p10le", "4:4:4", 12}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto stills = stills_of(ten_frames(c.name, c.profile, c.pix_fmt));
    ASSERT_EQ(stills.size(), 3u);
    EXPECT_EQ(qc_engine::prores::idle_decoders(), 0u) << "the stills keep no decoder and its frame buffers";
    // Frame n starts at (n - 1) / 25 s, so target 0.2 s is frame 6 (5 / 25) and target 0.36 s is
    // frame 10 (9 / 25), the last; 0.2 and 0.36 are half and nine tenths of the 0.4 s the ten
    // frames span.
    const uint32_t frame_numbers[] = {1, 6, 10};
    const double targets[] = {0.0, 0.2, 0.36};
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_NEAR(stills[i].target_seconds, targets[i], 1e-9);
      ASSERT_TRUE(stills[i].outcome.ok()) << stills[i].outcome.error();
      const DecodedFrame& frame = *stills[i].outcome;
      EXPECT_EQ(frame.frame_number, frame_numbers[i]);
      // media_seconds is the frame's start time, for example frame 6 gives 5 / 25 = 0.2.
      EXPECT_NEAR(frame.media_seconds, (frame_numbers[i] - 1) / 25.0, 1e-9);
      EXPECT_EQ(frame.width, 64);
      EXPECT_EQ(frame.height, 36);
      EXPECT_EQ(frame.chroma, c.chroma);
      EXPECT_EQ(frame.output_bits, c.bits);
      EXPECT_EQ(frame.color_codes, (std::array<uint8_t, 3>{1, 1, 1}));
      EXPECT_LT(frame.luma_min, frame.luma_max);
      // The brightest luma code must fit the output depth: at most 1023 for 10 bits and 4095 for
      // 12 bits.
      EXPECT_LE(frame.luma_max, (1u << c.bits) - 1);
      // rfind with position 0 only matches at the start, so this is a prefix check on the preview
      // data URI.
      EXPECT_EQ(frame.preview.rfind("data:image/png;base64,iVBORw0KGgo", 0), 0u);
    }
    // A decoded still serializes its frame under outcome.Ok; the damage test checks the matching
    // Err form.
    const auto json = qc_engine::prores::to_json(stills[0]);
    EXPECT_TRUE(json["outcome"].contains("Ok"));
  }
}

// A single-sample movie yields one still of frame 1, not one per target.
TEST(ProResStills, OneSampleGivesOneStill) {
  const auto mov =
      qc_test::prores_movie("stills-single", "testsrc2=size=32x32:rate=25", 0, "yuv422p10le", {"-frames:v", "1"}).mov;
  const auto stills = stills_of(mov);
  ASSERT_EQ(stills.size(), 1u);
  ASSERT_TRUE(stills[0].outcome.ok()) << stills[0].outcome.error();
  EXPECT_EQ(stills[0].outcome->frame_number, 1u);
}

// open alone leaves samples empty, while inspect fills them only for ProRes; the MJPEG movie below
// is inspected and still gets none.
TEST(ProResStills, OnlyForProResAndOnlyWhenAsked) {
  const auto prores = ten_frames("stills-hq", 3, "yuv422p10le");
  auto opened = qc_engine::prores::open(prores);
  ASSERT_TRUE(opened.ok());
  ASSERT_TRUE(opened->video);
  EXPECT_TRUE(opened->video->samples.empty());

  const auto mjpeg = qc_test::ffmpeg_fixture(
      "stills-mjpeg.mov", {"-f", "lavfi", "-i", "testsrc2=size=64x36:rate=25", "-frames:v", "3", "-c:v", "mjpeg"});
  auto inspected = qc_engine::prores::inspect(mjpeg);
  ASSERT_TRUE(inspected.ok());
  ASSERT_TRUE(inspected->video);
  EXPECT_TRUE(inspected->video->samples.empty());
}

// The descriptor is closed right after parsing, since sample_at works only on the parsed track
// tables. The target is in track time units: 2560 and 4608 are 5 × 512 and 9 × 512, the starts of
// samples 5 and 9 when each frame lasts 512 units.
qc_engine::prores::SampleLocation locate(const std::string& path, uint64_t target) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  auto movie = qc_engine::mov::open(fd);
  ::close(fd);
  EXPECT_TRUE(movie.ok());
  auto location = qc_engine::prores::sample_at(movie->tracks[0], target);
  EXPECT_TRUE(location.ok());
  return *location;
}

TEST(ProResStills, ABadStillIsListedAndTheOthersStillDecode) {
  const auto source = ten_frames("stills-hq", 3, "yuv422p10le");
  const auto dir = qc_test::scratch_dir("stills-damage");
  const auto middle = locate(source, 2560);
  const auto last = locate(source, 4608);
  ASSERT_EQ(middle.index, 5u);
  ASSERT_EQ(last.index, 9u);

  // The middle sample's picture zeroed (its header kept); the file cut inside the last sample.
  const auto path = dir + "/damaged.mov";
  fs::copy_file(source, path);
  auto bytes = qc_test::read_file(path);
  // Only the bytes from 200 past the sample's start to its end are cleared, so the failure must
  // come from the decoder itself, as the "Decoding ProRes: " prefix check shows.
  std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(middle.offset + 200),
            bytes.begin() + static_cast<std::ptrdiff_t>(middle.offset + middle.size), 0);
  // The file now ends halfway through sample index 9, so that sample reaches past the end of the
  // file.
  bytes.resize(last.offset + last.size / 2);
  {
    // Written in its own scope so the stream is flushed and closed before the inspection reads the
    // path.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  const auto stills = stills_of(path);
  ASSERT_EQ(stills.size(), 3u);
  ASSERT_TRUE(stills[0].outcome.ok()) << stills[0].outcome.error();
  ASSERT_FALSE(stills[1].outcome.ok());
  EXPECT_EQ(stills[1].outcome.error().rfind("Decoding ProRes: ", 0), 0u) << stills[1].outcome.error();
  ASSERT_FALSE(stills[2].outcome.ok());
  // The message names sample 10, the 1-based number of index 9.
  EXPECT_EQ(stills[2].outcome.error(), "Sample 10 points outside the movie or exceeds the packet size limit.");
  // A failed still still reports the time it targeted.
  EXPECT_NEAR(stills[2].target_seconds, 0.36, 1e-9);
  const auto json = qc_engine::prores::to_json(stills[2]);
  EXPECT_EQ(json["outcome"]["Err"], stills[2].outcome.error());
}

}  // namespace
