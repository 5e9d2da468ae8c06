// Each forged movie names only the fields that matter to its case.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "qc_engine/prores/samples.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "mov/movie.hpp"
#include "support/boxes.hpp"
#include "support/fixtures.hpp"

using namespace qc_test;
namespace mov = qc_engine::mov;
using qc_engine::prores::MAX_SAMPLE_BYTES;
using qc_engine::prores::read_local_sample;
using qc_engine::prores::sample_at;
using qc_engine::prores::SampleLocation;
using qc_engine::prores::validate_local_sample;

namespace {

// Ten samples of 100 units, sizes 10..19, two chunks of five at 1000 and 5000.
mov::Track table_track() {
  // Sample i has dts i × 100. Chunk i / 5 holds it, and its offset is the chunk offset plus the
  // sizes of the earlier samples in that chunk: sample 2 sits at 1000 + 10 + 11 = 1021 and sample
  // 6 at 5000 + 15.
  mov::Track t;
  t.table.sample_count = 10;
  t.table.time_to_sample = {{10, 100}};
  for (uint32_t i = 0; i < 10; ++i) t.table.sizes.push_back(10 + i);
  t.table.sample_to_chunk = {{1, 5, 1}};
  t.table.chunk_offsets = {1000, 5000};
  return t;
}

// Each fragment lasts 1000 units and is 1 byte; only its dts and index vary between cases.
SampleLocation fragment(int64_t dts, uint32_t index) {
  SampleLocation s;
  s.dts = dts;
  s.index = index;
  s.duration = 1000;
  s.size = 1;
  return s;
}

}  // namespace

