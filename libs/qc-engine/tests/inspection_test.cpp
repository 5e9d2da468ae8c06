// Each forged movie names only the fields that matter to its case.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
// GCC 12 misreads the variant inside Result as used before set.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "qc_engine/prores/inspection.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "mov/movie.hpp"
#include "qc_engine/json.hpp"
#include "support/boxes.hpp"
#include "support/fixtures.hpp"

using namespace qc_test;
using qc_engine::Json;
using qc_engine::prores::fourcc;
using qc_engine::prores::Inspection;
using qc_engine::prores::read_inspection;
namespace prores = qc_engine::prores;

namespace {

// Every caller passes a directory from scratch_dir, and the returned path is what the inspection
// reads.
std::string write_scratch(const std::string& dir, const std::string& name, const Bytes& data) {
  const std::string path = dir + "/" + name;
  write_file(path, data);
  return path;
}

// Two mapped video streams of 5 frames each (25 a second for 0.2 s), told apart by width: 64 for
// the first, 32 for the second.
std::vector<std::string> two_video_tracks() {
  return {"-f",   "lavfi", "-i",   "testsrc2=size=64x48:rate=25:duration=0.2",
          "-f",   "lavfi", "-i",   "testsrc2=size=32x24:rate=25:duration=0.2",
          "-map", "0",     "-map", "1",
          "-c:v", "mpeg4"};
}

// Writes the 24-bit flags of the n-th track header.
Bytes with_track_flags(Bytes file, size_t track, uint32_t flags) {
  // find_box gives the start of the box, so 9 skips the 4-byte size, the 4-byte type and the
  // 1-byte version to reach the flags.
  put_u24(file, *find_box(file, {"moov", "trak", "tkhd"}, track) + 9, flags);
  return file;
}

// Only the first video stream and the container duration are asked for. A non-zero exit fails the
// test but still parses whatever was printed.
Json probe_video(const std::string& path) {
  int status = -1;
  const auto out = run_capture(
      {"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
       "stream=codec_tag_string,width,height,nb_frames,avg_frame_rate:format=duration", "-of", "json", path},
      &status);
  EXPECT_EQ(status, 0);
  return Json::parse(out);
}

// Turns ffprobe's rational text into a number, for example "24000/1001" into about 23.976.
double ratio(const std::string& text) {
  const auto slash = text.find('/');
  return std::stod(text.substr(0, slash)) / std::stod(text.substr(slash + 1));
}

}  // namespace

TEST(Fourcc, TextRule) {
  struct Case {
    uint32_t code;
    std::string text;
  };
  // Each code is read as four big-endian bytes and decoded as UTF-8, with bad bytes replaced by
  // U+FFFD. Only trailing white space, ASCII or Unicode, is trimmed, so "qt  " becomes "qt".
  const std::vector<Case> cases = {
      {qc_engine::mov::fourcc("qt  "), "qt"},
      {qc_engine::mov::fourcc("avc1"), "avc1"},
      {qc_engine::mov::fourcc("mp4a"), "mp4a"},
      {0x61620A09, "ab"},    // ASCII white space
      {0x6162C2A0, "ab"},    // no-break space
      {0x20616263, " abc"},  // leading space stays
      {0x6162FF63,
       "ab\xEF\xBF\xBD"
       "c"},  // invalid byte replaced
      {0xE2804141,
       "\xEF\xBF\xBD"
       "AA"},                              // a cut three-byte sequence is one replacement
      {0x41E28080, "A"},                   // U+2000 at the end is white space
      {0x00000000, std::string(4, '\0')},  // NUL is not white space
  };
  for (const auto& c : cases) EXPECT_EQ(fourcc(c.code), c.text) << std::hex << c.code;
}

