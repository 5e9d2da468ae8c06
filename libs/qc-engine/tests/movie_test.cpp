// Each forged movie names only the fields that matter to its case.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "mov/movie.hpp"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <random>

#include "qc_engine/json.hpp"
#include "support/boxes.hpp"
#include "support/fixtures.hpp"

using namespace qc_test;
using qc_engine::Json;
using qc_engine::Result;
namespace mov = qc_engine::mov;

namespace {

// Wraps the bytes in a memory-backed descriptor so mov::open reads them as it would a file. The
// descriptor is closed whether or not opening succeeded. The Result, holding either the movie or
// its one-sentence error, is returned as it is.
Result<mov::Movie> open_bytes(const Bytes& data) {
  const int fd = memory_fd(data);
  auto movie = mov::open(fd);
  close(fd);
  return movie;
}

// Reads the whole file into memory first, so fixtures on disk and forged byte buffers take the
// same route through open_bytes.
Result<mov::Movie> open_path(const std::string& path) { return open_bytes(read_file(path)); }

Json ffprobe(const std::vector<std::string>& extra, const std::string& path) {
  // Runs ffprobe with errors-only logging and JSON output. The caller's options go between these
  // fixed ones and the path, which comes last.
  std::vector<std::string> argv = {"ffprobe", "-v", "error", "-of", "json"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(path);
  // Starts at -1 rather than 0, so the check below can pass only if run_capture writes a zero exit
  // status.
  int status = -1;
  const auto out = run_capture(argv, &status);
  // A failed run is recorded against the path but does not stop the test here; the captured output
  // is still parsed.
  EXPECT_EQ(status, 0) << path;
  return Json::parse(out);
}

std::vector<std::string> lavfi_av(const std::string& video_rate, const std::vector<std::string>& codecs) {
  // Half a second of a 64x48 test pattern at video_rate and a 440 Hz sine at 48 kHz, with -ac 2
  // forcing stereo. Video is the first input, which VideoSamplesMatchFfprobePackets relies on when
  // it walks tracks[0] against ffprobe's v:0.
  std::vector<std::string> args = {"-f",  "lavfi", "-i", "testsrc2=size=64x48:duration=0.5:rate=" + video_rate,
                                   "-f",  "lavfi", "-i", "sine=frequency=440:duration=0.5:sample_rate=48000",
                                   "-ac", "2"};
  // Codec options are appended after both inputs, so ffmpeg applies them to the output file.
  args.insert(args.end(), codecs.begin(), codecs.end());
  return args;
}

// Pairs a fixture file name with the ffmpeg arguments that produce it; both are handed to
// ffmpeg_fixture.
struct Fixture {
  std::string name;
  std::vector<std::string> args;
};

const std::vector<Fixture>& fixtures() {
  // Built once, on the first call, and shared by the tests below, which also pick entries by
  // position: entry 0 is the ProRes file and entry 1 the H.264 one. The set covers B-frames (x264
  // with -bf 2, so composition offsets are non-zero) and a fragmented file whose empty_moov flag
  // leaves every sample in fragments.
  static const std::vector<Fixture> list = {
      {"prores_s24.mov", lavfi_av("24000/1001", {"-c:v", "prores_ks", "-profile:v", "3", "-c:a", "pcm_s24le"})},
      {"h264_aac.mp4", lavfi_av("25", {"-c:v", "libx264", "-bf", "2", "-c:a", "aac"})},
      {"mjpeg_s16be.mov", lavfi_av("30", {"-c:v", "mjpeg", "-c:a", "pcm_s16be"})},
      {"hevc_alac.mov", lavfi_av("25", {"-c:v", "libx265", "-x265-params", "log-level=none", "-c:a", "alac"})},
      {"mpeg4_f32.mov", lavfi_av("25", {"-c:v", "mpeg4", "-c:a", "pcm_f32le"})},
      {"h264_frag.mp4", lavfi_av("25", {"-c:v", "libx264", "-c:a", "aac", "-movflags", "frag_keyframe+empty_moov"})},
  };
  return list;
}

}  // namespace

// The demuxer's stream facts agree with ffprobe on what ffmpeg wrote.
TEST(Movie, StreamParametersMatchFfprobe) {
  // Each fixture is opened by the demuxer and compared track by track with ffprobe's streams,
  // relying on both listing them in the same order.
  for (const auto& f : fixtures()) {
    SCOPED_TRACE(f.name);
    const auto path = ffmpeg_fixture(f.name, f.args);
    const auto movie = open_path(path);
    ASSERT_TRUE(movie.ok()) << movie.error();
    const Json probe = ffprobe({"-show_streams"}, path);
    ASSERT_EQ(movie->tracks.size(), probe["streams"].size());
    for (size_t i = 0; i < movie->tracks.size(); ++i) {
      const auto& track = movie->tracks[i];
      const Json& s = probe["streams"][i];
      EXPECT_EQ(track.stream.codec, s["codec_name"].get<std::string>());
      // ffprobe prints time_base as a fraction. The demuxer keeps only the denominator, so the
      // expected numerator is always 1.
      EXPECT_EQ("1/" + std::to_string(track.stream.time_base_den), s["time_base"].get<std::string>());
      if (s["codec_type"] == "video") {
        EXPECT_EQ(track.handler, mov::fourcc("vide"));
        EXPECT_EQ(track.stream.width.value_or(0), s["width"].get<uint32_t>());
        EXPECT_EQ(track.stream.height.value_or(0), s["height"].get<uint32_t>());
        // A fragmented file leaves the sample table empty and fills fragment_samples, while a
        // plain file does the reverse, so the sum counts frames either way.
        const uint64_t frames = track.table.sample_count + track.fragment_samples.size();
        // When ffprobe gives no nb_frames, only a non-zero count is required.
        if (s.contains("nb_frames")) {
          EXPECT_EQ(std::to_string(frames), s["nb_frames"].get<std::string>());
        } else {
          EXPECT_GT(frames, 0u);
        }
        // Only these codecs have their config length compared with ffprobe's extradata_size.
        if (track.stream.codec == "h264" || track.stream.codec == "hevc") {
          EXPECT_EQ(track.stream.config.size(), s["extradata_size"].get<size_t>());
        }
      } else {
        EXPECT_EQ(track.handler, mov::fourcc("soun"));
        // ffprobe reports sample_rate as a string, so the demuxer's number is compared as text.
        EXPECT_EQ(std::to_string(track.stream.sample_rate), s["sample_rate"].get<std::string>());
        EXPECT_EQ(track.stream.channels, s["channels"].get<int>());
        ASSERT_TRUE(track.stream.layout.has_value());
        // Every fixture is encoded with -ac 2, so every audio track must resolve to the stereo
        // layout.
        EXPECT_EQ(track.stream.layout->code, qc_engine::scan::audio::AudioLayout::kStereo);
        if (track.stream.codec == "aac" || track.stream.codec == "alac") {
          EXPECT_EQ(track.stream.config.size(), s["extradata_size"].get<size_t>());
        }
      }
    }
  }
}

// Every stored sample lands where ffprobe reads its packet: offsets, sizes, times, key flags.
TEST(Movie, VideoSamplesMatchFfprobePackets) {
  for (const auto& f : fixtures()) {
    SCOPED_TRACE(f.name);
    const auto path = ffmpeg_fixture(f.name, f.args);
    const auto movie = open_path(path);
    ASSERT_TRUE(movie.ok()) << movie.error();
    const Json probe = ffprobe({"-select_streams", "v:0", "-show_entries", "packet=pts,dts,pos,size,flags",
                                "-show_entries", "stream=time_base"},
                               path);
    const auto& packets = probe["packets"];
    // track_samples yields one Result per stored sample, in index order, as the s.index check
    // confirms. A failed item means the walk hit a table it could not follow.
    auto walk = qc_engine::prores::track_samples(movie->tracks[0]);
    size_t n = 0;
    // ffprobe shifts times by the edit list; compare times relative to the first sample.
    int64_t dts0 = 0, ffdts0 = 0;
    while (auto item = walk.next()) {
      ASSERT_TRUE(item->ok()) << item->error();
      const auto& s = item->value();
      ASSERT_LT(n, packets.size());
      const Json& p = packets[n];
      if (n == 0) {
        dts0 = s.dts;
        ffdts0 = p["dts"].get<int64_t>();
      }
      // ffprobe gives pos and size as strings, so the demuxer's offsets and sizes are compared as
      // text.
      EXPECT_EQ(std::to_string(s.offset), p["pos"].get<std::string>()) << n;
      EXPECT_EQ(std::to_string(s.size), p["size"].get<std::string>()) << n;
      EXPECT_EQ(s.dts - dts0, p["dts"].get<int64_t>() - ffdts0) << n;
      // Presentation time is decode time plus the sample's composition offset. In the B-frame
      // fixture this offset is non-zero for reordered frames.
      EXPECT_EQ(s.dts + s.composition_offset - dts0, p["pts"].get<int64_t>() - ffdts0) << n;
      // ffprobe's flags string starts with 'K' for key packets, and that must match the sample's
      // sync flag.
      EXPECT_EQ(s.sync, p["flags"].get<std::string>()[0] == 'K') << n;
      EXPECT_EQ(s.index, n);
      ++n;
    }
    // Also catches a walk that yields fewer samples than ffprobe reads packets.
    EXPECT_EQ(n, packets.size());
  }
}

TEST(Movie, FragmentedMovieMatchesItsTwin) {
  // The twins come from identical inputs and codecs and differ only in the fragmentation flags, so
  // their sample counts and track durations must agree.
  const auto plain = open_path(ffmpeg_fixture("twin.mp4", lavfi_av("25", {"-c:v", "libx264", "-c:a", "aac"})));
  const auto frag = open_path(ffmpeg_fixture(
      "twin_frag.mp4", lavfi_av("25", {"-c:v", "libx264", "-c:a", "aac", "-movflags", "frag_keyframe+empty_moov"})));
  ASSERT_TRUE(plain.ok() && frag.ok());
  EXPECT_TRUE(frag->fragmented);
  // A fragmented file's moov holds no samples; all of them come from the fragments.
  EXPECT_EQ(frag->tracks[0].table.sample_count, 0u);
  EXPECT_EQ(frag->tracks[0].fragment_samples.size(), plain->tracks[0].table.sample_count);
  ASSERT_TRUE(frag->tracks[0].stream.duration.has_value());
  EXPECT_EQ(*frag->tracks[0].stream.duration, *plain->tracks[0].stream.duration);
  ASSERT_TRUE(frag->movie_duration && frag->movie_timescale);
  // Without 'mehd' the movie lasts until its last fragment sample is shown, audio priming
  // included: without the twin's edit list the video is shown from 0.08 s to 0.6 s.
  EXPECT_GE(double(*frag->movie_duration) / frag->movie_timescale,
            double(*plain->movie_duration) / plain->movie_timescale);
  EXPECT_NEAR(double(*frag->movie_duration) / frag->movie_timescale, 0.6, 1e-6);
}

TEST(Movie, TimecodeReferenceNamesTheTimecodeTrack) {
  // -timecode makes ffmpeg write a separate timecode track, which is why two tracks are expected.
  const auto movie =
      open_path(ffmpeg_fixture("tc.mov", {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=0.2", "-c:v",
                                          "mpeg4", "-timecode", "01:00:00:00"}));
  ASSERT_TRUE(movie.ok()) << movie.error();
  ASSERT_EQ(movie->tracks.size(), 2u);
  ASSERT_TRUE(movie->tracks[0].timecode_track.has_value());
  // timecode_track is an index into movie->tracks, as this lookup shows.
  EXPECT_EQ(movie->tracks[movie->tracks[0].timecode_track.value()].handler, mov::fourcc("tmcd"));
}

// --- Forged sample descriptions ------------------------------------------------------------

namespace {

// Forges a 48 kHz sound track with one description and `samples` samples of duration 1 in a single
// stts entry. All samples sit in one chunk (stsc: first chunk 1, `samples` per chunk, description
// 1), and stsz's constant size is constant_size.
ForgedTrack sound_track(const Bytes& entry, uint32_t constant_size, uint32_t samples) {
  ForgedTrack t;
  t.handler = "soun";
  t.timescale = 48000;
  t.descriptions = {entry};
  t.stts = {{samples, 1}};
  t.constant_size = constant_size;
  t.sample_count = samples;
  t.stsc = {{1, samples, 1}};
  return t;
}

}  // namespace

TEST(Movie, SoundDescriptionsGivePcmFormatsAndFrameSizes) {
  using L = qc_engine::prores::PcmLayout;
  // Each case pairs a sample entry with the PCM layout, codec name and per-frame byte count the
  // demuxer should derive. pcm stays empty for formats that are not linear PCM.
  struct Case {
    std::string what;
    Bytes entry;
    std::optional<L> pcm;
    std::string codec;
    uint32_t frame_bytes;
  };
  // A version-0 entry, stereo at 16 bits; its frame is 2 channels x 2 bytes = 4.
  SoundEntryFields v0;
  v0.channels = 2;
  v0.bits = 16;
  SoundEntryFields v0_24 = v0;
  v0_24.bits = 24;
  // Version 1 states bytes_per_frame directly; the in24 cases expect this 6 as their frame size.
  SoundEntryFields v1;
  v1.version = 1;
  v1.channels = 2;
  v1.bits = 16;
  v1.bytes_per_frame = 6;
  // Version 2 carries its own channel count, bit depth, format flags and bytes per packet: 6
  // channels x 3 bytes = 18.
  SoundEntryFields v2;
  v2.version = 2;
  v2.v2_channels = 6;
  v2.v2_bits = 24;
  v2.v2_flags = 0x4 | 0x2;  // signed, big-endian
  v2.v2_bytes_per_packet = 18;
  // Stereo at 32 bits, so 2 x 4 = 8 bytes per frame.
  SoundEntryFields v2f = v2;
  v2f.v2_channels = 2;
  v2f.v2_bits = 32;
  v2f.v2_flags = 0x1;
  // An 'enda' value of 1 turns in24 and fl32 little-endian. The cases place it both directly in
  // the entry and inside a 'wave' box.
  const Bytes enda_le = box("enda", Fields().u16(1));
  // L's fields are, in the order checked below: bits, is_float, is_signed, big_endian. One-byte
  // formats expect big_endian false. fl64 on v0 gives 2 x 8 = 16 bytes. pcmC's two bytes are
  // format flags, then sample size; flags 1 makes the 24-bit ipcm little-endian at 2 x 3 = 6
  // bytes.
  const std::vector<Case> cases = {
      {"twos 16", sound_entry("twos", v0), L{16, false, true, true}, "pcm_s16be", 4},
      {"sowt 16", sound_entry("sowt", v0), L{16, false, true, false}, "pcm_s16le", 4},
      {"twos 8", sound_entry("twos", SoundEntryFields{.channels = 1, .bits = 8}), L{8, false, true, false}, "pcm_s8",
       1},
      {"raw", sound_entry("raw ", SoundEntryFields{.channels = 1, .bits = 8}), L{8, false, false, false}, "pcm_u8", 1},
      {"raw 16", sound_entry("raw ", v0), L{16, false, true, true}, "pcm_s16be", 4},
      {"in24 big", sound_entry("in24", v1), L{24, false, true, true}, "pcm_s24be", 6},
      {"in24 enda", sound_entry("in24", v1, {enda_le}), L{24, false, true, false}, "pcm_s24le", 6},
      {"in24 wave enda", sound_entry("in24", v1, {box("wave", {box("frma", Fields().code("in24")), enda_le})}),
       L{24, false, true, false}, "pcm_s24le", 6},
      {"fl32 enda", sound_entry("fl32", v1, {enda_le}), L{32, true, false, false}, "pcm_f32le", 8},
      {"fl64", sound_entry("fl64", v0), L{64, true, false, true}, "pcm_f64be", 16},
      {"lpcm s24be 6ch", sound_entry("lpcm", v2), L{24, false, true, true}, "pcm_s24be", 18},
      {"lpcm f32le", sound_entry("lpcm", v2f), L{32, true, false, false}, "pcm_f32le", 8},
      {"ipcm", sound_entry("ipcm", v0_24, {full_box("pcmC", 0, 0, Fields().u8(1).u8(24))}), L{24, false, true, false},
       "pcm_s24le", 6},
      {"NONE 16", sound_entry("NONE", v0), L{16, false, true, true}, "pcm_s16be", 4},
      {"in32 big", sound_entry("in32", v0), L{32, false, true, true}, "pcm_s32be", 8},
      {"fpcm", sound_entry("fpcm", v0, {full_box("pcmC", 0, 0, Fields().u8(1).u8(32))}), L{32, true, false, false},
       "pcm_f32le", 8},
      {"ulaw is not linear", sound_entry("ulaw", v0), std::nullopt, "pcm_mulaw", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case is a one-track movie of its own, with ten samples.
    ForgedMovie spec;
    // A constant size of 1 is what old sound descriptions store; the frame size must win.
    spec.tracks = {sound_track(c.entry, 1, 10)};
    const auto movie = open_bytes(make_movie(spec));
    ASSERT_TRUE(movie.ok()) << movie.error();
    const auto& track = movie->tracks[0];
    ASSERT_EQ(track.descriptions.size(), 1u);
    const auto& d = track.descriptions[0];
    // Non-linear formats must leave pcm empty, and then the stored constant size of 1 is kept.
    ASSERT_EQ(d.pcm.has_value(), c.pcm.has_value());
    if (c.pcm) {
      EXPECT_EQ(d.pcm->bits, c.pcm->bits);
      EXPECT_EQ(d.pcm->is_float, c.pcm->is_float);
      EXPECT_EQ(d.pcm->is_signed, c.pcm->is_signed);
      EXPECT_EQ(d.pcm->big_endian, c.pcm->big_endian);
      // The frame size derived from the description replaces stsz's constant size of 1.
      EXPECT_EQ(track.table.constant_size, c.frame_bytes);
    } else {
      EXPECT_EQ(track.table.constant_size, 1u);
    }
    EXPECT_EQ(track.stream.codec, c.codec);
  }
}

TEST(Movie, SoundDescriptionAtoms) {
  SoundEntryFields v0;
  // esds inside 'wave' (QuickTime), with an AudioSpecificConfig for AAC-LC 44.1 kHz, 6 channels.
  const Bytes asc = {0x12, 0x30};
  // The descriptor tags and lengths are written by hand around the AudioSpecificConfig bytes
  // `asc`. The demuxer must return exactly those bytes as the stream config and take rate and
  // channel count from them.
  const Bytes esds = full_box("esds", 0, 0,
                              Fields()
                                  .u8(3)
                                  .u8(25)
                                  .u16(1)
                                  .u8(0)
                                  .u8(4)
                                  .u8(17)
                                  .u8(0x40)
                                  .u8(0x15)
                                  .u24(0)
                                  .u32(0)
                                  .u32(0)
                                  .u8(5)
                                  .u8(2)
                                  .bytes(asc)
                                  .u8(6)
                                  .u8(1)
                                  .u8(2));
  // The 'wave' box repeats the format in 'frma' before the esds. sound_track is given constant
  // size 0 and no samples, since only the description is under test.
  const auto aac = open_bytes(
      make_movie({.tracks = {sound_track(sound_entry("mp4a", SoundEntryFields{.version = 1},
                                                     {box("wave", {box("frma", Fields().code("mp4a")), esds})}),
                                         0, 0)}}));
  ASSERT_TRUE(aac.ok()) << aac.error();
  const auto& a = aac->tracks[0];
  EXPECT_EQ(a.stream.codec, "aac");
  EXPECT_EQ(a.stream.config, asc);
  EXPECT_EQ(a.stream.sample_rate, 44100u);
  EXPECT_EQ(a.stream.channels, 6);
  ASSERT_TRUE(a.stream.layout);
  EXPECT_EQ(a.stream.layout->code, qc_engine::scan::audio::AudioLayout::k5_1);

  // 'chan' and 'chnl' are reported as found; the stream layout follows 'chan'.
  const Bytes chan = full_box("chan", 0, 0, Fields().u32(0x10000).u32(0x60F).u32(0));
  const auto pcm = open_bytes(make_movie(
      {.tracks = {sound_track(
           sound_entry("sowt", SoundEntryFields{.channels = 6}, {chan, box("chnl", Fields().u32(0))}), 12, 4)}}));
  ASSERT_TRUE(pcm.ok()) << pcm.error();
  const auto& d = pcm->tracks[0].descriptions[0];
  ASSERT_TRUE(d.chan);
  EXPECT_EQ(d.chan->layout_tag, 0x10000u);
  EXPECT_EQ(d.chan->channel_bitmap, 0x60Fu);
  EXPECT_TRUE(d.has_chnl);
  EXPECT_EQ(d.channel_count, 6);
  EXPECT_EQ(pcm->tracks[0].stream.layout->code, qc_engine::scan::audio::AudioLayout::k5_1);
}

// The 3GPP AMR sample entry always says two channels and often a rate of its own (phones
// write 50, the frames per second); AMR itself is mono at one rate per codec.
TEST(Movie, AmrIsMonoAtItsCodecsRate) {
  // The same 'damr' box goes with every case; the cases differ only in entry code and entry rate.
  const Bytes damr = box("damr", Fields().code("FFMP").u8(0).u16(0x81FF).u8(0).u8(1));
  const struct {
    std::string code;
    uint32_t entry_rate;
    std::string codec;
    uint32_t rate;
  } cases[] = {{"samr", 8000, "amr_nb", 8000}, {"samr", 50, "amr_nb", 8000}, {"sawb", 0, "amr_wb", 16000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code + " " + std::to_string(c.entry_rate));
    const auto movie = open_bytes(
        make_movie({.brand = "3gp4",
                    .tracks = {sound_track(
                        sound_entry(c.code, SoundEntryFields{.channels = 2, .rate = c.entry_rate}, {damr}), 0, 0)}}));
    ASSERT_TRUE(movie.ok()) << movie.error();
    const auto& stream = movie->tracks[0].stream;
    EXPECT_EQ(stream.codec, c.codec);
    EXPECT_EQ(stream.channels, 1);
    ASSERT_TRUE(stream.layout);
    EXPECT_EQ(stream.layout->code, qc_engine::scan::audio::AudioLayout::kMono);
    EXPECT_EQ(stream.sample_rate, c.rate);
  }
}

// AC-3, E-AC-3 and TrueHD entries say two channels whatever they carry; 'dac3', 'dec3' and
// 'dmlp' hold the layout (and for TrueHD the rate).
TEST(Movie, AcThreeFamilyAndTrueHdTakeTheirCodecBoxes) {
  using Layout = qc_engine::scan::audio::AudioLayout;
  // dac3: fscod 2, bsid 5, bsmod 3, acmod 3, lfeon 1, bit_rate_code 5, reserved 5.
  const auto dac3 = [](uint32_t acmod, bool lfe) {
    // Packs the 24 bits top-down per the list above: fscod in bits 23-22, bsid 21-17, bsmod 16-14,
    // acmod 13-11, lfeon 10, bit_rate_code 9-5. So 8 << 17 sets bsid 8 with fscod and bsmod 0, and
    // 14 << 5 sets bit_rate_code 14. For example, acmod 7 with LFE gives 0x100000 + 0x3800 + 0x400
    // + 0x1C0 = 0x103DC0.
    const uint32_t v = 8u << 17 | acmod << 11 | uint32_t(lfe) << 10 | 14u << 5;
    return box("dac3", Fields().u24(v));
  };
  // dec3 with one independent substream and, when chan_loc is given, one dependent one.
  const auto dec3 = [](uint32_t acmod, bool lfe, std::optional<uint32_t> chan_loc) {
    // data_rate 13, num_ind_sub 3; fscod 2, bsid 5, reserved 1, asvc 1, bsmod 3, acmod 3,
    // lfeon 1, reserved 3, num_dep_sub 4, then chan_loc 9 or a reserved bit.
    uint64_t bits = uint64_t(640) << 3;
    // Starts from data_rate 640 with num_ind_sub 0 in the 3 bits below it. It then appends 16 bits
    // (bsid 16 at bits 13-9, acmod at 3-1, lfeon at 0, fscod, asvc and bsmod zero), then 7 bits
    // whose lowest bit sets num_dep_sub to 1 when a dependent substream is described.
    bits = (bits << 16 | 16u << 9 | acmod << 1 | uint32_t(lfe)) << 7 | (chan_loc ? 1u : 0u);
    // 13 + 3 + 16 + 7 = 39 bits so far. Nine bits of chan_loc make 48, and a single reserved bit
    // makes 40; both are whole bytes.
    const unsigned total = chan_loc ? 48 : 40;
    bits = chan_loc ? bits << 9 | *chan_loc : bits << 1;
    Bytes bytes;
    // Emits the value big-endian, one byte at a time from the top; for 48 bits the shifts are 40,
    // 32, 24, 16, 8 and 0.
    for (unsigned at = total; at >= 8; at -= 8) bytes.push_back(uint8_t(bits >> (at - 8)));
    return box("dec3", bytes);
  };
  // dmlp: format_info, peak data rate, reserved.
  const auto dmlp = [](uint32_t rate_bits, uint32_t six, uint32_t eight) {
    // rate_bits fills the top 4 bits of the first word, `six` is shifted to bit 15 and `eight`
    // fills the low bits. The cases tie rate codes 0, 1 and 8 to 48, 96 and 44.1 kHz.
    return box("dmlp", Fields().u32(rate_bits << 28 | six << 15 | eight).u16(0x1F40 << 1).u32(0));
  };
  const struct {
    std::string what;
    std::string code;
    Bytes atom;
    std::string codec;
    uint32_t rate;
    uint16_t channels;
    uint16_t layout;
  } cases[] = {
      {"AC-3 1+1", "ac-3", dac3(0, false), "ac3", 48000, 2, Layout::kStereo},
      {"AC-3 1/0", "ac-3", dac3(1, false), "ac3", 48000, 1, Layout::kMono},
      {"AC-3 3/0", "ac-3", dac3(3, false), "ac3", 48000, 3, Layout::k3_0},
      {"AC-3 2/1", "ac-3", dac3(4, false), "ac3", 48000, 3, Layout::kDiscrete},
      {"AC-3 3/1 with LFE", "ac-3", dac3(5, true), "ac3", 48000, 5, Layout::k4_1},
      {"AC-3 2/2", "ac-3", dac3(6, false), "ac3", 48000, 4, Layout::kQuad},
      {"AC-3 3/2", "ac-3", dac3(7, false), "ac3", 48000, 5, Layout::k5_0},
      {"AC-3 3/2 with LFE", "ac-3", dac3(7, true), "ac3", 48000, 6, Layout::k5_1},
      {"E-AC-3 5.1", "ec-3", dec3(7, true, std::nullopt), "eac3", 48000, 6, Layout::k5_1},
      {"E-AC-3 5.1 and rear surrounds", "ec-3", dec3(7, true, 0x2), "eac3", 48000, 8, Layout::k7_1},
      {"E-AC-3 5.1 and wide pair", "ec-3", dec3(7, true, 0x20), "eac3", 48000, 8, Layout::kDiscrete},
      {"E-AC-3 5.1 and a second LFE", "ec-3", dec3(7, true, 0x100), "eac3", 48000, 7, Layout::kDiscrete},
      {"TrueHD 7.1 at 48 kHz", "mlpa", dmlp(0, 0x0F, 0x4F), "truehd", 48000, 8, Layout::k7_1},
      {"TrueHD 5.1 at 96 kHz", "mlpa", dmlp(1, 0x0F, 0), "truehd", 96000, 6, Layout::k5_1},
      {"TrueHD stereo at 44.1 kHz", "mlpa", dmlp(8, 0x01, 0), "truehd", 44100, 2, Layout::kStereo},
      {"TrueHD 7.1 with heights", "mlpa", dmlp(0, 0x0F, 0x5F), "truehd", 48000, 10, Layout::kDiscrete},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every entry claims two channels and rate 0, so the rate, channels and layout checked below
    // come from the codec box alone.
    const auto movie = open_bytes(make_movie(
        {.brand = "mp42",
         .tracks = {sound_track(sound_entry(c.code, SoundEntryFields{.channels = 2, .rate = 0}, {c.atom}), 0, 0)}}));
    ASSERT_TRUE(movie.ok()) << movie.error();
    const auto& stream = movie->tracks[0].stream;
    EXPECT_EQ(stream.codec, c.codec);
    // Only TrueHD's box carries a rate, so the AC-3 family's rate is not checked.
    if (c.code == "mlpa") {
      EXPECT_EQ(stream.sample_rate, c.rate);
    }
    EXPECT_EQ(stream.channels, c.channels);
    ASSERT_TRUE(stream.layout);
    EXPECT_EQ(stream.layout->code, c.layout);
    // A channel set with no named layout is reported as discrete, and its count must equal the
    // channel count.
    if (c.layout == Layout::kDiscrete) {
      EXPECT_EQ(stream.layout->discrete_count, c.channels);
    }
  }
}

TEST(Movie, VisualDescriptionAtoms) {
  // The avcC bytes are treated as opaque: the description and the stream config must both return
  // them unchanged.
  const Bytes avcc = {1, 0x64, 0, 0x1F, 0xFF, 0xE0};
  // Two video descriptions share one track, with stsc entries {first chunk, samples per chunk,
  // description}. Chunk 1 uses the first description and chunk 2 onward uses the second. Stream
  // facts such as codec, width and config come from the first description.
  const auto movie = open_bytes(
      make_movie({.tracks = {ForgedTrack{
                      .descriptions = {video_entry("avc1", 1920, 1080,
                                                   {box("avcC", avcc), box("fiel", Fields().u8(2).u8(14)),
                                                    box("colr", Fields().code("nclx").u16(9).u16(16).u16(9).u8(0x80))}),
                                       video_entry("apch", 720, 486,
                                                   {box("colr", Fields().code("nclc").u16(6).u16(1).u16(6)),
                                                    box("colr", Fields().code("prof").u32(0))})},
                      .stts = {{2, 100}},
                      .sizes = {10, 10},
                      .stsc = {{1, 1, 1}, {2, 1, 2}}}}}));
  ASSERT_TRUE(movie.ok()) << movie.error();
  const auto& t = movie->tracks[0];
  ASSERT_EQ(t.descriptions.size(), 2u);
  const auto& a = t.descriptions[0];
  EXPECT_EQ(a.avcc, avcc);
  ASSERT_TRUE(a.fiel);
  EXPECT_EQ(a.fiel->field_count, 2);
  ASSERT_TRUE(a.colr);
  // The nclx 'colr' stores primaries, transfer and matrix as 16-bit values, then a byte whose top
  // bit (0x80) is the full-range flag.
  EXPECT_EQ(a.colr->kind, qc_engine::prores::ColrAtom::Kind::Nclx);
  EXPECT_EQ(a.colr->primaries, 9);
  EXPECT_EQ(a.colr->transfer, 16);
  EXPECT_EQ(a.colr->matrix, 9);
  EXPECT_TRUE(a.colr->full_range);
  const auto& b = t.descriptions[1];
  ASSERT_TRUE(b.colr);  // the first 'colr' counts
  EXPECT_EQ(b.colr->kind, qc_engine::prores::ColrAtom::Kind::Nclc);
  EXPECT_EQ(b.colr->primaries, 6);
  EXPECT_FALSE(b.fiel);
  EXPECT_EQ(t.stream.codec, "h264");
  EXPECT_EQ(t.stream.config, avcc);
  EXPECT_EQ(t.stream.width, 1920u);
  // Chunk numbers are 1-based as in stsc, so chunk 2 maps to description 2.
  EXPECT_EQ(t.table.description_of_chunk(2), 2u);
}

TEST(Movie, DataReferencesAndFlags) {
  // tkhd flags of 1 set only the lowest flag bit. video_entry's last argument makes the
  // description point at data reference 2.
  ForgedTrack t{.tkhd_flags = 1, .descriptions = {video_entry("apcn", 64, 48, {}, 2)}, .stts = {{1, 1}}, .sizes = {4}};
  // An 'alis' with flag 1 marks media in this same file. A 'url ' with flag 0 and a location does
  // not.
  t.dref_entries = {full_box("alis", 0, 1, {}), full_box("url ", 0, 0, Fields().code("http"))};
  const auto movie = open_bytes(make_movie({.tracks = {t}}));
  ASSERT_TRUE(movie.ok()) << movie.error();
  const auto& track = movie->tracks[0];
  ASSERT_EQ(track.data_references.size(), 2u);
  EXPECT_TRUE(track.data_references[0].self_contained);
  EXPECT_FALSE(track.data_references[1].self_contained);
  EXPECT_EQ(track.descriptions[0].data_reference_index, 2);
  // With only that lowest tkhd bit set, the track is not reported as enabled in the movie.
  EXPECT_FALSE(track.enabled_in_movie());
}

// --- Edit lists ----------------------------------------------------------------------------

TEST(Movie, EditListsBecomeSegments) {
  // Four samples of 100 units each. The elst entries are {segment duration, media time, rate in
  // 16.16 fixed point}.
  ForgedTrack t{.descriptions = {video_entry("apcn", 64, 48)}, .stts = {{4, 100}}, .sizes = {1, 1, 1, 1}};
  // Media time -1 makes an empty edit over movie time 0-600. The second entry plays 300 units from
  // media time 100, so it spans 600-900. Rate 0 makes the third a dwell starting at 900.
  t.elst = std::vector<std::array<int64_t, 3>>{{600, -1, 0x10000}, {300, 100, 0x10000}, {50, 200, 0}};
  const auto movie = open_bytes(make_movie({.tracks = {t}}));
  ASSERT_TRUE(movie.ok()) << movie.error();
  const auto segments = movie->tracks[0].edit_segments();
  ASSERT_EQ(segments.size(), 3u);
  EXPECT_EQ(segments[0].kind, mov::EditKind::Empty);
  EXPECT_EQ(segments[1].kind, mov::EditKind::Normal);
  EXPECT_EQ(segments[1].movie_start, 600u);
  EXPECT_EQ(segments[1].movie_end, 900u);
  EXPECT_EQ(segments[1].media_time, 100);
  EXPECT_EQ(segments[2].kind, mov::EditKind::Dwell);
  EXPECT_EQ(segments[2].movie_start, 900u);
  EXPECT_TRUE(movie->tracks[0].has_edit_list);
}

TEST(Movie, EditListWithoutEntriesIsNoEditList) {
  ForgedTrack t{.descriptions = {video_entry("apcn", 64, 48)}, .stts = {{4, 100}}, .sizes = {1, 1, 1, 1}};
  // An 'elst' box is present but lists no entries.
  t.elst = std::vector<std::array<int64_t, 3>>{};
  const auto movie = open_bytes(make_movie({.tracks = {t}}));
  ASSERT_TRUE(movie.ok()) << movie.error();
  EXPECT_FALSE(movie->tracks[0].has_edit_list);
  EXPECT_TRUE(movie->tracks[0].edit_segments().empty());
}

TEST(Movie, EditedTimingOfOneSample) {
  using mov::EditKind;
  // Segments are brace-initialised as kind, rate (16.16, so 0x10000 is normal speed), media time,
  // movie start, movie end.
  struct Case {
    std::string what;
    mov::EditSegment segment;
    int64_t presentation, duration;
    uint32_t movie_scale, media_scale;
    std::optional<std::pair<int64_t, int64_t>> expected;
  };
  // Movie scale 600, media scale 24000 (40 media units per movie unit).
  const std::vector<Case> cases = {
      {"identity", {EditKind::Normal, 0x10000, 0, 0, 600}, 1001, 1001, 600, 24000, {{1001, 1001}}},
      {"shifted by a leading empty edit",
       {EditKind::Normal, 0x10000, 0, 600, 1200},
       0,
       1001,
       600,
       24000,
       {{24000, 1001}}},
      {"media time skips the start", {EditKind::Normal, 0x10000, 2002, 0, 600}, 2002, 1001, 600, 24000, {{0, 1001}}},
      {"before the media time", {EditKind::Normal, 0x10000, 2002, 0, 600}, 1001, 1001, 600, 24000, std::nullopt},
      {"cut at the segment end", {EditKind::Normal, 0x10000, 0, 0, 25}, 0, 1001, 600, 24000, {{0, 1000}}},
      {"after the segment end", {EditKind::Normal, 0x10000, 0, 0, 25}, 1000, 1001, 600, 24000, std::nullopt},
      {"double speed", {EditKind::Normal, 0x20000, 0, 0, 600}, 2000, 1000, 600, 24000, {{1000, 500}}},
      {"dwell shows its media time", {EditKind::Dwell, 0, 500, 60, 120}, 500, 10, 600, 24000, {{2400, 2400}}},
      {"dwell shows nothing else", {EditKind::Dwell, 0, 500, 60, 120}, 501, 10, 600, 24000, std::nullopt},
      {"empty never shows", {EditKind::Empty, 0x10000, -1, 0, 600}, 0, 10, 600, 24000, std::nullopt},
      {"negative presentation", {EditKind::Normal, 0x10000, 0, 0, 600}, -5, 10, 600, 24000, std::nullopt},
      {"zero movie scale", {EditKind::Normal, 0x10000, 0, 0, 600}, 0, 10, 0, 24000, std::nullopt},
      {"hostile sizes clamp",
       {EditKind::Normal, 1, 0, 0, UINT64_MAX},
       INT64_MAX - 1,
       1,
       1,
       UINT32_MAX,
       {{INT64_MAX, 65536}}},
  };
  // Traces at 40 media units per movie unit. A leading empty edit ending at movie 600 shifts pts
  // to 600 x 40 = 24000. A segment ending at movie 25 holds 1000 media units, cutting the
  // 1001-unit sample to 1000. Rate 0x20000 halves 2000 and 1000. A dwell spanning movie 60-120
  // shows media time 500 at 60 x 40 = 2400 for 2400 units. Rate 1 is 1/65536 speed, so duration 1
  // becomes 65536 while the overflowing pts clamps to INT64_MAX.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The presentation value is passed for both of edited_timing's time arguments.
    const auto t =
        mov::edited_timing(c.segment, c.presentation, c.presentation, c.duration, c.movie_scale, c.media_scale);
    ASSERT_EQ(t.has_value(), c.expected.has_value());
    if (t) {
      EXPECT_EQ(t->pts, c.expected->first);
      EXPECT_EQ(t->duration, c.expected->second);
    }
  }
}

// --- Fragments -----------------------------------------------------------------------------

TEST(Movie, FragmentDefaultsAndBases) {
  // Two fragments: the first takes every default from 'trex'; the second sets its own
  // defaults, an explicit base offset and per-sample sizes, durations and flags.
  ForgedTrack t{.timescale = 1000, .descriptions = {video_entry("avc1", 64, 48)}};
  // trex holds track ID 1, default description 1, default duration 40, default size 100 and
  // default flags 0x10000, which the test expects to mark a sample as non-sync.
  const Bytes mvex = box("mvex", {full_box("trex", 0, 0, Fields().u32(1).u32(1).u32(40).u32(100).u32(0x10000))});
  // tfhd flag 0x20000 makes data offsets count from this moof, and tfdt starts decode time at 0.
  // trun flags 0x1 (data offset, here 0) and 0x4 (first-sample flags, here 0) describe three
  // samples. Only the first overrides trex's flags, so it alone is sync.
  const Bytes moof1 =
      box("moof", {full_box("mfhd", 0, 0, Fields().u32(1)),
                   box("traf", {full_box("tfhd", 0, 0x20000, Fields().u32(1)), full_box("tfdt", 1, 0, Fields().u64(0)),
                                full_box("trun", 0, 0x1 | 0x4, Fields().u32(3).u32(0).u32(0))})});
  // tfhd flags 0x1, 0x2 and 0x8 give base offset 5000, description 2 and duration 7. trun flags
  // 0x1, 0x200 and 0x400 add data offset 16 and per-sample size and flags: size 11 with flags 0,
  // then size 12 with flags 0x10000.
  const Bytes moof2 =
      box("moof", {full_box("mfhd", 0, 0, Fields().u32(2)),
                   box("traf", {full_box("tfhd", 0, 0x1 | 0x2 | 0x8, Fields().u32(1).u64(5000).u32(2).u32(7)),
                                full_box("trun", 0, 0x1 | 0x200 | 0x400,
                                         Fields().u32(2).u32(16).u32(11).u32(0).u32(12).u32(0x10000))})});
  // The mvex with the trex defaults goes inside the moov; both moofs follow it.
  ForgedMovie spec{.tracks = {t}, .moov_extra = {mvex}, .trailing = {moof1, moof2}};
  const Bytes file = make_movie(spec);
  const auto movie = open_bytes(file);
  ASSERT_TRUE(movie.ok()) << movie.error();
  const size_t moof1_at = *find_box(file, {"moof"}, 0);
  const auto& f = movie->tracks[0].fragment_samples;
  ASSERT_EQ(f.size(), 5u);
  // First fragment: data offset 0 from its 'moof', trex sizes and durations, first sample sync.
  EXPECT_EQ(f[0].offset, moof1_at);
  // The second sample follows the first's 100-byte trex size.
  EXPECT_EQ(f[1].offset, moof1_at + 100);
  // Two 40-unit trex durations put the third sample at 80.
  EXPECT_EQ(f[2].dts, 80);
  EXPECT_TRUE(f[0].sync);
  EXPECT_FALSE(f[1].sync);
  EXPECT_EQ(f[0].description_id, 1u);
  // Second fragment: no 'tfdt', so it continues where the first ended.
  EXPECT_EQ(f[3].offset, 5016u);
  EXPECT_EQ(f[3].size, 11u);
  EXPECT_EQ(f[4].offset, 5027u);
  // Three 40-unit samples end the first fragment at 120. Then 120 + 7 = 127, and the last sample
  // ends at 134, the track duration.
  EXPECT_EQ(f[3].dts, 120);
  EXPECT_EQ(f[4].dts, 127);
  EXPECT_EQ(f[3].description_id, 2u);
  EXPECT_TRUE(f[3].sync);
  EXPECT_FALSE(f[4].sync);
  EXPECT_EQ(f[4].index, 4u);
  EXPECT_EQ(movie->tracks[0].stream.duration, 134u);
}

// --- Malformed input -----------------------------------------------------------------------

namespace {

Bytes valid_movie() {
  // One video track of three 100-unit samples sized 5, 6 and 7: the base that each patched case
  // changes in one place.
  return make_movie(
      {.tracks = {ForgedTrack{.descriptions = {video_entry("apcn", 64, 48)}, .stts = {{3, 100}}, .sizes = {5, 6, 7}}}});
}

// Replaces the 4 bytes at `at` bytes after the start of the box found by `path`.
Bytes patched(const std::vector<std::string>& path, size_t at, uint32_t value) {
  // After the 8-byte box header a full box has 4 bytes of version and flags. So offset 12 is the
  // stts, stsd or stco entry count, 16 is stsz's count after its constant size, and 20 is the
  // first stsc entry's samples-per-chunk.
  Bytes b = valid_movie();
  put_u32(b, *find_box(b, path) + at, value);
  return b;
}

Bytes with_trak_child(const Bytes& child) {
  // A one-sample track with `child` appended to its trak, for boxes the forger does not place
  // itself.
  ForgedTrack t{.descriptions = {video_entry("apcn", 64, 48)}, .stts = {{1, 1}}, .sizes = {1}};
  t.extra_trak_children = {child};
  return make_movie({.tracks = {t}});
}

// A fragmented movie whose one 'trun' says `count` samples and stores no field per sample.
Bytes with_trun_count(uint32_t count, uint32_t track_id) {
  ForgedTrack t{.timescale = 1000, .descriptions = {video_entry("avc1", 64, 48)}};
  // trex defaults are duration 40, size 1 and flags 0. With trun flags 0 only the count is stored.
  // track_id lets a case aim the fragment at a track the moov does not declare.
  const Bytes mvex = box("mvex", {full_box("trex", 0, 0, Fields().u32(1).u32(1).u32(40).u32(1).u32(0))});
  const Bytes moof = box("moof", {box("traf", {full_box("tfhd", 0, 0x20000, Fields().u32(track_id)),
                                               full_box("trun", 0, 0, Fields().u32(count))})});
  return make_movie({.tracks = {t}, .moov_extra = {mvex}, .trailing = {moof}});
}

Bytes nested(int depth) {
  // Wraps a 'free' box in `depth` nested 'edts' boxes inside the trak; 40 levels must exceed the
  // demuxer's depth limit.
  Bytes inner = box("free", {});
  for (int i = 0; i < depth; ++i) inner = box("edts", inner);
  return with_trak_child(inner);
}

}  // namespace

TEST(Movie, MalformedMoviesGiveOneSentence) {
  const std::string no_moov = "no movie box ('moov') was found.";
  struct Case {
    std::string what;
    Bytes file;
    std::optional<std::string> error;  // nothing: the movie still opens
  };
  const Bytes ok = valid_movie();
  const size_t moov = *find_box(ok, {"moov"});
  // Keeps the moov header and 32 more bytes, so the declared size runs past the end.
  Bytes cut_moov(ok.begin(), ok.begin() + long(moov) + 40);
  Bytes huge_moov = ok;
  put_u32(huge_moov, moov, 0xFFFFFFF0u);
  Bytes tiny_box = ok;
  // Size 4 is below the 8-byte header.
  put_u32(tiny_box, moov, 4);
  Bytes largesize = ok;
  // Size 1 means a 64-bit size follows the type, so 8 bytes of the moov's payload are read as its
  // size, and that runs past the end.
  put_u32(largesize, moov, 1);
  // Declares a box of size 3 after the moov; the case expects the movie to open anyway.
  Bytes trailing_junk = cat({ok, Fields().u32(3).code("junk")});
  // An mdat declaring 1000 bytes but holding 18 follows the moov; the movie must still open.
  Bytes mdat_cut = cat({ok, Fields().u32(1000).code("mdat").zeros(10)});
  const std::vector<Case> cases = {
      {"empty file", {}, no_moov},
      {"seven bytes", Bytes(7, 0), no_moov},
      {"only ftyp", box("ftyp", Fields().code("qt  ").u32(0)), no_moov},
      {"first size too small", Fields().u32(4).code("ftyp").zeros(8), "the file is not a QuickTime or MP4 movie."},
      {"moov cut short", cut_moov, "the 'moov' box ends beyond the end of the file."},
      {"moov larger than the file", huge_moov, "the 'moov' box ends beyond the end of the file."},
      {"moov size below its header", tiny_box, "the 'moov' box has an invalid size."},
      {"64-bit size read from the payload", largesize, "the 'moov' box ends beyond the end of the file."},
      {"child past its parent", patched({"moov", "trak"}, 0, 0x7FFFFFFF), "the 'trak' box has an invalid size."},
      {"huge stts count", patched({"moov", "trak", "mdia", "minf", "stbl", "stts"}, 12, 0xFFFFFFFF),
       "the 'stts' box declares more entries than it holds."},
      {"huge stsz count", patched({"moov", "trak", "mdia", "minf", "stbl", "stsz"}, 16, 0x40000000),
       "the 'stsz' box declares more entries than it holds."},
      {"huge stsd count", patched({"moov", "trak", "mdia", "minf", "stbl", "stsd"}, 12, 0x10000000),
       "the 'stsd' box declares more entries than it holds."},
      {"huge stco count", patched({"moov", "trak", "mdia", "minf", "stbl", "stco"}, 12, 0x20000000),
       "the 'stco' box declares more entries than it holds."},
      {"huge elst count", with_trak_child(box("edts", {full_box("elst", 0, 0, Fields().u32(0x10000000))})),
       "the 'elst' box declares more entries than it holds."},
      {"short mdhd", with_trak_child(box("mdia", {full_box("mdhd", 0, 0, Fields().u32(0))})),
       "the 'mdhd' box is damaged."},
      {"deep nesting", nested(40), "boxes are nested too deeply."},
      {"huge trun count", with_trun_count(0x7FFFFFFF, 1), "the 'trun' box declares more entries than it holds."},
      {"fragment of an undeclared track", with_trun_count(0x7FFFFFFF, 9), std::nullopt},
      {"junk after the movie", trailing_junk, std::nullopt},
      {"mdat cut after the movie", mdat_cut, std::nullopt},
      {"stsc with zero samples per chunk", patched({"moov", "trak", "mdia", "minf", "stbl", "stsc"}, 20, 0),
       std::nullopt},
  };
  // Failing cases must give exactly the expected sentence; the others must open.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto movie = open_bytes(c.file);
    if (c.error) {
      ASSERT_FALSE(movie.ok());
      EXPECT_EQ(movie.error(), *c.error);
    } else {
      EXPECT_TRUE(movie.ok()) << movie.error();
    }
  }
}