TEST(SampleAt, FindsTheSampleWhoseIntervalHoldsTheTarget) {
  struct Case {
    std::string what;
    mov::Track track;
    uint64_t target;
    uint32_t index;
    int64_t dts;
  };
  // Three zero-length samples at time 0 come first, and the lookup is expected to stop at sample 0
  // even for target 5000.
  mov::Track zero_delta = table_track();
  zero_delta.table.time_to_sample = {{3, 0}, {7, 100}};
  // The entry claims 50 samples but the table has 10, so it is cut to 10 and target 1,000,000
  // lands on sample 9 at 900.
  mov::Track long_entry = table_track();
  long_entry.table.time_to_sample = {{50, 100}};
  // Samples 0 to 3 start at 0, 100, 200 and 300, then each lasts 50: sample 4 spans 400 to 450 and
  // sample 5 spans 450 to 500, hence targets 420 and 460.
  mov::Track two_entries = table_track();
  two_entries.table.time_to_sample = {{4, 100}, {6, 50}};
  // The first entry covers all 0xFFFFFFFF samples, so the last one, 0xFFFFFFFE, starts at
  // 0xFFFFFFFE × 0xFFFFFFFF, about 1.8e19. That exceeds INT64_MAX, about 9.2e18, and the dts is
  // expected to saturate there rather than wrap.
  mov::Track hostile;
  hostile.table.sample_count = 0xFFFFFFFF;
  hostile.table.constant_size = 1;
  hostile.table.sample_to_chunk = {{1, 0xFFFFFFFF, 1}};
  hostile.table.chunk_offsets = {0};
  hostile.table.time_to_sample = {{0xFFFFFFFF, 0xFFFFFFFF}, {0xFFFFFFFF, 0xFFFFFFFF}};
  const std::vector<Case> cases = {
      {"first", table_track(), 0, 0, 0},
      {"inside the third", table_track(), 250, 2, 200},
      {"beyond the table", table_track(), 5000, 9, 900},
      {"zero delta ends the walk", zero_delta, 5000, 0, 0},
      {"entry cut to the samples left", long_entry, 1'000'000, 9, 900},
      {"second entry", two_entries, 420, 4, 400},
      {"second entry, later", two_entries, 460, 5, 450},
      {"times beyond the signed range saturate", hostile, UINT64_MAX, 0xFFFFFFFE, INT64_MAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The target is in track time units; a target past the last sample's end, as in "beyond the
    // table", resolves to the last sample.
    const auto s = sample_at(c.track, c.target);
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(s->index, c.index);
    EXPECT_EQ(s->dts, c.dts);
  }
}

TEST(SampleAt, ResolvesOffsetsDescriptionsCompositionAndSync) {
  mov::Track t = table_track();
  // From chunk 2 on, samples use description 2, so sample index 6 in the second chunk reports
  // description 2.
  t.table.sample_to_chunk = {{1, 5, 1}, {2, 5, 2}};
  // Samples 0 and 1 get offset 200, samples 2 to 4 get -100, and later samples get 0 because the
  // entries run out.
  t.table.composition_offsets = {{2, 200}, {3, -100}};
  // Sync numbers are 1-based: index 0 and index 7 are sync, index 6 is not.
  t.table.sync_samples = std::vector<uint32_t>{1, 8};
  const auto seventh = sample_at(t, 600);
  ASSERT_TRUE(seventh.ok());
  EXPECT_EQ(seventh->index, 6u);
  EXPECT_EQ(seventh->offset, 5000u + 15);
  EXPECT_EQ(seventh->size, 16u);
  EXPECT_EQ(seventh->description_id, 2u);
  EXPECT_EQ(seventh->composition_offset, 0);  // beyond the composition entries
  EXPECT_FALSE(seventh->sync);
  const auto third = sample_at(t, 200);
  EXPECT_EQ(third->composition_offset, -100);
  EXPECT_EQ(third->offset, 1000u + 10 + 11);
  EXPECT_TRUE(sample_at(t, 799)->sync);  // sample number 8

  // A constant size overrides the size list: index 6 is the second sample in chunk 2, so it sits
  // at 5000 + 4.
  t.table.constant_size = 4;
  const auto constant = sample_at(t, 600);
  EXPECT_EQ(constant->offset, 5000u + 4);
  EXPECT_EQ(constant->size, 4u);
}

// The chosen fragment is the last whose dts is at or before the target: 1500 picks index 1, and
// 99999 picks the last one.
TEST(SampleAt, FragmentSamples) {
  mov::Track frag;
  frag.fragment_samples = {fragment(0, 0), fragment(1000, 1), fragment(2000, 2)};
  EXPECT_EQ(sample_at(frag, 1500)->index, 1u);
  EXPECT_EQ(sample_at(frag, 99999)->index, 2u);
  mov::Track late;
  late.fragment_samples = {fragment(400, 0), fragment(1400, 1)};
  // A target before the first fragment's dts still resolves to the first fragment.
  EXPECT_EQ(sample_at(late, 100)->index, 0u);
  mov::Track ties;
  ties.fragment_samples = {fragment(0, 0), fragment(1000, 1), fragment(1000, 2)};
  // Among equal dts values the later fragment is taken.
  EXPECT_EQ(sample_at(ties, 1200)->index, 2u);
  // A table followed by fragments: beyond the table the later fragment wins.
  mov::Track mixed = table_track();
  mixed.fragment_samples = {fragment(1000, 10), fragment(2000, 11)};
  // The table spans 0 to 1000, so 950 stays in table sample 9, while 1500 picks fragment 10, which
  // starts at 1000.
  EXPECT_EQ(sample_at(mixed, 950)->index, 9u);
  EXPECT_EQ(sample_at(mixed, 1500)->index, 10u);
}

TEST(SampleAt, BrokenTablesAndEmptyTracks) {
  const std::string invalid = "The track has an invalid sample table.";
  struct Case {
    std::string what;
    mov::Track track;
    std::string error;
  };
  mov::Track no_stts = table_track();
  no_stts.table.time_to_sample.clear();
  mov::Track no_chunk = table_track();
  // Only one chunk offset exists, but target 900 is sample 9, which needs the second chunk.
  no_chunk.table.chunk_offsets = {1000};
  mov::Track no_size = table_track();
  // Three sizes for ten samples cannot size sample 9.
  no_size.table.sizes.resize(3);
  mov::Track no_stsc = table_track();
  no_stsc.table.sample_to_chunk.clear();
  mov::Track overflow = table_track();
  overflow.table.constant_size = 0xFFFFFFFF;
  // A chunk offset near UINT64_MAX plus whole samples of 0xFFFFFFFF bytes wraps past 64 bits, and
  // this must be reported as an invalid table.
  overflow.table.chunk_offsets = {UINT64_MAX - 10, UINT64_MAX - 5};
  const std::vector<Case> cases = {
      {"no time-to-sample entry", no_stts, invalid},
      {"missing chunk offset", no_chunk, invalid},
      {"missing size entry", no_size, invalid},
      {"no sample-to-chunk entry", no_stsc, invalid},
      {"offset overflow", overflow, invalid},
      {"no samples at all", mov::Track{}, "The track contains no samples."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto s = sample_at(c.track, 900);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), c.error);
  }
}

// The walk and the lookup agree on every sample of real movies.
TEST(TrackSamples, WalkAgreesWithLookup) {
  // Two B-frames and a five-frame GOP give the video track composition offsets and sparse sync
  // samples, and the PCM track adds a second, plain table.
  const auto path = ffmpeg_fixture(
      "walk.mov", {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=1", "-f", "lavfi", "-i",
                   "sine=duration=1:sample_rate=8000", "-c:v", "libx264", "-bf", "2", "-g", "5", "-c:a", "pcm_s16le"});
  const int fd = ::open(path.c_str(), O_RDONLY);
  auto movie = mov::open(fd);
  close(fd);
  ASSERT_TRUE(movie.ok()) << movie.error();
  for (const auto& track : movie->tracks) {
    auto walk = qc_engine::prores::track_samples(track);
    uint32_t n = 0;
    while (auto item = walk.next()) {
      ASSERT_TRUE(item->ok()) << item->error();
      // Looking up each walked sample by its own dts must return an identical SampleLocation,
      // compared field by field through ==.
      const auto looked_up = sample_at(track, uint64_t(item->value().dts));
      ASSERT_TRUE(looked_up.ok());
      EXPECT_EQ(looked_up.value(), item->value()) << n;
      ++n;
    }
    // The walk yields exactly one item per table sample.
    EXPECT_EQ(n, track.table.sample_count);
  }
}

