/*
 * Feeds synthetic pictures to Detector through push() and consumes it with finish(), then checks
 * the black-picture and possible-glitch findings. Each finding is checked for its start and end
 * seconds, 1-based first frame, frame count and at_boundary flag, and the outcome for its frame
 * count and duration. Each Picture's pixels are three planes of equal length, Y then Cb then Cr,
 * and its time may repeat but not go back between pushes. Further tests cover the errors push()
 * and finish() return, the progress readings taken while pushing, and agreement of sum_abs_diff
 * and count_below with their portable:: loops.
 */
#include "qc_engine/scan/picture_detector.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "scan/picture/pixel_sums.hpp"

using namespace qc_engine::scan::picture;

namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr auto Black = FindingKind::BlackPicture;
constexpr auto Glitch = FindingKind::PossibleGlitch;

// A uniform picture of `cells` cells.
Picture flat(double time, uint8_t y, uint8_t cb = 128, uint8_t cr = 128, size_t cells = 100) {
  // assign fills the Y plane and each resize appends the next plane, so cells = 100 gives 300
  // bytes: 100 Y, then 100 Cb, then 100 Cr.
  Picture picture;
  picture.time = time;
  picture.pixels.assign(cells, y);
  picture.pixels.resize(2 * cells, cb);
  picture.pixels.resize(3 * cells, cr);
  return picture;
}

Picture with_duration(Picture picture, std::optional<double> duration) {
  picture.duration = duration;
  return picture;
}

// `dark` cells with Y cycling through 0..6, the others at `light`.
Picture dark_cells(size_t cells, size_t dark, uint8_t light = BLACK_LUMA_LIMIT) {
  // Cb 255 and Cr 0 are as far from neutral as a byte allows, so a black verdict here shows that
  // chroma plays no part in it.
  Picture picture = flat(0, light, 255, 0, cells);
  // i % BLACK_LUMA_LIMIT always stays below the limit, so every dark cell is strictly under it.
  for (size_t i = 0; i < dark; ++i) picture.pixels[i] = static_cast<uint8_t>(i % BLACK_LUMA_LIMIT);
  return picture;
}

// Every push is expected to succeed. finish() is called on an rvalue, so the detector cannot be
// used afterwards. A failed finish yields an empty DetectorOutcome, so later checks fail instead
// of reading a missing value.
DetectorOutcome run(std::vector<Picture> pictures, std::optional<double> fps = 25.0,
                    std::optional<double> movie = std::nullopt) {
  Detector detector = Detector::make(fps, movie);
  for (auto& picture : pictures) {
    const auto pushed = detector.push(std::move(picture));
    EXPECT_TRUE(pushed.ok()) << pushed.error();
  }
  auto outcome = std::move(detector).finish();
  EXPECT_TRUE(outcome.ok()) << outcome.error();
  return outcome.ok() ? std::move(outcome).value() : DetectorOutcome{};
}

// Pictures 0.04 s apart with the given lumas.
std::vector<Picture> lumas(std::initializer_list<int> ys) {
  std::vector<Picture> pictures;
  // Times step by 0.04 s, one frame at the default 25 fps, so each picture ends exactly where the
  // next one starts.
  for (int y : ys) pictures.push_back(flat(0.04 * static_cast<double>(pictures.size()), static_cast<uint8_t>(y)));
  return pictures;
}

struct Expected {
  FindingKind kind;
  double start, end;
  // first is the 1-based frame number of a run's first picture, and count is the number of
  // pictures in the run.
  uint64_t first, count;
  bool boundary;
};