namespace {

// The movie with its 'moov' (ffmpeg's last box in .mov) replaced by a compressed one.
struct Compressed {
  // Written into 'dcom'; the tests expect anything but zlib to be refused.
  std::string method = "zlib";
  std::optional<uint32_t> claimed;  // the inflated size 'cmvd' declares; default: the true one
  // Halves the packed stream so inflating runs out of data.
  bool damaged = false;
  // Without it the 'cmov' holds only 'cmvd'.
  bool with_dcom = true;
  size_t noise = 0;             // bytes of a random 'free' box added to the 'moov' before packing
  std::optional<Bytes> stream;  // packed data to store instead of the movie's header
};

Bytes compress_moov(const Bytes& file, const Compressed& how) {
  // Everything from the moov to the end of the file is taken as the moov.
  const size_t at = *find_box(file, {"moov"});
  Bytes moov(file.begin() + long(at), file.end());
  if (how.noise > 0) {
    Bytes noise(how.noise);
    std::mt19937 random(7);
    for (auto& b : noise) b = uint8_t(random());
    // Rebuilds the moov from its payload (past the 8-byte header) followed by a 'free' box of
    // seeded random bytes that deflate cannot shrink. Seed 7 gives the same bytes each run.
    moov = box("moov", {Bytes(moov.begin() + 8, moov.end()), box("free", noise)});
  }
  // compressBound gives the worst-case output size; compress2 at level 9 then lowers `size` to
  // what it actually wrote.
  uLongf size = compressBound(moov.size());
  Bytes packed(size);
  EXPECT_EQ(compress2(packed.data(), &size, moov.data(), moov.size(), 9), Z_OK);
  packed.resize(size);
  // A supplied stream replaces the real one, while the claimed size still defaults to the true
  // moov size.
  if (how.stream) packed = *how.stream;
  if (how.damaged) packed.resize(packed.size() / 2);
  std::vector<Bytes> children;
  if (how.with_dcom) children.push_back(box("dcom", Fields().code(how.method)));
  // 'cmvd' starts with the claimed inflated size as a 32-bit value, followed by the packed bytes.
  children.push_back(box("cmvd", Fields().u32(how.claimed.value_or(uint32_t(moov.size()))).bytes(packed)));
  Bytes cmov;
  for (const auto& c : children) cmov.insert(cmov.end(), c.begin(), c.end());
  // Bytes before the moov are kept, and the moov becomes moov{cmov{dcom, cmvd}}.
  Bytes out(file.begin(), file.begin() + long(at));
  return cat({out, box("moov", {box("cmov", cmov)})});
}

}  // namespace

