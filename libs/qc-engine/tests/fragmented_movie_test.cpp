// Fragmented movies and their edit lists, end to end: the inspection and both scan methods
// must see what the unfragmented twin shows.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
// GCC 12 misreads the variant inside Result as used before set.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "mov/movie.hpp"
#include "qc_engine/prores/inspection.hpp"
#include "qc_engine/scan/pipeline.hpp"
#include "support/boxes.hpp"
#include "support/fixtures.hpp"

using namespace qc_test;
namespace prores = qc_engine::prores;
namespace qs = qc_engine::scan;
namespace mov = qc_engine::mov;

namespace {

std::vector<std::string> two_seconds(const std::vector<std::string>& codecs) {
  std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=24:duration=2",
                                   "-f", "lavfi", "-i", "sine=frequency=440:duration=2:sample_rate=48000"};
  args.insert(args.end(), codecs.begin(), codecs.end());
  return args;
}

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

const std::vector<std::string> kProresPcm = {"-c:v", "prores_ks", "-c:a", "pcm_s16le"};
const std::vector<std::string> kH264Aac = {"-c:v", "libx264", "-g", "12", "-c:a", "aac"};

qs::ScanReport scan(const std::string& path, qs::ScanMethod method) {
  const auto inspection = prores::open(path);
  EXPECT_TRUE(inspection.ok()) << inspection.error();
  if (!inspection.ok()) return {};
  std::atomic<bool> cancel{false};
  const auto outcome = qs::scan_with_method(path, *inspection, method, cancel, [](const qs::ScanProgress&) {});
  EXPECT_TRUE(outcome.ok()) << outcome.error();
  if (!outcome.ok() || !outcome->has_value()) return {};
  return **outcome;
}

std::string scratch(const std::string& dir, const std::string& name, const Bytes& data) {
  const std::string path = scratch_dir(dir) + "/" + name;
  write_file(path, data);
  return path;
}

// Puts `child` right after the n-th track header and fixes the sizes of 'trak' and 'moov'.
// Only for files whose samples sit before 'moov' or are addressed from their 'moof'.
Bytes insert_after_tkhd(Bytes file, size_t track, const Bytes& child) {
  const size_t moov = *find_box(file, {"moov"});
  const size_t trak = *find_box(file, {"moov", "trak"}, track);
  const size_t tkhd = *find_box(file, {"moov", "trak", "tkhd"}, track);
  auto size_at = [&file](size_t at) {
    return uint32_t(file[at]) << 24 | uint32_t(file[at + 1]) << 16 | uint32_t(file[at + 2]) << 8 | file[at + 3];
  };
  const size_t at = tkhd + size_at(tkhd);
  file.insert(file.begin() + ptrdiff_t(at), child.begin(), child.end());
  put_u32(file, moov, size_at(moov) + uint32_t(child.size()));
  put_u32(file, trak, size_at(trak) + uint32_t(child.size()));
  return file;
}

Bytes edit_list(int64_t segment_duration, int64_t media_time) {
  return box(
      "edts",
      {full_box("elst", 0, 0, Fields().u32(1).u32(uint64_t(segment_duration)).u32(uint64_t(media_time)).u32(0x10000))});
}

}  // namespace

// ffmpeg's frag_keyframe without empty_moov keeps the first fragment's samples in 'moov',
// whose headers then cover only those.
TEST(FragmentedMovie, InspectsLikeItsTwin) {
  struct Case {
    std::string name;
    std::vector<std::string> codecs;
    bool stills;
    double extra_seconds;  // the fragmented copy has no edit list to trim the AAC priming
  };
  const std::vector<Case> cases = {
      {"prores_pcm.mov", kProresPcm, true, 0},
      {"h264_aac.mp4", kH264Aac, false, 1024.0 / 12288},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto plain = prores::inspect(ffmpeg_fixture(c.name, two_seconds(c.codecs)));
    const auto frag =
        prores::inspect(ffmpeg_fixture("frag_" + c.name, two_seconds(with(c.codecs, {"-movflags", "frag_keyframe"}))));
    ASSERT_TRUE(plain.ok() && frag.ok());
    ASSERT_TRUE(plain->video && frag->video);
    ASSERT_TRUE(plain->duration_seconds && frag->duration_seconds);
    EXPECT_NEAR(*frag->duration_seconds, *plain->duration_seconds + c.extra_seconds, 1e-3);
    EXPECT_EQ(frag->video->frame_count, 48u);
    EXPECT_EQ(frag->video->frame_count, plain->video->frame_count);
    ASSERT_TRUE(frag->video->average_fps);
    EXPECT_NEAR(*frag->video->average_fps, 24.0, 1e-9);
    ASSERT_EQ(frag->video->samples.size(), plain->video->samples.size());
    EXPECT_EQ(frag->video->samples.size(), c.stills ? 3u : 0u);
    for (size_t i = 0; i < frag->video->samples.size(); ++i) {
      EXPECT_EQ(frag->video->samples[i].target_seconds, plain->video->samples[i].target_seconds);
    }
    ASSERT_EQ(frag->audio.size(), 1u);
    if (c.stills) {
      // The fragments store PCM in packets of 1024 frames: the middle one, not one frame.
      const auto& sample = frag->audio[0].sample;
      ASSERT_TRUE(sample && sample->ok()) << (sample ? sample->error() : "");
      EXPECT_NEAR((*sample)->media_seconds, 1.0, 1024.0 / 48000);
    }
  }
}