void expect_findings(const std::vector<Finding>& found, const std::vector<Expected>& expected) {
  // The ASSERT leaves the helper on a size mismatch, so the indexing below never runs past either
  // vector.
  ASSERT_EQ(found.size(), expected.size());
  for (size_t i = 0; i < found.size(); ++i) {
    const auto& f = found[i];
    const auto& e = expected[i];
    EXPECT_EQ(f.kind, e.kind) << "finding " << i;
    EXPECT_DOUBLE_EQ(f.start_seconds, e.start) << "finding " << i;
    EXPECT_DOUBLE_EQ(f.end_seconds, e.end) << "finding " << i;
    EXPECT_EQ(f.first_frame, e.first) << "finding " << i;
    EXPECT_EQ(f.frame_count, e.count) << "finding " << i;
    EXPECT_EQ(f.at_boundary, e.boundary) << "finding " << i;
  }
}

}  // namespace

// Black needs at least 99% of the cells dark, rounded up. With 100 cells that is 99; 101 cells
// give 99.99 and so need 100. 7 cells give 6.93 and so need all 7, and 32400 cells need exactly
// 32076.
TEST(PictureDetector, BlackNeedsNinetyNinePercentOfCellsBelowSeven) {
  struct Case {
    size_t cells, dark;
    uint8_t light;
    bool black;
  };
  const Case cases[] = {
      {100, 100, 7, true},  {100, 99, 7, true},      {100, 98, 7, false},
      {100, 99, 255, true}, {100, 0, 7, false},      {100, 0, 6, true},  // Y = 6 is dark, Y = 7 is not
      {101, 100, 7, true},  {101, 99, 7, false},  // 99 × 101 ÷ 100 must not round down to 99 cells
      {7, 7, 7, true},      {7, 6, 7, false},        {1, 1, 7, true},
      {1, 0, 7, false},     {32400, 32076, 7, true}, {32400, 32075, 7, false},
  };
  for (const auto& c : cases) {
    const auto outcome = run({dark_cells(c.cells, c.dark, c.light)});
    EXPECT_EQ(outcome.findings.size(), c.black ? 1u : 0u) << c.cells << " cells, " << c.dark << " dark";
  }
}