// The sentence given for any claim over the 128 MiB bound; both compressed-header tests compare
// against it.
const std::string kHeaderTooLarge =
    "the compressed movie header inflates to more than 128 MiB, far more than any movie needs.";

TEST(Movie, CompressedMovieHeaderReadsLikeThePlainOne) {
  const Bytes plain = read_file(ffmpeg_fixture(fixtures()[0].name, fixtures()[0].args));
  const auto expected = open_bytes(plain);
  ASSERT_TRUE(expected.ok()) << expected.error();
  const auto inflated = open_bytes(compress_moov(plain, {}));
  ASSERT_TRUE(inflated.ok()) << inflated.error();
  // The dumps must match, so reading a compressed header changes nothing the demuxer reports.
  EXPECT_EQ(mov::dump(*inflated), mov::dump(*expected));
  ASSERT_EQ(inflated->tracks.size(), 2u);
  EXPECT_EQ(inflated->tracks[0].table.sample_count, expected->tracks[0].table.sample_count);

  struct Case {
    std::string what;
    Compressed how;
    std::string error;
  };
  // Each case changes one field of the default; spelled out, since g++ 12 at -O2 misreads
  // designated initialisers of a struct with string members as uninitialised.
  auto with = [](auto change) {
    // Starts from the default Compressed and applies the one change.
    Compressed how;
    change(how);
    return how;
  };
  // A claim of 100 is less than the moov inflates to. 16 MiB is under the 128 MiB bound yet more
  // than the small packed moov can inflate to. 0x7FFFFFFF is over the bound.
  const std::vector<Case> cases = {
      {"another method", with([](Compressed& h) { h.method = "lzss"; }),
       "the movie header is compressed with an unsupported method ('lzss')."},
      {"no method", with([](Compressed& h) { h.with_dcom = false; }), "the 'cmov' box is damaged."},
      {"stream cut short", with([](Compressed& h) { h.damaged = true; }), "the 'cmvd' box is damaged."},
      {"inflates past its declared size", with([](Compressed& h) { h.claimed = 100; }), "the 'cmvd' box is damaged."},
      {"declares more than deflate can give", with([](Compressed& h) { h.claimed = 16u << 20; }),
       "the 'cmvd' box is too large."},
      {"declares more than a movie header needs", with([](Compressed& h) { h.claimed = 0x7FFFFFFF; }), kHeaderTooLarge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto movie = open_bytes(compress_moov(plain, c.how));
    ASSERT_FALSE(movie.ok());
    EXPECT_EQ(movie.error(), c.error);
  }
}

namespace {

// zlib data that inflates to `bytes` zero bytes: about a thousandth of that.
Bytes deflated_zeros(size_t bytes) {
  // A zero-initialised z_stream makes zlib use its default allocators.
  z_stream z{};
  EXPECT_EQ(deflateInit(&z, 9), Z_OK);
  // One MiB of zeros is fed repeatedly: each round takes min(left, 1 MiB), so 256 MiB takes 256
  // rounds.
  const Bytes zeros(1 << 20);
  Bytes out(1 << 16);
  Bytes packed;
  for (size_t left = bytes;;) {
    const size_t take = std::min(left, zeros.size());
    left -= take;
    z.next_in = const_cast<Bytef*>(zeros.data());
    z.avail_in = uInt(take);
    int status;
    // While deflate fills the whole 64 KiB output buffer, more output may be pending, so it is
    // called again until the buffer is not full.
    do {
      z.next_out = out.data();
      z.avail_out = uInt(out.size());
      // Z_FINISH goes only with the last chunk, so the stream gets a single end.
      status = deflate(&z, left == 0 ? Z_FINISH : Z_NO_FLUSH);
      packed.insert(packed.end(), out.data(), out.data() + (out.size() - z.avail_out));
    } while (z.avail_out == 0);
    // The outer loop stops once the final chunk's deflate reports Z_STREAM_END.
    if (left == 0 && status == Z_STREAM_END) break;
  }
  deflateEnd(&z);
  return packed;
}

// The process's peak resident memory since the last reset; none where the kernel keeps no
// resettable peak.
bool reset_peak_memory() {
  // On Linux, writing "5" to /proc/self/clear_refs resets the peak resident size (VmHWM). If the
  // file cannot be opened or written, false tells the caller to skip the memory check.
  FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (!f) return false;
  const bool done = std::fputs("5", f) >= 0;
  return std::fclose(f) == 0 && done;
}

uint64_t peak_memory() {
  // Reads VmHWM from /proc/self/status, which gives it in kB, and converts it to bytes. Returns 0
  // if no such line exists.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

}  // namespace

// A compressed header is refused once it claims more than any real header needs, before
// anything is inflated; what stays under the bound takes memory as the stream gives bytes,
// not as its claim says.
TEST(Movie, CompressedMovieHeaderTakesNoMoreMemoryThanItsData) {
  const Bytes plain = read_file(ffmpeg_fixture(fixtures()[0].name, fixtures()[0].args));
  Compressed bomb;
  // 256 MiB of zeros claiming its true size, twice the 128 MiB bound, so it must be refused before
  // inflating.
  bomb.stream = deflated_zeros(256u << 20);
  bomb.claimed = 256u << 20;
  Compressed generous;  // a true header that claims 60 MiB
  // The random noise keeps the packed stream large, which lets a 60 MiB claim pass the check that
  // rejected 16 MiB over a small stream.
  generous.noise = 100'000;
  generous.claimed = 60u << 20;
  struct Case {
    std::string what;
    Bytes file;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {"a header inflating to 256 MiB of zeros", compress_moov(plain, bomb), kHeaderTooLarge},
      {"a true header that claims 60 MiB", compress_moov(plain, generous), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The reset comes right before opening, so the later peak reflects this open alone.
    const bool measured = reset_peak_memory();
    const uint64_t before = peak_memory();
    const auto movie = open_bytes(c.file);
    if (c.error) {
      ASSERT_FALSE(movie.ok());
      EXPECT_EQ(movie.error(), *c.error);
    } else {
      EXPECT_TRUE(movie.ok()) << movie.error();
    }
    if (measured) {
      // The rise must stay under 16 MiB, far below both the 256 MiB of zeros and the 60 MiB claim,
      // so neither may be allocated up front.
      EXPECT_LT(peak_memory() - before, 16u << 20);
    }
  }
}

// Cut at every box boundary (and a few bytes either side), every file either opens or gives
// one sentence; the sanitizer build turns any stray read into a failure.
TEST(Movie, TruncatedAnywhereNeverCrashes) {
  for (const auto& f : fixtures()) {
    SCOPED_TRACE(f.name);
    const Bytes file = read_file(ffmpeg_fixture(f.name, f.args));
    // Each box start yields cuts at the start, inside its 4-byte size, just before and at the end
    // of the 8-byte header, and 15 bytes in, past a full box's version and flags.
    for (size_t start : box_starts(file)) {
      for (size_t cut : {start, start + 1, start + 7, start + 8, start + 15}) {
        // Cuts past the end are skipped; a cut exactly at the end keeps the whole file.
        if (cut > file.size()) continue;
        const auto movie = open_bytes(Bytes(file.begin(), file.begin() + long(cut)));
        if (!movie.ok()) {
          EXPECT_FALSE(movie.error().empty());
          // An error must be a single non-empty line.
          EXPECT_EQ(movie.error().find('\n'), std::string::npos);
        } else {
          // Whatever opened must walk without failing hard.
          for (const auto& track : movie->tracks) {
            // Whatever tables the open accepted are walked in full; each item may be an error
            // Result, but the walk itself must finish.
            auto walk = qc_engine::prores::track_samples(track);
            while (auto item = walk.next()) (void)item;
          }
        }
      }
    }
  }
}

TEST(Movie, RandomBytesAndFlippedBytesNeverCrash) {
  std::mt19937 rng(1234);
  // 200 buffers of 0 to 4095 random bytes; the fixed seed makes every run the same.
  for (int i = 0; i < 200; ++i) {
    Bytes noise(size_t(rng() % 4096));
    for (auto& b : noise) b = uint8_t(rng());
    const auto movie = open_bytes(noise);
    if (!movie.ok()) {
      EXPECT_FALSE(movie.error().empty());
    }
  }
  const Bytes base = read_file(ffmpeg_fixture(fixtures()[1].name, fixtures()[1].args));
  const size_t moov = *find_box(base, {"moov"});
  for (int i = 0; i < 300; ++i) {
    Bytes b = base;
    // Each round overwrites four bytes anywhere from the moov start to the end of the H.264
    // fixture, so the damage falls in the moov or after it.
    for (int k = 0; k < 4; ++k) b[moov + rng() % (b.size() - moov)] = uint8_t(rng());
    const auto movie = open_bytes(b);
    if (movie.ok()) {
      for (const auto& track : movie->tracks) {
        // Each track that opens is walked in full, then asked through sample_at for a random index
        // that may be far out of range.
        auto walk = qc_engine::prores::track_samples(track);
        while (auto item = walk.next()) (void)item;
        (void)qc_engine::prores::sample_at(track, rng());
      }
    }
  }
}