// The expected text fixes the key order and shows that unset optionals print as null. Each Result
// prints as an object with a single "Ok" or "Err" key, and an audio track without a sample prints
// "sample":null.
TEST(InspectionJson, KeysInOrderWithNullsAndResults) {
  Inspection i;
  i.file_name = "a.mov";
  i.file_bytes = 1234;
  i.brand = "qt";
  i.elapsed_ms = 7;
  prores::VideoTrack v;
  v.corvex = true;
  v.built_in_scan = true;
  v.fourcc = "apch";
  v.profile = "ProRes 422 HQ";
  v.width = 64;
  v.frame_count = 3;
  // A NaN rate is printed as null, not as a number.
  v.average_fps = std::nan("");
  v.picture.scan_type = prores::ScanType::Interlaced;
  v.picture.full_range = false;
  prores::DecodedFrame frame;
  frame.frame_number = 1;
  frame.media_seconds = 0.5;
  frame.width = 64;
  frame.height = 48;
  frame.chroma = "4:2:2";
  frame.output_bits = 10;
  frame.color_codes = {1, 1, 1};
  frame.luma_min = 64;
  frame.luma_max = 940;
  frame.decode_ms = 3;
  frame.preview = "data:image/png;base64,AA==";
  // Each still sample pairs the target time in seconds with the decode outcome, so a failed decode
  // still keeps its target.
  v.samples.push_back({0.0, frame});
  v.samples.push_back({1.5, qc_engine::fail("Reading sample 2: unexpected end of file")});
  i.video = v;
  prores::AudioTrack plain;
  plain.track_number = 2;
  plain.codec = "aac";
  prores::AudioTrack measured;
  measured.track_number = 3;
  measured.sample_rate = 48000;
  measured.channels = 2;
  measured.layout = "stereo";
  // Media time, frame count and one peak per channel, matching the mediaSeconds, frames and peaks
  // keys below.
  measured.sample = prores::PcmSample{0.25, 1, {0.5, 1.0}};
  prores::AudioTrack failed;
  failed.track_number = 4;
  failed.sample = qc_engine::Result<prores::PcmSample>(qc_engine::fail("The audio sample description is missing."));
  i.audio = {plain, measured, failed};
  // Fields never set here, such as height, durationSeconds and requiresPlaybackCopy, show their
  // defaults: null or false.
  EXPECT_EQ(qc_engine::to_json_text(prores::to_json(i)),
            R"({"fileName":"a.mov","fileBytes":1234,"durationSeconds":null,"brand":"qt","elapsedMs":7,)"
            R"("video":{"corvex":true,"builtInScan":true,"fourcc":"apch","profile":"ProRes 422 HQ","width":64,)"
            R"("height":null,"frameCount":3,"averageFps":null,"hasTimecode":false,)"
            R"("picture":{"bitDepth":null,"scanType":"interlaced","colorPrimaries":null,"colorTransfer":null,)"
            R"("colorMatrix":null,"fullRange":false},"samples":[{"targetSeconds":0.0,"outcome":{"Ok":{)"
            R"("frameNumber":1,"mediaSeconds":0.5,"width":64,"height":48,"chroma":"4:2:2","outputBits":10,)"
            R"("colorCodes":[1,1,1],"lumaMin":64,"lumaMax":940,"decodeMs":3,"preview":"data:image/png;base64,AA=="}}},)"
            R"({"targetSeconds":1.5,"outcome":{"Err":"Reading sample 2: unexpected end of file"}}]},)"
            R"("requiresPlaybackCopy":false,"audio":[)"
            R"({"trackNumber":2,"codec":"aac","sampleRate":null,"channels":null,"layout":null,"sample":null},)"
            R"({"trackNumber":3,"codec":null,"sampleRate":48000,"channels":2,"layout":"stereo",)"
            R"("sample":{"Ok":{"mediaSeconds":0.25,"frames":1,"peaks":[0.5,1.0]}}},)"
            R"({"trackNumber":4,"codec":null,"sampleRate":null,"channels":null,"layout":null,)"
            R"("sample":{"Err":"The audio sample description is missing."}}]})");
}