// at_boundary is set when a run touches the first or the last picture but not both. An opening or
// closing run is flagged, while a run covering every picture, or one strictly inside, is not.
TEST(PictureDetector, BlackRunsAndTheirBoundaries) {
  struct Case {
    const char* name;
    std::initializer_list<int> ys;
    std::vector<Expected> findings;
  };
  // Non-black pictures at Y = 20 sit too close to black to count as glitches between black ones.
  const Case cases[] = {
      {"one black picture", {0}, {{Black, 0, 0.04, 1, 1, false}}},
      {"every picture black", {0, 3, 6, 0, 0}, {{Black, 0, 0.2, 1, 5, false}}},
      {"black opening", {0, 0, 0, 20, 20, 20}, {{Black, 0, 0.12, 1, 3, true}}},
      {"black ending", {20, 20, 0, 0}, {{Black, 0.08, 0.16, 3, 2, true}}},
      {"black middle", {20, 0, 0, 20}, {{Black, 0.04, 0.12, 2, 2, false}}},
      {"two runs", {0, 0, 20, 0, 0}, {{Black, 0, 0.08, 1, 2, true}, {Black, 0.12, 0.2, 4, 2, true}}},
      {"two inner runs", {20, 0, 20, 0, 20}, {{Black, 0.04, 0.08, 2, 1, false}, {Black, 0.12, 0.16, 4, 1, false}}},
      {"no black", {20, 91, 92}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto outcome = run(lumas(c.ys));
    expect_findings(outcome.findings, c.findings);
    // frames counts every pushed picture, black or not.
    EXPECT_EQ(outcome.frames, c.ys.size());
  }
}

TEST(PictureDetector, RunsJoinOnlyWithinTheTolerance) {
  // 0.004 − 0.002 is exactly the tolerance in binary; one step later is past it.
  const double edge = 2 * RUN_JOIN_TOLERANCE;
  // nextafter moves the second start up by the smallest step a double allows, just enough to leave
  // a gap wider than the tolerance.
  const double past = std::nextafter(edge, 1.0);
  struct Case {
    double second_time;
    size_t findings;
  };
  // The third case starts the second picture exactly where the first one ends, so there is no gap
  // at all.
  for (const Case c : {Case{edge, 1}, Case{past, 2}, Case{RUN_JOIN_TOLERANCE, 1}}) {
    const auto outcome = run({with_duration(flat(0, 0), RUN_JOIN_TOLERANCE), flat(c.second_time, 0)});
    ASSERT_EQ(outcome.findings.size(), c.findings) << c.second_time;
    if (c.findings == 1) {
      // The joined run ends at the second picture's start plus 0.04 s, which is 1 ÷ 25 s at the
      // default rate.
      expect_findings(outcome.findings, {{Black, 0, c.second_time + 0.04, 1, 2, false}});
    } else {
      // Split by time although the frame numbers follow on: both touch an end of the scan.
      expect_findings(outcome.findings,
                      {{Black, 0, RUN_JOIN_TOLERANCE, 1, 1, true}, {Black, past, past + 0.04, 2, 1, true}});
    }
  }
}

// A picture's end is its start plus its own duration when that is positive and not NaN. Failing
// that, it adds 1 ÷ fps when the rate is positive and not NaN, and otherwise 1 ÷ 24 s. The end is
// then cut at the next picture's start, and at the movie length when the picture starts before it;
// negative times count from 0. duration_seconds is the later of the last end and a non-NaN movie
// length, so one 0.04 s picture in a 20 s movie reports 20.
TEST(PictureDetector, PictureEndsFromDurationsNeighboursAndMovieLength) {
  struct Case {
    const char* name;
    std::vector<Picture> pictures;
    std::optional<double> fps, movie;
    std::vector<Expected> findings;
    double duration;
  };
  Case cases[] = {
      {"no rate: a 24th of a second",
       {flat(2, 0)},
       std::nullopt,
       std::nullopt,
       {{Black, 2, 2 + 1.0 / 24, 1, 1, false}},
       2 + 1.0 / 24},
      {"rate 0 falls back", {flat(2, 0)}, 0.0, std::nullopt, {{Black, 2, 2 + 1.0 / 24, 1, 1, false}}, 2 + 1.0 / 24},
      {"negative rate falls back",
       {flat(2, 0)},
       -30.0,
       std::nullopt,
       {{Black, 2, 2 + 1.0 / 24, 1, 1, false}},
       2 + 1.0 / 24},
      {"NaN rate falls back", {flat(2, 0)}, kNan, std::nullopt, {{Black, 2, 2 + 1.0 / 24, 1, 1, false}}, 2 + 1.0 / 24},
      {"rate 30", {flat(2, 0)}, 30.0, std::nullopt, {{Black, 2, 2 + 1.0 / 30, 1, 1, false}}, 2 + 1.0 / 30},
      {"own duration", {with_duration(flat(2, 0), 0.5)}, 30.0, std::nullopt, {{Black, 2, 2.5, 1, 1, false}}, 2.5},
      {"zero duration ignored",
       {with_duration(flat(2, 0), 0.0)},
       30.0,
       std::nullopt,
       {{Black, 2, 2 + 1.0 / 30, 1, 1, false}},
       2 + 1.0 / 30},
      {"NaN duration ignored",
       {with_duration(flat(2, 0), kNan)},
       30.0,
       std::nullopt,
       {{Black, 2, 2 + 1.0 / 30, 1, 1, false}},
       2 + 1.0 / 30},
      {"duration cut at the next picture",
       {with_duration(flat(1, 0), 5.0), flat(1.5, 90)},
       25.0,
       std::nullopt,
       {{Black, 1, 1.5, 1, 1, true}},
       1.54},
      {"short duration leaves a gap",
       {with_duration(flat(1, 0), 0.01), flat(1.5, 0)},
       25.0,
       std::nullopt,
       {{Black, 1, 1.01, 1, 1, true}, {Black, 1.5, 1.54, 2, 1, true}},
       1.54},
      {"last end lowered to the movie", {flat(9.99, 0)}, std::nullopt, 10.0, {{Black, 9.99, 10, 1, 1, false}}, 10},
      {"picture at the movie end keeps its end",
       {flat(10, 0)},
       std::nullopt,
       10.0,
       {{Black, 10, 10 + 1.0 / 24, 1, 1, false}},
       10 + 1.0 / 24},
      {"picture past the movie end keeps its end",
       {flat(10.5, 0)},
       std::nullopt,
       10.0,
       {{Black, 10.5, 10.5 + 1.0 / 24, 1, 1, false}},
       10.5 + 1.0 / 24},
      {"inner end lowered to the movie too",
       {flat(9.99, 0), flat(10.5, 0)},
       25.0,
       10.0,
       {{Black, 9.99, 10, 1, 1, true}, {Black, 10.5, 10.54, 2, 1, true}},
       10.54},
      {"movie longer than the pictures", {flat(0, 0)}, 25.0, 20.0, {{Black, 0, 0.04, 1, 1, false}}, 20},
      {"NaN movie duration yields the end", {flat(1, 0)}, 25.0, kNan, {{Black, 1, 1.04, 1, 1, false}}, 1.04},
      {"negative time starts at 0",
       {flat(-0.5, 0), flat(0.2, 0)},
       25.0,
       std::nullopt,
       {{Black, 0, 0.24, 1, 2, false}},
       0.24},
      {"end before the start is raised",
       {flat(-0.5, 0), flat(-0.25, 0)},
       25.0,
       std::nullopt,
       {{Black, 0, 0.04, 1, 2, false}},
       0.04},
  };
  // The loop variable is not const, so each case's pictures can be moved into run().
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto outcome = run(std::move(c.pictures), c.fps, c.movie);
    expect_findings(outcome.findings, c.findings);
    EXPECT_DOUBLE_EQ(outcome.duration_seconds, c.duration);
  }
}