// Passing over runs of alike samples must land exactly where the one-by-one walk goes, and
// must stop at every chunk, duration, composition-offset or size change.
TEST(TrackSamples, TakeAlikePassesOverExactlyTheAlikeRun) {
  mov::Track constant;
  // 8 + 8 + 12 + 12 = 40 samples across the four chunks. Runs end at the chunk starts (samples 8,
  // 16 and 28), at the duration change (25) and at the composition changes (10 and 30). The chunk
  // offsets are 1000 apart, far more than 8 × 6 bytes, so no run crosses a chunk.
  constant.table.sample_count = 40;
  constant.table.constant_size = 6;
  constant.table.time_to_sample = {{25, 1}, {15, 2}};
  constant.table.composition_offsets = {{10, 0}, {20, 3}, {10, -2}};
  constant.table.sample_to_chunk = {{1, 8, 1}, {3, 12, 2}};
  constant.table.chunk_offsets = {1000, 2000, 3000, 4000};
  // Every size differs from the one before, so no two neighbours are alike and take_alike must
  // always pass over nothing.
  mov::Track varying = table_track();

  for (const mov::Track* track : {&constant, &varying}) {
    std::vector<SampleLocation> all;
    auto reference = qc_engine::prores::track_samples(*track);
    while (auto item = reference.next()) all.push_back(item->value());
    ASSERT_EQ(all.size(), track->table.sample_count);

    // Alike means the same size, duration, description and composition offset, with the next
    // sample placed directly after this one both in the file and in time.
    const auto alike = [](const SampleLocation& a, const SampleLocation& b) {
      return a.size == b.size && a.duration == b.duration && a.description_id == b.description_id &&
             a.composition_offset == b.composition_offset && b.offset == a.offset + a.size &&
             b.dts == a.dts + a.duration;
    };
    // 0 must take nothing, and 100 is longer than any run in either track.
    for (const uint64_t most : {0, 1, 2, 3, 7, 100}) {
      for (size_t start = 0; start < all.size(); ++start) {
        SCOPED_TRACE(testing::Message() << "most " << most << ", after sample " << start);
        auto walk = qc_engine::prores::track_samples(*track);
        // Reads samples 0 through start, so the walk sits just after sample start before passing
        // over.
        for (size_t i = 0; i <= start; ++i) ASSERT_TRUE(walk.next().has_value());
        const uint64_t taken = walk.take_alike(most);
        ASSERT_LE(taken, most);
        // Passing over never reaches beyond the last sample.
        ASSERT_LT(start + taken, all.size());
        for (size_t i = start + 1; i <= start + taken; ++i) EXPECT_TRUE(alike(all[i - 1], all[i])) << i;
        if (track == &varying) {
          EXPECT_EQ(taken, 0u);
        }
        // Maximal: the fixture's chunks are apart and its runs differ, so a sample alike to the
        // one before is in the same run.
        if (track == &constant && taken < most && start + taken + 1 < all.size()) {
          EXPECT_FALSE(alike(all[start + taken], all[start + taken + 1]));
        }
        // After passing over, the next item must be exactly the reference sample that follows the
        // passed run, or the end of the walk.
        const auto after = walk.next();
        if (start + taken + 1 < all.size()) {
          ASSERT_TRUE(after.has_value());
          EXPECT_EQ(after->value(), all[start + taken + 1]);
        } else {
          EXPECT_FALSE(after.has_value());
        }
      }
    }
  }
}

TEST(TrackSamples, BrokenTablesEndTheWalkWithOneError) {
  mov::Track t = table_track();
  // With one chunk offset only samples 1 to 5 can be placed, so sample 6 fails.
  t.table.chunk_offsets = {1000};
  t.fragment_samples = {fragment(5000, 10)};
  auto walk = qc_engine::prores::track_samples(t);
  int ok = 0;
  std::optional<std::string> error;
  while (auto item = walk.next()) {
    if (item->ok()) {
      ++ok;
    } else {
      error = item->error();
    }
  }
  // The fragment at 5000 is never yielded as a good sample, because the walk ends after the error.
  EXPECT_EQ(ok, 5);
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, "the chunk tables do not place sample 6.");
  // Chunks that hold no samples are jumped, not walked one by one.
  mov::Track sparse = table_track();
  // Chunks 1 through 0xFFFFFFEF hold no samples, and the chunk that holds sample 1 has no offset
  // entry, so the very first item is an error.
  sparse.table.sample_to_chunk = {{1, 0, 1}, {0xFFFFFFF0, 5, 1}};
  auto sparse_walk = qc_engine::prores::track_samples(sparse);
  const auto first = sparse_walk.next();
  ASSERT_TRUE(first && !first->ok());
}

