/*
 * Checks that Grid::make shrinks a frame so its longer side is at most 240 while keeping the
 * aspect ratio, and that it refuses a zero side with one message. It also checks that the ffmpeg
 * fixture helper returns the same cached path for the same arguments, and that the movie it makes
 * decodes to the expected frame count.
 */
#include <gtest/gtest.h>

#include "qc_engine/scan/picture.hpp"
#include "support/fixtures.hpp"

using qc_engine::scan::picture::Grid;

TEST(Grid, ScalesTheLongerSideTo240) {
  struct Case {
    uint32_t w, h, gw, gh;
  };
  // Neither side is rounded up here: 1716·240/4096 ≈ 100.5 gives 100. A tiny result is kept at 1,
  // as when 20·240/10000 ≈ 0.48 gives 1. Frames already within 240, like 200x100, keep their size.
  const Case cases[] = {
      {1920, 1080, 240, 135}, {4096, 1716, 240, 100}, {720, 576, 240, 192},
      {10000, 20, 240, 1},    {200, 100, 200, 100},   {1, 1, 1, 1},
      {1080, 1920, 135, 240}, {240, 240, 240, 240},   {0xFFFFFFFF, 1, 240, 1},
  };
  for (const auto& c : cases) {
    const auto grid = Grid::make(c.w, c.h);
    ASSERT_TRUE(grid.ok()) << c.w << "x" << c.h;
    EXPECT_EQ(grid->width, c.gw) << c.w << "x" << c.h;
    EXPECT_EQ(grid->height, c.gh) << c.w << "x" << c.h;
  }
}

TEST(Grid, RefusesEmptyDimensions) {
  for (auto [w, h] : {std::pair{0u, 10u}, {10u, 0u}, {0u, 0u}}) {
    const auto grid = Grid::make(w, h);
    ASSERT_FALSE(grid.ok());
    EXPECT_EQ(grid.error(), "The video has empty frame dimensions.");
  }
}

TEST(Fixtures, FfmpegMakesAndCachesAMovie) {
  const auto args =
      std::vector<std::string>{"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=24:duration=0.25", "-c:v", "mpeg4"};
  const auto first = qc_test::ffmpeg_fixture("tiny.mov", args);
  const auto second = qc_test::ffmpeg_fixture("tiny.mov", args);
  EXPECT_EQ(first, second);
  int status = -1;
  // testsrc2 at 24 frames a second for 0.25 s makes 6 frames, and -count_frames makes ffprobe
  // decode them to count rather than trust the header.
  const auto out = qc_test::run_capture(
      {"ffprobe", "-v", "error", "-count_frames", "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", first},
      &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "6\n");
}