TEST(FragmentedMovie, ScansLikeItsTwinOnBothMethods) {
  using Status = qs::audio::loudness::Integrated::Status;
  for (const auto& [name, codecs] : {std::pair{"prores_pcm.mov", kProresPcm}, std::pair{"h264_aac.mp4", kH264Aac}}) {
    const std::string plain = ffmpeg_fixture(name, two_seconds(codecs));
    const std::string frag =
        ffmpeg_fixture(std::string("frag_") + name, two_seconds(with(codecs, {"-movflags", "frag_keyframe"})));
    for (const auto method : {qs::ScanMethod::BuiltIn, qs::ScanMethod::Compatibility}) {
      SCOPED_TRACE(std::string(name) + (method == qs::ScanMethod::BuiltIn ? " builtIn" : " compatibility"));
      const auto a = scan(plain, method);
      const auto b = scan(frag, method);
      EXPECT_EQ(b.frames, 48u);
      EXPECT_EQ(b.frames, a.frames);
      EXPECT_EQ(b.decoder, a.decoder);
      EXPECT_EQ(b.audio.checked_tracks, a.audio.checked_tracks);
      ASSERT_EQ(b.audio.measurements.size(), 1u);
      EXPECT_EQ(b.audio.measurements[0].integrated_loudness.status, Status::Measured);
    }
  }
}