TEST(PictureDetector, PossibleGlitchNeedsAgreeingNeighboursAndSharpChange) {
  // D = (2·|ΔY| + |ΔCb| + |ΔCr|) ÷ 4 on uniform pictures.
  struct Case {
    const char* name;
    Picture older, odd, next;
    bool glitch;
  };
  // Under the formula above, the odd picture must differ from both neighbours by at least 24,
  // while the neighbours differ by at most 8. Y 148 against 100 gives 96 ÷ 4 = 24 and counts, but
  // Y 147 with Cb 129 gives 95 ÷ 4 = 23.75 and does not. Neighbours at Y 100 and 116 give exactly
  // 8, and one more Cb step makes 8.25. Cb 224 alone gives 96 ÷ 4 = 24, but Cr 223 only 23.75.
  const Case cases[] = {
      {"identical neighbours", flat(0, 100), flat(0.04, 148), flat(0.08, 100), true},
      {"neighbours exactly 8 apart", flat(0, 100), flat(0.04, 170), flat(0.08, 116), true},
      {"neighbours just over 8 apart", flat(0, 100), flat(0.04, 170), flat(0.08, 116, 129), false},
      {"change exactly 24", flat(0, 100), flat(0.04, 148), flat(0.08, 100), true},
      {"change just under 24", flat(0, 100), flat(0.04, 147, 129), flat(0.08, 100), false},
      {"change only from the older", flat(0, 100), flat(0.04, 148), flat(0.08, 140), false},
      {"change only from the next", flat(0, 140), flat(0.04, 148), flat(0.08, 100), false},
      {"Cb counts once", flat(0, 100), flat(0.04, 100, 224), flat(0.08, 100), true},
      {"Cr counts once", flat(0, 100), flat(0.04, 100, 128, 223), flat(0.08, 100), false},
      {"black wins over glitch", flat(0, 100), flat(0.04, 0), flat(0.08, 100), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto outcome = run({c.older, c.odd, c.next});
    if (c.glitch) {
      expect_findings(outcome.findings, {{Glitch, 0.04, 0.08, 2, 1, false}});
    } else {
      // A Y = 0 picture is reported as black, so no glitch may appear among its findings.
      for (const auto& f : outcome.findings) EXPECT_NE(f.kind, Glitch);
    }
  }
}

TEST(PictureDetector, GlitchDifferenceIsPerCell) {
  // Half the cells 60 brighter, half 60 darker: the plane means agree but each cell moved.
  Picture odd = flat(0.04, 100);
  // Alternating cells at 160 and 40 keep the mean Y at 100, yet every cell moved by 60. That gives
  // 2·60 ÷ 4 = 30, above the 24 needed.
  for (size_t i = 0; i < 100; ++i) odd.pixels[i] = i % 2 ? 160 : 40;
  const auto outcome = run({flat(0, 100), odd, flat(0.08, 100)});
  expect_findings(outcome.findings, {{Glitch, 0.04, 0.08, 2, 1, false}});
}

TEST(PictureDetector, GlitchesNeedBothNeighbours) {
  struct Case {
    const char* name;
    std::initializer_list<int> ys;
    std::vector<Expected> findings;
  };
  // A glitch needs an agreeing neighbour on each side, so the first and last pictures never
  // qualify, and two odd pictures in a row spoil each other's neighbour. In the alternating case,
  // pictures 2, 3 and 4 each qualify and join into one finding from 0.04 to 0.16 s. A Y = 200
  // picture between black ones splits the black run in two, and each half touches an end of the
  // scan.
  const Case cases[] = {
      {"odd first picture", {200, 100, 100}, {}},
      {"odd last picture", {100, 100, 200}, {}},
      {"two odd pictures in a row", {100, 200, 200, 100}, {}},
      {"odd picture of two", {100, 200}, {}},
      {"alternating pictures join", {100, 200, 100, 200, 100}, {{Glitch, 0.04, 0.16, 2, 3, false}}},
      {"glitch inside a black run splits it",
       {0, 0, 200, 0, 0},
       {{Black, 0, 0.08, 1, 2, true}, {Glitch, 0.08, 0.12, 3, 1, false}, {Black, 0.12, 0.2, 4, 2, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_findings(run(lumas(c.ys)).findings, c.findings);
  }
}

// A picture is invalid when its time is not finite, or when its pixel count is zero or not a
// multiple of three. A time earlier than the previous picture's, or a different cell count, is
// reported as a change of frame size or order instead.
TEST(PictureDetector, RefusesBadPictures) {
  struct Case {
    const char* name;
    Picture first, second;
    const char* error;
  };
  Picture uneven = flat(0.04, 90);
  uneven.pixels.pop_back();
  Picture empty = flat(0.04, 90);
  empty.pixels.clear();
  const char* invalid = "The decoder returned an invalid picture.";
  const char* changed = "The decoder changed frame size or returned frames out of order.";
  const Case cases[] = {
      {"NaN time", flat(0, 90), flat(kNan, 90), invalid},
      {"infinite time", flat(0, 90), flat(kInf, 90), invalid},
      {"minus infinite time", flat(0, 90), flat(-kInf, 90), invalid},
      {"pixels not in threes", flat(0, 90), uneven, invalid},
      {"no pixels", flat(0, 90), empty, invalid},
      {"earlier picture", flat(1, 90), flat(std::nextafter(1.0, 0.0), 90), changed},
      {"other grid size", flat(0, 90), flat(0.04, 90, 128, 128, 99), changed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Detector detector = Detector::make(25.0, std::nullopt);
    ASSERT_TRUE(detector.push(c.first).ok());
    const auto pushed = detector.push(c.second);
    ASSERT_FALSE(pushed.ok());
    EXPECT_EQ(pushed.error(), c.error);
  }

  Detector first = Detector::make(25.0, std::nullopt);
  // The very first picture is checked too, even with no earlier picture to compare against.
  const auto pushed = first.push(flat(kNan, 90));
  ASSERT_FALSE(pushed.ok());
  EXPECT_EQ(pushed.error(), invalid);

  // finish() fails when nothing was pushed, even when a movie length is known.
  const auto none = Detector::make(25.0, 10.0).finish();
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "The scan decoded no video frames.");
}

TEST(PictureDetector, EqualTimesAreAccepted) {
  // Equal times are not out of order, and the three black pictures at 1 s merge into one run
  // ending 0.04 s later.
  const auto outcome = run({flat(1, 0), flat(1, 0), flat(1, 0)});
  EXPECT_EQ(outcome.frames, 3u);
  expect_findings(outcome.findings, {{Black, 1, 1.04, 1, 3, false}});
}

TEST(PictureDetector, ReportsProgressAsPicturesArrive) {
  Detector detector = Detector::make(std::nullopt, std::nullopt);
  EXPECT_EQ(detector.frames(), 0u);
  EXPECT_EQ(detector.scanned_seconds(), 0.0);
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(detector.push(flat(0.5 * i, 90)).ok());
    EXPECT_EQ(detector.frames(), static_cast<uint64_t>(i));
    // scanned_seconds() follows the time of the latest picture, 0.5 s per push here, and frames()
    // counts the pushes.
    EXPECT_EQ(detector.scanned_seconds(), 0.5 * i);
  }
  const auto outcome = std::move(detector).finish();
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(outcome->frames, 3u);
  EXPECT_TRUE(outcome->findings.empty());
  // Without a rate, the last picture at 1.5 s lasts 1 ÷ 24 s.
  EXPECT_DOUBLE_EQ(outcome->duration_seconds, 1.5 + 1.0 / 24);
}

TEST(PixelSums, VectorPassesMatchPlainLoops) {
  // The fixed seed gives the same bytes on every run.
  std::mt19937 random(7);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<uint8_t> a(300), b(300);
  for (auto& v : a) v = static_cast<uint8_t>(byte(random));
  for (auto& v : b) v = static_cast<uint8_t>(byte(random));
  a[5] = 0;
  // At offsets 0 and 1, index 5 lies inside every range longer than 5 − offset bytes, so the 0
  // against 255 pair is summed there.
  b[5] = 255;  // the widest difference
  // Offsets 0, 1 and 15 move the start, and sizes just below, at and above 16 and 32 end at
  // different points. The largest, 15 + 285, reaches exactly the end of the 300 bytes.
  for (size_t offset : {0, 1, 15}) {
    for (size_t size : {0, 1, 15, 16, 17, 31, 32, 33, 255, 285}) {
      EXPECT_EQ(sum_abs_diff(a.data() + offset, b.data() + offset, size),
                portable::sum_abs_diff(a.data() + offset, b.data() + offset, size))
          << offset << "+" << size;
      // Limits 0 and 255 are the edges: no byte is below 0, and only bytes under 255 count for a
      // limit of 255.
      for (int limit : {0, 1, 7, 128, 255}) {
        EXPECT_EQ(count_below(a.data() + offset, size, static_cast<uint8_t>(limit)),
                  portable::count_below(a.data() + offset, size, static_cast<uint8_t>(limit)))
            << offset << "+" << size << " below " << limit;
      }
    }
  }
  std::vector<uint8_t> zeros(64, 0), full(64, 255);
  // 64 × 255 = 16320, the largest sum these buffers can give.
  EXPECT_EQ(sum_abs_diff(zeros.data(), full.data(), 64), 64u * 255);
  EXPECT_EQ(count_below(zeros.data(), 64, 1), 64u);
  // count_below is strict, so bytes equal to the limit are not counted.
  EXPECT_EQ(count_below(full.data(), 64, 255), 0u);
}