// What the inspection says of ffmpeg-made movies, checked against ffprobe.
TEST(Inspection, AgreesWithFfprobe) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string brand;
    std::optional<std::string> profile;
    bool corvex, built_in;
  };
  // The ProRes cases are both corvex and built-in scan, H.264 is only built-in scan, and MPEG-4
  // Part 2 is neither and has no profile.
  const std::vector<Case> cases = {
      {"hq.mov",
       {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=24000/1001:duration=0.5", "-c:v", "prores_ks", "-profile:v",
        "3"},
       "qt",
       "ProRes 422 HQ",
       true,
       true},
      {"lt.mov",
       {"-f", "lavfi", "-i", "testsrc2=size=96x64:rate=25:duration=0.4", "-c:v", "prores_ks", "-profile:v", "1"},
       "qt",
       "ProRes 422 LT",
       true,
       true},
      {"avc.mp4",
       {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=30:duration=0.5", "-c:v", "libx264"},
       "isom",
       "H.264",
       false,
       true},
      {"mp4v.mov",
       {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=0.5", "-c:v", "mpeg4"},
       "qt",
       std::nullopt,
       false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = ffmpeg_fixture(c.name, c.args);
    const auto inspection = read_inspection(path, false);
    ASSERT_TRUE(inspection.ok()) << inspection.error();
    const Json probe = probe_video(path);
    const Json& s = probe["streams"][0];
    EXPECT_EQ(inspection->file_name, c.name);
    EXPECT_EQ(inspection->file_bytes, std::filesystem::file_size(path));
    EXPECT_EQ(inspection->brand, c.brand);
    // value_or(-1) turns a missing duration into a clear mismatch against ffprobe's positive
    // duration.
    EXPECT_NEAR(inspection->duration_seconds.value_or(-1), std::stod(probe["format"]["duration"].get<std::string>()),
                1e-6);
    ASSERT_TRUE(inspection->video);
    const auto& v = *inspection->video;
    EXPECT_EQ(v.fourcc, s["codec_tag_string"].get<std::string>());
    EXPECT_EQ(v.profile, c.profile);
    EXPECT_EQ(v.corvex, c.corvex);
    EXPECT_EQ(v.built_in_scan, c.built_in);
    EXPECT_EQ(v.width, s["width"].get<uint32_t>());
    EXPECT_EQ(v.height, s["height"].get<uint32_t>());
    // ffprobe prints nb_frames as text, so the count is compared as text.
    EXPECT_EQ(std::to_string(v.frame_count), s["nb_frames"].get<std::string>());
    // For hq.mov ffprobe reports 24000/1001. The tolerance of 1e-3 allows for its rounding of the
    // rate.
    EXPECT_NEAR(v.average_fps.value_or(0), ratio(s["avg_frame_rate"].get<std::string>()), 1e-3);
    EXPECT_FALSE(v.has_timecode);
    EXPECT_EQ(v.track_index, 0u);
    // No still samples are expected from any of these inspections.
    EXPECT_TRUE(v.samples.empty());
    EXPECT_FALSE(inspection->requires_playback_copy);
  }
}

TEST(Inspection, FragmentedMovieReportsLikeItsTwin) {
  const std::vector<std::string> base = {"-f",   "lavfi",   "-i", "testsrc2=size=64x48:rate=25:duration=1",
                                         "-c:v", "libx264", "-g", "10"};
  auto frag_args = base;
  // With empty_moov every sample lives in the fragments, so the frame count and rate must come
  // from 'moof' boxes alone.
  frag_args.insert(frag_args.end(), {"-movflags", "frag_keyframe+empty_moov"});
  const auto plain = read_inspection(ffmpeg_fixture("plain.mp4", base), false);
  const auto frag = read_inspection(ffmpeg_fixture("frag.mp4", frag_args), false);
  ASSERT_TRUE(plain.ok() && frag.ok());
  ASSERT_TRUE(plain->video && frag->video);
  // 25 frames a second for 1 s.
  EXPECT_EQ(frag->video->frame_count, 25u);
  EXPECT_EQ(frag->video->frame_count, plain->video->frame_count);
  ASSERT_TRUE(frag->video->average_fps);
  EXPECT_NEAR(*frag->video->average_fps, *plain->video->average_fps, 1e-9);
  ASSERT_TRUE(frag->duration_seconds);
  // Without the twin's edit list the B-frames' display delay of two frames stays in: every
  // frame is shown until 1.08 s.
  EXPECT_NEAR(*frag->duration_seconds, 1.08, 1e-6);
}

// The tkhd flag values follow the standard bits: 1 means enabled and 2 means in movie, so 3 means
// both. The preferred track is the first one that is enabled and in the movie; otherwise the first
// enabled track is chosen; with no enabled track there is no video.
TEST(Inspection, ChoosesTheFirstEnabledVideoTrack) {
  const Bytes two = read_file(ffmpeg_fixture("two.mov", two_video_tracks()));
  const Bytes one = read_file(
      ffmpeg_fixture("one.mov", {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=0.2", "-c:v", "mpeg4"}));
  const auto dir = scratch_dir("track-choice");
  struct Case {
    std::string what;
    Bytes file;
    std::optional<size_t> chosen;
    bool copy;
  };
  // The expected copy flag is true for every two-track file and false for both one-track files,
  // whichever track is chosen.
  const std::vector<Case> cases = {
      {"as ffmpeg wrote it: only the first enabled", two, 0, true},
      {"both enabled", with_track_flags(two, 1, 3), 0, true},
      {"first disabled, second enabled", with_track_flags(with_track_flags(two, 0, 0), 1, 3), 1, true},
      {"first not in the movie", with_track_flags(with_track_flags(two, 0, 1), 1, 3), 1, true},
      {"none enabled", with_track_flags(two, 0, 2), std::nullopt, true},
      {"only track disabled", with_track_flags(one, 0, 0), std::nullopt, false},
      // Enabled but not marked "in movie": players show it, so it is the fallback.
      {"only track enabled, not in the movie", with_track_flags(one, 0, 1), 0, false},
      {"neither in the movie: the first enabled", with_track_flags(with_track_flags(two, 0, 1), 1, 1), 0, true},
      {"only the second enabled, not in the movie", with_track_flags(with_track_flags(two, 0, 0), 1, 1), 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto inspection = read_inspection(write_scratch(dir, "m.mov", c.file), false);
    ASSERT_TRUE(inspection.ok()) << inspection.error();
    ASSERT_EQ(inspection->video.has_value(), c.chosen.has_value());
    if (c.chosen) {
      EXPECT_EQ(inspection->video->track_index, *c.chosen);
      // Width confirms which track was read, since the tracks differ only in size.
      EXPECT_EQ(inspection->video->width, *c.chosen == 0 ? 64u : 32u);
    }
    EXPECT_EQ(inspection->requires_playback_copy, c.copy);
  }
}

TEST(Inspection, ForgedHeaders) {
  const auto dir = scratch_dir("forged-headers");
  // One sample of 1001 units at 24000 a second gives a rate of 24000/1001 when the media duration
  // is non-zero.
  auto track = [](uint32_t media_duration) {
    ForgedTrack t;
    t.timescale = 24000;
    t.duration = media_duration;
    t.descriptions = {video_entry("apch", 64, 48)};
    t.stts = {{1, 1001}};
    t.sizes = {8};
    return t;
  };
  ForgedTrack no_description = track(1001);
  no_description.descriptions.clear();
  ForgedTrack timecode = track(1001);
  timecode.timecode_refs = {2};
  ForgedTrack tmcd = track(1001);
  tmcd.handler = "tmcd";
  tmcd.track_id = 2;
  // Six reserved bytes, a data reference index of 1, then zeros for the rest of the timecode
  // description.
  tmcd.descriptions = {box("tmcd", Fields().zeros(6).u16(1).zeros(16))};
  struct Case {
    std::string what;
    ForgedMovie spec;
    std::optional<double> duration;
    std::optional<std::string> brand;
    std::optional<double> fps;
    bool has_timecode;
    std::optional<std::string> fourcc;
  };
  // 0.041666 is 25/600 and 0.041708 is 1001/24000, each with the digits after the sixth decimal
  // dropped. The durations are compared exactly, so the inspection must drop digits the same way.
  const std::vector<Case> cases = {
      {"1001 at 24000",
       {.timescale = 24000, .duration = 1001, .tracks = {track(1001)}},
       0.041708,
       "qt",
       24000.0 / 1001,
       false,
       "apch"},
      {"no brand",
       {.brand = std::nullopt, .timescale = 24000, .duration = 1001, .tracks = {track(1001)}},
       0.041708,
       std::nullopt,
       24000.0 / 1001,
       false,
       "apch"},
      {"no movie header", {.mvhd = false, .tracks = {track(1001)}}, std::nullopt, "qt", 24000.0 / 1001, false, "apch"},
      {"zero media duration",
       {.timescale = 600, .duration = 25, .tracks = {track(0)}},
       0.041666,
       "qt",
       std::nullopt,
       false,
       "apch"},
      {"no sample description",
       {.timescale = 600, .tracks = {no_description}},
       0.041666,
       "qt",
       24000.0 / 1001,
       false,
       std::nullopt},
      {"timecode reference",
       {.timescale = 600, .tracks = {timecode, tmcd}},
       0.041666,
       "qt",
       24000.0 / 1001,
       true,
       "apch"},
      {"reference to a missing track",
       {.timescale = 600, .tracks = {timecode}},
       0.041666,
       "qt",
       24000.0 / 1001,
       false,
       "apch"},
  };
  // The zero media duration case leaves no rate. The missing track reference leaves has_timecode
  // false, because the reference to track 2 only counts when a track with that id exists.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto inspection = read_inspection(write_scratch(dir, "m.mov", make_movie(c.spec)), false);
    ASSERT_TRUE(inspection.ok()) << inspection.error();
    EXPECT_EQ(inspection->duration_seconds, c.duration);
    EXPECT_EQ(inspection->brand, c.brand);
    ASSERT_TRUE(inspection->video);
    EXPECT_EQ(inspection->video->average_fps.has_value(), c.fps.has_value());
    if (c.fps) {
      EXPECT_NEAR(*inspection->video->average_fps, *c.fps, 1e-9);
    }
    EXPECT_EQ(inspection->video->has_timecode, c.has_timecode);
    EXPECT_EQ(inspection->video->fourcc, c.fourcc);
    // corvex is expected exactly when a sample description gives a fourcc.
    EXPECT_EQ(inspection->video->corvex, c.fourcc.has_value());
    // The media time scale comes from the track header, whatever the movie header says or lacks.
    EXPECT_EQ(inspection->video->media_timescale, 24000u);
  }
}

TEST(Inspection, FailuresBeforeTheContainerOpens) {
  const auto dir = scratch_dir("inspection-failures");
  const auto empty = write_scratch(dir, "empty.mov", {});
  struct Case {
    std::string path;
    std::string error;
  };
  // Opening failures carry the system's error text. A readable but empty file fails later, at the
  // search for 'moov'.
  const std::vector<Case> cases = {
      {dir + "/missing.mov", "Opening the file: No such file or directory"},
      {dir, "Opening the file: Is a directory"},
      {empty, "Reading the QuickTime or MP4 container: no movie box ('moov') was found."},
  };
  for (const auto& c : cases) {
    const auto inspection = read_inspection(c.path, false);
    ASSERT_FALSE(inspection.ok()) << c.path;
    EXPECT_EQ(inspection.error(), c.error);
  }
}

TEST(Inspection, FileNameIsLastComponentAsUtf8) {
  const auto dir = scratch_dir("file-name");
  const Bytes movie = read_file(
      ffmpeg_fixture("one.mov", {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=0.2", "-c:v", "mpeg4"}));
  // 0xE9 alone is not valid UTF-8, so the name must come back with U+FFFD in its place.
  const auto bad = write_scratch(dir, "caf\xE9.mov", movie);
  const auto inspection = read_inspection(bad, false);
  ASSERT_TRUE(inspection.ok()) << inspection.error();
  EXPECT_EQ(inspection->file_name, "caf\xEF\xBF\xBD.mov");
  // A "/./" in the path still yields only the last component.
  EXPECT_EQ(read_inspection(dir + "/./caf\xE9.mov", false)->file_name, "caf\xEF\xBF\xBD.mov");
}

TEST(Driver, InspectPrintsTheRecordOrFails) {
  // The driver binary is found relative to the fixture cache directory.
  const std::string driver = std::string(QC_FIXTURE_CACHE) + "/../bin/qc-engine";
  const auto path = ffmpeg_fixture("two.mov", two_video_tracks());
  int status = -1;
  const auto out = run_capture({driver, "inspect", path}, &status);
  ASSERT_EQ(status, 0);
  Json printed = Json::parse(out);
  Json expected = prores::to_json(*read_inspection(path, false));
  // Elapsed time differs from run to run, so both sides are zeroed before the records are
  // compared.
  printed["elapsedMs"] = expected["elapsedMs"] = 0;
  EXPECT_EQ(printed, expected);
  EXPECT_EQ(run_capture({driver, "inspect", "--stills", path}, &status).empty(), false);
  EXPECT_EQ(status, 0);
  // A missing file prints nothing to stdout and exits with 1.
  EXPECT_TRUE(run_capture({driver, "inspect", path + ".missing"}, &status).empty());
  EXPECT_EQ(status, 1);
  // A missing path argument exits with 2, apart from the exit code for a file that fails.
  run_capture({driver, "inspect"}, &status);
  EXPECT_EQ(status, 2);
}
