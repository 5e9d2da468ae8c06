// Each forged movie names only the fields that matter to its case.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
// GCC 12 misreads the variant inside Result as used before set.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "mov/movie.hpp"
#include "qc_engine/prores/inspection.hpp"
#include "support/boxes.hpp"
#include "support/fixtures.hpp"

using namespace qc_test;
namespace mov = qc_engine::mov;
namespace prores = qc_engine::prores;

namespace {

// Builds a track with the given handler, a single sample description, one time-to-sample entry {1,
// 20} and one sample size of 16.
ForgedTrack one_entry_track(const std::string& handler, const Bytes& entry) {
  ForgedTrack t;
  t.handler = handler;
  t.descriptions = {entry};
  t.stts = {{1, 20}};
  t.sizes = {16};
  return t;
}

// Opens forged bytes through a memory descriptor, which is closed as soon as mov::open returns, so
// the returned Movie is used without it.
qc_engine::Result<mov::Movie> open_bytes(const Bytes& data) {
  const int fd = memory_fd(data);
  auto movie = mov::open(fd);
  close(fd);
  return movie;
}

}  // namespace

// What every video code decides, from the demuxer's codec name to the route the scan takes.
TEST(CodecCodes, VideoCodesDescribeTheirTrack) {
  struct Case {
    std::string code;
    std::string codec;                   // the stream's codec name
    std::optional<std::string> profile;  // what the report shows
    bool prores, built_in;
    bool visual_without_handler;  // its visual fields are read when no handler says so
  };
  // Letter case matters: MJPG names mjpeg but APCN is unknown. A named codec need not get the
  // built-in scan (av01, vp09, mjpa), nor carry a profile (mp4v, png, the DNxHD codes).
  const Case cases[] = {
      {"ap4h", "prores", "ProRes 4444", true, true, true},
      {"ap4x", "prores", "ProRes 4444 XQ", true, true, true},
      {"apch", "prores", "ProRes 422 HQ", true, true, true},
      {"apcn", "prores", "ProRes 422", true, true, true},
      {"apco", "prores", "ProRes 422 Proxy", true, true, true},
      {"apcs", "prores", "ProRes 422 LT", true, true, true},
      {"avc1", "h264", "H.264", false, true, true},
      {"avc3", "h264", "H.264", false, true, true},
      {"hvc1", "hevc", "HEVC", false, true, true},
      {"hev1", "hevc", "HEVC", false, true, true},
      {"jpeg", "mjpeg", "Motion JPEG", false, true, true},
      {"mjpg", "mjpeg", "Motion JPEG", false, true, true},
      {"MJPG", "mjpeg", "Motion JPEG", false, true, true},
      {"mjpa", "mjpeg", std::nullopt, false, false, false},
      {"av01", "av1", "AV1", false, false, true},
      {"vp09", "vp9", "VP9", false, false, true},
      {"mp4v", "mpeg4", std::nullopt, false, false, true},
      {"png ", "png", std::nullopt, false, false, false},
      {"AVdn", "dnxhd", std::nullopt, false, false, false},
      {"AVdh", "dnxhd", std::nullopt, false, false, false},
      {"v210", "v210", std::nullopt, false, false, false},
      {"APCN", "unknown", std::nullopt, false, false, false},
      {"xyz0", "unknown", std::nullopt, false, false, false},
  };
  const auto dir = scratch_dir("codec-codes");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // One video track with a 64x48 visual entry under a vide handler; the same bytes are read by
    // the demuxer and, from a file, by read_inspection.
    const Bytes file = make_movie({.tracks = {one_entry_track("vide", video_entry(c.code, 64, 48))}});
    const auto movie = open_bytes(file);
    ASSERT_TRUE(movie.ok()) << movie.error();
    EXPECT_EQ(movie->tracks[0].stream.codec, c.codec);

    const std::string path = dir + "/movie.mov";
    write_file(path, file);
    const auto inspection = prores::read_inspection(path, false);
    ASSERT_TRUE(inspection.ok()) << inspection.error();
    ASSERT_TRUE(inspection->video);
    EXPECT_EQ(inspection->video->profile, c.profile);
    // corvex is expected true for the six ProRes codes only.
    EXPECT_EQ(inspection->video->corvex, c.prores);
    EXPECT_EQ(inspection->video->built_in_scan, c.built_in);

    // A handler of four zero bytes leaves the code alone to decide whether the entry's visual
    // fields, and so its width of 64, are read; for mjpa, png, the DNxHD codes, v210 and unknown
    // codes the width stays 0.
    const auto bare =
        open_bytes(make_movie({.tracks = {one_entry_track(std::string(4, '\0'), video_entry(c.code, 64, 48))}}));
    ASSERT_TRUE(bare.ok()) << bare.error();
    ASSERT_EQ(bare->tracks[0].descriptions.size(), 1u);
    EXPECT_EQ(bare->tracks[0].descriptions[0].width, c.visual_without_handler ? 64 : 0);
  }
}

// Compressed sound codes the demuxer names without reading any configuration.
TEST(CodecCodes, SoundCodesNameTheirCodec) {
  // Letter case matters here too (Opus is opus, opus is unknown), and avc1 names h264 even under a
  // sound handler, so the codec name follows the code, not the handler.
  const std::pair<std::string, std::string> cases[] = {
      {"mp4a", "aac"},    {"alac", "alac"},   {"ac-3", "ac3"},      {"ec-3", "eac3"},      {"Opus", "opus"},
      {"fLaC", "flac"},   {".mp3", "mp3"},    {"alaw", "pcm_alaw"}, {"ulaw", "pcm_mulaw"}, {"ima4", "adpcm_ima_qt"},
      {"samr", "amr_nb"}, {"sawb", "amr_wb"}, {"mlpa", "truehd"},   {"opus", "unknown"},   {"avc1", "h264"},
  };
  for (const auto& [code, codec] : cases) {
    SCOPED_TRACE(code);
    ForgedTrack track = one_entry_track("soun", sound_entry(code, SoundEntryFields{}));
    // Timescale 48000 with default SoundEntryFields; every code here, alaw and ulaw included, is
    // expected to come out as not PCM.
    track.timescale = 48000;
    const auto movie = open_bytes(make_movie({.tracks = {track}}));
    ASSERT_TRUE(movie.ok()) << movie.error();
    EXPECT_FALSE(movie->tracks[0].descriptions[0].pcm);
    EXPECT_EQ(movie->tracks[0].stream.codec, codec);
  }
}