// --- Reading -------------------------------------------------------------------------------

namespace {

struct OneTrackMovie {
  mov::Movie movie;
  // The data reference's second field is true for the local movie and false for the external one;
  // description 1 points at reference 1.
  OneTrackMovie(bool external) {
    mov::Track t = table_track();
    t.descriptions.resize(1);
    t.descriptions[0].data_reference_index = 1;
    t.data_references = {{mov::fourcc("url "), !external}};
    movie.tracks.push_back(t);
  }
};

// Index 6 makes messages name sample 7, and description 1 leads to the movie's single data
// reference.
SampleLocation at(uint64_t offset, uint32_t size) {
  SampleLocation s;
  s.offset = offset;
  s.size = size;
  s.index = 6;
  s.description_id = 1;
  return s;
}

}  // namespace

TEST(ReadSample, GuardTakesTheFileAndTheSizeLimit) {
  const OneTrackMovie local(false), external(true);
  const std::string text = "Sample 7 points outside the movie or exceeds the packet size limit.";
  struct Case {
    std::string what;
    const mov::Movie* movie;
    SampleLocation location;
    uint64_t file_length;
    bool passes;
  };
  // A 2^40-byte file keeps the file-length bound out of the first two cases, so only the size
  // limit decides.
  const uint64_t big = 1ull << 40;
  const std::vector<Case> cases = {
      {"exactly 64 MiB", &local.movie, at(0, MAX_SAMPLE_BYTES), big, true},
      {"one byte more", &local.movie, at(0, MAX_SAMPLE_BYTES + 1), big, false},
      {"ends at the file end", &local.movie, at(90, 10), 100, true},
      {"one byte beyond", &local.movie, at(91, 10), 100, false},
      {"offset near the 64-bit limit", &local.movie, at(UINT64_MAX - 2, 10), UINT64_MAX - 1, false},
      {"external data reference", &external.movie, at(0, 10), 100, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The 0 is the track index into the one-track movie.
    const auto status = validate_local_sample(*c.movie, 0, c.location, c.file_length);
    EXPECT_EQ(status.ok(), c.passes);
    if (!c.passes) {
      EXPECT_EQ(status.error(), text);
    }
  }
}

TEST(ReadSample, ReadsExactBytesAndNamesEarlyEnds) {
  const OneTrackMovie local(false);
  Bytes data(64);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i);
  const int fd = memory_fd(data);
  std::vector<uint8_t> buffer(100, 0xEE);
  ASSERT_TRUE(read_local_sample(local.movie, fd, 0, at(10, 5), 64, buffer).ok());
  // The 100-byte buffer filled with 0xEE comes back holding exactly the five sample bytes, so the
  // read also resizes it to the sample size.
  EXPECT_EQ(buffer, (std::vector<uint8_t>{10, 11, 12, 13, 14}));
  // The caller's length says the data is there, the file does not: the read names the cause.
  const auto short_read = read_local_sample(local.movie, fd, 0, at(60, 10), 1000, buffer);
  ASSERT_FALSE(short_read.ok());
  EXPECT_EQ(short_read.error(), "Reading sample 7: unexpected end of file");
  close(fd);
}

TEST(ReadSample, ReadsTheSampleAtATimeFromAMovie) {
  ForgedMovie spec;
  ForgedTrack t;
  t.descriptions = {video_entry("apcn", 64, 48)};
  t.stts = {{3, 100}};
  t.sizes = {3, 4, 5};
  spec.tracks = {t};
  const Bytes file = make_movie(spec);
  const int fd = memory_fd(file);
  auto movie = mov::open(fd);
  ASSERT_TRUE(movie.ok()) << movie.error();
  // Three samples of 100 units: time 150 falls in the second sample's span of 100 to 200, whose 4
  // bytes are returned with its location.
  const auto second = qc_engine::prores::read_sample(*movie, fd, 0, 150);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(second->first.index, 1u);
  EXPECT_EQ(second->second, Bytes(4, 16 + 1));  // the builder fills sample i of track 1 with 16 + i
  // A negative time resolves to the first sample.
  EXPECT_EQ(qc_engine::prores::read_sample(*movie, fd, 0, -50)->first.index, 0u);
  close(fd);
}