// 'mehd' says what the writer meant to write; the samples say what is there.
TEST(FragmentedMovie, DurationsCoverTheSamplesThatAreThere) {
  struct Case {
    std::string what;
    std::optional<uint32_t> mehd;  // movie time scale 1000
    uint32_t moov_samples;         // of the 50, at the start
    uint64_t first_fragment = 0;   // decode time of the first fragment without samples in moov
    std::optional<std::vector<std::array<int64_t, 3>>> elst = std::nullopt;
    double duration = 2.0;  // the movie's, in seconds
    bool bframes = false;   // one B-frame after each P-frame: display order shifted by one frame
  };
  using Edits = std::vector<std::array<int64_t, 3>>;
  const std::vector<Case> cases = {
      {"mehd claims 10.96 s", 10960, 0},
      {"mehd claims less", 1000, 0},
      {"no mehd", std::nullopt, 0},
      {"samples in moov and in a fragment", std::nullopt, 10},
      {"samples in moov, mehd claims more", 10960, 10},
      // The rate and the media duration are those of the samples, wherever they start.
      {"first fragment at 10 s", std::nullopt, 0, 25000, std::nullopt, 12.0},
      {"first fragment at 10 s, mehd claims 2 s", 2000, 0, 25000, std::nullopt, 12.0},
      // An empty edit delays the samples on the movie timeline.
      {"empty edit of 2.4 s", std::nullopt, 0, 0, Edits{{2400, -1, 0x10000}, {2000, 0, 0x10000}}, 4.4},
      {"empty edit, first fragment at 10 s", std::nullopt, 0, 25000, Edits{{2400, -1, 0x10000}, {2000, 25000, 0x10000}},
       4.4},
      // Packagers start the edit where the first frame is shown; every frame is shown until 2 s.
      {"B-frames, edit from the first composition offset", 2000, 0, 0, Edits{{0, 100, 0x10000}}, 2.0, true},
      // Without an edit the last frame is shown until 2.04 s.
      {"B-frames, no edit list", std::nullopt, 0, 0, std::nullopt, 2.04, true},
      // An edit of a stated length ends the movie, even before the last frame.
      {"B-frames, edit of 1.96 s", std::nullopt, 0, 0, Edits{{1960, 100, 0x10000}}, 1.96, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // 50 samples of 100 units at 2500 units a second: 2 s at 25 frames a second.
    ForgedTrack t{.timescale = 2500, .descriptions = {video_entry("avc1", 64, 48)}, .elst = c.elst};
    if (c.moov_samples) {
      t.stts = {{c.moov_samples, 100}};
      t.sizes.assign(c.moov_samples, 4);
    }
    std::vector<Bytes> mvex_children;
    if (c.mehd) mvex_children.push_back(full_box("mehd", 0, 0, Fields().u32(*c.mehd)));
    mvex_children.push_back(full_box("trex", 0, 0, Fields().u32(1).u32(1).u32(100).u32(4).u32(0)));
    const uint32_t in_fragment = 50 - c.moov_samples;
    Fields trun;
    trun.u32(in_fragment);
    if (c.bframes) {
      // Decoded I0 P2 B1 P4 B3 … P49, each shown one frame late.
      for (uint32_t i = 0; i < in_fragment; ++i) {
        const uint32_t shown = i == 0 || i == in_fragment - 1 ? i : i % 2 == 1 ? i + 1 : i - 1;
        trun.u32((shown + 1 - i) * 100);
      }
    }
    const Bytes moof = box(
        "moof", {box("traf", {full_box("tfhd", 0, 0x20000, Fields().u32(1)),
                              full_box("tfdt", 1, 0, Fields().u64(uint64_t(c.moov_samples) * 100 + c.first_fragment)),
                              full_box("trun", 0, c.bframes ? 0x800 : 0, trun)})});
    Bytes mvex;
    for (const auto& b : mvex_children) mvex.insert(mvex.end(), b.begin(), b.end());
    // The movie header covers the samples in 'moov', as writers leave it.
    const ForgedMovie spec{.timescale = 1000,
                           .duration = c.moov_samples * 40,
                           .tracks = {t},
                           .moov_extra = {box("mvex", mvex)},
                           .trailing = {moof, box("free", Bytes(200, 0))}};
    const auto inspection = prores::open(scratch("mehd", "m.mp4", make_movie(spec)));
    ASSERT_TRUE(inspection.ok()) << inspection.error();
    EXPECT_EQ(inspection->duration_seconds, c.duration);
    ASSERT_TRUE(inspection->video);
    EXPECT_EQ(inspection->video->frame_count, 50u);
    EXPECT_EQ(inspection->video->average_fps, 25.0);
  }
}

// A packager's fragments of H.264 with B-frames and no edit: the first frame is shown one
// frame late, so the last is shown until 2.08 s. The inspection ends where both scans end.
TEST(FragmentedMovie, InspectionEndsWhereTheScansEnd) {
  const std::string path = ffmpeg_fixture(
      "frag_bframes.mp4", {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=2", "-c:v", "libx264", "-bf", "2",
                           "-g", "25", "-movflags", "frag_keyframe+empty_moov+default_base_moof"});
  const auto inspection = prores::open(path);
  ASSERT_TRUE(inspection.ok()) << inspection.error();
  ASSERT_TRUE(inspection->duration_seconds);
  EXPECT_NEAR(*inspection->duration_seconds, 2.08, 1e-9);
  for (const auto method : {qs::ScanMethod::BuiltIn, qs::ScanMethod::Compatibility}) {
    SCOPED_TRACE(method == qs::ScanMethod::BuiltIn ? "builtIn" : "compatibility");
    const auto report = scan(path, method);
    EXPECT_EQ(report.frames, 50u);
    EXPECT_NEAR(report.duration_seconds, *inspection->duration_seconds, 1e-3);
  }
}

// A PCM track whose fragments start at 10 s: the sample measured is the middle one of the
// samples that are there, not the one at half the time from 0.
TEST(FragmentedMovie, PcmSampleOfALaterStartIsTheMiddleOne) {
  ForgedTrack t{.handler = "soun", .timescale = 48000, .descriptions = {sound_entry("sowt", SoundEntryFields{})}};
  // 50 samples of one stereo frame, from 10 s on.
  const Bytes mvex = box("mvex", {full_box("trex", 0, 0, Fields().u32(1).u32(1).u32(1).u32(4).u32(0))});
  const Bytes moof = box(
      "moof", {box("traf", {full_box("tfhd", 0, 0x20000, Fields().u32(1)), full_box("tfdt", 1, 0, Fields().u64(480000)),
                            full_box("trun", 0, 0, Fields().u32(50))})});
  const auto inspection = prores::inspect(scratch(
      "late-pcm", "m.mov",
      make_movie(
          {.timescale = 1000, .tracks = {t}, .moov_extra = {mvex}, .trailing = {moof, box("free", Bytes(200, 0))}})));
  ASSERT_TRUE(inspection.ok()) << inspection.error();
  ASSERT_EQ(inspection->audio.size(), 1u);
  const auto& sample = inspection->audio[0].sample;
  ASSERT_TRUE(sample && sample->ok()) << (sample ? sample->error() : "no sample");
  EXPECT_EQ((*sample)->media_seconds, 480025.0 / 48000);
}

TEST(FragmentedMovie, ZeroDurationEditRunsToTheEndOfTheMedia) {
  // Fragmented: the last edit of duration 0 becomes the media from its start to the end.
  ForgedTrack t{.timescale = 2500, .descriptions = {video_entry("avc1", 64, 48)}, .elst = {{{0, 200, 0x10000}}}};
  const Bytes mvex = box("mvex", {full_box("trex", 0, 0, Fields().u32(1).u32(1).u32(100).u32(4).u32(0))});
  const Bytes moof = box(
      "moof", {box("traf", {full_box("tfhd", 0, 0x20000, Fields().u32(1)), full_box("trun", 0, 0, Fields().u32(50))})});
  const int fd = memory_fd(make_movie({.timescale = 1000, .tracks = {t}, .moov_extra = {mvex}, .trailing = {moof}}));
  const auto movie = mov::open(fd);
  close(fd);
  ASSERT_TRUE(movie.ok()) << movie.error();
  ASSERT_EQ(movie->tracks[0].edits.size(), 1u);
  EXPECT_EQ(movie->tracks[0].edits[0].segment_duration, (5000u - 200u) * 1000u / 2500u);

  // Unfragmented, an edit of duration 0 stays what it says.
  ForgedTrack plain{.timescale = 2500,
                    .descriptions = {video_entry("avc1", 64, 48)},
                    .stts = {{50, 100}},
                    .sizes = std::vector<uint32_t>(50, 4),
                    .elst = {{{0, 200, 0x10000}}}};
  const int fd2 = memory_fd(make_movie({.timescale = 1000, .tracks = {plain}}));
  const auto unfragmented = mov::open(fd2);
  close(fd2);
  ASSERT_TRUE(unfragmented.ok()) << unfragmented.error();
  EXPECT_EQ(unfragmented->tracks[0].edits.at(0).segment_duration, 0u);
}

// Packagers write an edit of duration 0 in fragmented and DASH initialisation files; an edit
// list without entries is no edit list. Both built-in routes must scan every frame.
TEST(FragmentedMovie, BuiltInRoutesScanThroughOddEditLists) {
  struct Case {
    std::string what;
    std::string name;
    std::vector<std::string> codecs;
    std::function<Bytes(Bytes)> patch;
  };
  const std::vector<std::string> frag = {"-movflags", "frag_keyframe+empty_moov+default_base_moof"};
  // Zero entries in the elst that ffmpeg wrote: the count field follows version and flags.
  auto no_entries = [](Bytes file) {
    put_u32(file, *find_box(file, {"moov", "trak", "edts", "elst"}) + 12, 0);
    return file;
  };
  const std::vector<Case> cases = {
      {"ProRes, open edit", "open_edit.mov", with({"-c:v", "prores_ks", "-an"}, frag),
       [](Bytes f) { return insert_after_tkhd(std::move(f), 0, edit_list(0, 0)); }},
      {"H.264, open edit after the composition delay", "open_edit.mp4",
       with({"-c:v", "libx264", "-g", "12", "-an"}, frag),
       [](Bytes f) { return insert_after_tkhd(std::move(f), 0, edit_list(0, 1024)); }},
      {"ProRes, empty list", "plain.mov", {"-c:v", "prores_ks", "-an"}, no_entries},
      {"H.264, empty list", "plain.mp4", {"-c:v", "libx264", "-g", "12", "-bf", "0", "-an"}, no_entries},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string made = ffmpeg_fixture(c.name, two_seconds(c.codecs));
    const std::string path = scratch("odd-edits", c.name, c.patch(read_file(made)));
    const auto report = scan(path, qs::ScanMethod::BuiltIn);
    EXPECT_EQ(report.frames, 48u);
  }
}
