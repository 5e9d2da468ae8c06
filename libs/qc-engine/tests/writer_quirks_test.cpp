// Each forged movie names only the fields that matter to its case.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

// Movies as phones, cameras and packagers write them, with the liberties they take: each is
// inspected and scanned on both methods, and the two methods must agree.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "qc_engine/prores/inspection.hpp"
#include "qc_engine/scan/ffmpeg.hpp"
#include "qc_engine/scan/interframe.hpp"
#include "qc_engine/scan/pipeline.hpp"
#include "support/boxes.hpp"
#include "support/fixtures.hpp"
#include "support/nal_writer.hpp"
#include "support/scan_movie.hpp"

using namespace qc_test;
namespace prores = qc_engine::prores;
namespace qs = qc_engine::scan;

namespace {

std::string scratch(const std::string& dir, const std::string& name, const Bytes& data) {
  const std::string path = scratch_dir(dir) + "/" + name;
  write_file(path, data);
  return path;
}

uint32_t read_u32(const Bytes& file, size_t at) {
  return uint32_t(file[at]) << 24 | uint32_t(file[at + 1]) << 16 | uint32_t(file[at + 2]) << 8 | file[at + 3];
}

// The first sample entry of the n-th track: after the 'stsd' header, version, flags and count.
size_t first_entry(const Bytes& file, size_t track = 0) {
  return *find_box(file, {"moov", "trak", "mdia", "minf", "stbl", "stsd"}, track) + 16;
}

// Copies an H.264 SPS field by field and leaves out the VUI's bitstream restriction, as
// QuickTime writes it: the decoder then has no reorder depth from the stream.
class SpsCopier {
 public:
  explicit SpsCopier(const Bytes& nal) {
    unsigned zeros = 0;
    for (size_t i = 1; i < nal.size(); ++i) {
      if (zeros >= 2 && nal[i] == 3) {
        zeros = 0;
        continue;
      }
      zeros = nal[i] == 0 ? zeros + 1 : 0;
      rbsp_.push_back(nal[i]);
    }
  }

  Bytes without_bitstream_restriction() {
    const uint32_t profile = u(8);
    u(16);
    ue();
    if (profile == 100 || profile == 110 || profile == 122 || profile == 244) {
      if (ue() == 3) u(1);
      ue();
      ue();
      u(1);
      EXPECT_EQ(u(1), 0u) << "scaling matrices are not copied";
    }
    ue();
    const uint32_t poc = ue();
    EXPECT_EQ(poc, 0u);
    ue();
    ue();
    u(1);
    ue();
    ue();
    if (!u(1)) u(1);
    u(1);
    if (u(1)) {
      for (int i = 0; i < 4; ++i) ue();
    }
    EXPECT_EQ(u(1), 1u) << "no VUI";
    if (u(1) && u(8) == 255) u(32);  // aspect ratio
    if (u(1)) u(1);                  // overscan
    if (u(1)) {                      // video signal
      u(4);
      if (u(1)) u(24);
    }
    if (u(1)) {  // chroma location
      ue();
      ue();
    }
    if (u(1)) {  // timing
      u(32);
      u(32);
      u(1);
    }
    EXPECT_EQ(u(1), 0u) << "HRD parameters are not copied";
    EXPECT_EQ(u(1), 0u) << "HRD parameters are not copied";
    u(1);  // pic_struct_present_flag
    EXPECT_EQ(read(1), 1u) << "the encoder wrote no bitstream restriction";
    out_.flag(false);
    return out_.nal({0x67});
  }

 private:
  uint32_t read(unsigned n) {
    uint32_t v = 0;
    for (unsigned i = 0; i < n; ++i, ++pos_) v = v << 1 | ((rbsp_.at(pos_ / 8) >> (7 - pos_ % 8)) & 1u);
    return v;
  }
  uint32_t u(unsigned n) {
    const uint32_t v = read(n);
    out_.u(n, v);
    return v;
  }
  uint32_t ue() {
    unsigned zeros = 0;
    while (read(1) == 0) ++zeros;
    const uint32_t v = (1u << zeros) - 1 + read(zeros);
    out_.ue(v);
    return v;
  }

  Bytes rbsp_;
  size_t pos_ = 0;
  NalWriter out_;
};

// Replaces the first track's 'avcC' SPS with `sps`; the sizes of the boxes around it follow.
// For files whose 'moov' comes after the samples.
Bytes with_sps(Bytes file, const std::function<Bytes(const Bytes&)>& rewrite) {
  const size_t entry = first_entry(file);
  size_t avcc = entry + 86;
  while (std::string(file.begin() + ptrdiff_t(avcc) + 4, file.begin() + ptrdiff_t(avcc) + 8) != "avcC") {
    avcc += read_u32(file, avcc);
  }
  const size_t sps_length = size_t(file[avcc + 14]) << 8 | file[avcc + 15];
  const Bytes sps(file.begin() + ptrdiff_t(avcc) + 16, file.begin() + ptrdiff_t(avcc + 16 + sps_length));
  std::vector<size_t> around = {avcc, entry};
  for (const auto& path : std::vector<std::vector<std::string>>{{"moov"},
                                                                {"moov", "trak"},
                                                                {"moov", "trak", "mdia"},
                                                                {"moov", "trak", "mdia", "minf"},
                                                                {"moov", "trak", "mdia", "minf", "stbl"},
                                                                {"moov", "trak", "mdia", "minf", "stbl", "stsd"}}) {
    around.push_back(*find_box(file, path));
  }
  EXPECT_GT(*find_box(file, {"moov"}), *find_box(file, {"mdat"}));
  const Bytes replaced = rewrite(sps);
  file.erase(file.begin() + ptrdiff_t(avcc) + 16, file.begin() + ptrdiff_t(avcc + 16 + sps_length));
  file.insert(file.begin() + ptrdiff_t(avcc) + 16, replaced.begin(), replaced.end());
  file[avcc + 14] = uint8_t(replaced.size() >> 8);
  file[avcc + 15] = uint8_t(replaced.size());
  const int64_t delta = int64_t(replaced.size()) - int64_t(sps_length);
  for (const size_t at : around) put_u32(file, at, uint32_t(int64_t(read_u32(file, at)) + delta));
  return file;
}

size_t count_audio_findings(const qs::ScanReport& report) {
  size_t n = 0;
  for (const auto& f : report.findings) n += std::holds_alternative<qs::audio::Finding>(f);
  return n;
}

}  // namespace

// A zero in the visual sample entry is no missing size when the stream or the track header
// carries it.
TEST(WriterQuirks, ZeroSizeVisualEntryTakesTheStreamsSize) {
  const struct {
    std::string name;
    std::vector<std::string> codec;
  } cases[] = {
      {"zero-size-h264.mp4", {"-c:v", "libx264"}},
      {"zero-size-hevc.mp4", {"-c:v", "libx265", "-x265-params", "log-level=none", "-tag:v", "hvc1"}},
      // No parameter sets: the track header's size.
      {"zero-size-mjpeg.mov", {"-c:v", "mjpeg"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=0.4"};
    args.insert(args.end(), c.codec.begin(), c.codec.end());
    Bytes file = read_file(ffmpeg_fixture(c.name, args));
    const size_t entry = first_entry(file);
    // width and height follow 24 bytes of reserved, reference and pre-defined fields.
    put_u32(file, entry + 8 + 24, 0);
    const std::string path = scratch("zero-size", c.name, file);

    const auto inspection = prores::open(path);
    ASSERT_TRUE(inspection.ok()) << inspection.error();
    ASSERT_TRUE(inspection->video);
    EXPECT_EQ(inspection->video->width, 64u);
    EXPECT_EQ(inspection->video->height, 48u);
    for (const auto method : {qs::ScanMethod::BuiltIn, qs::ScanMethod::Compatibility}) {
      const auto scanned = qc_test::scan_movie(path, method);
      EXPECT_EQ(scanned.error, "");
      EXPECT_EQ(scanned.report.frames, 10u);
    }
  }
}

// QuickTime writes H.264 with B-frames and no reorder depth in the SPS. The built-in route
// must still return every presented frame, in order, as the FFmpeg route does.
TEST(WriterQuirks, BFramesWithoutAReorderDepthInTheStream) {
  // B-pyramids: libavcodec's own guess of the depth comes a frame too late.
  const struct {
    std::string name;
    std::vector<std::string> encoder;
  } cases[] = {
      {"bpyramid-silent-vui.mov", {"-c:v", "libx264", "-bf", "3", "-x264-params", "b-pyramid=normal", "-g", "25"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=1.2"};
    args.insert(args.end(), c.encoder.begin(), c.encoder.end());
    const Bytes file = with_sps(read_file(ffmpeg_fixture(c.name, args)),
                                [](const Bytes& sps) { return SpsCopier(sps).without_bitstream_restriction(); });
    const std::string path = scratch("silent-vui", c.name, file);

    std::atomic<bool> cancel{false};
    const auto times = [&](bool built_in, std::vector<double>& out) {
      const qs::PictureSink sink = [&out](qs::picture::Picture p) {
        out.push_back(p.time);
        return qc_engine::success();
      };
      return built_in ? qs::interframe::scan(path, 0, false, 16, 12, cancel, sink)
                      : qs::ffmpeg::scan(path, 0, 16, 12, cancel, sink);
    };
    std::vector<double> built_in, ffmpeg;
    const auto a = times(true, built_in);
    const auto b = times(false, ffmpeg);
    ASSERT_TRUE(a.ok()) << a.error();
    ASSERT_TRUE(b.ok()) << b.error();
    EXPECT_EQ(built_in.size(), 30u);
    ASSERT_EQ(built_in.size(), ffmpeg.size());
    for (size_t i = 0; i < built_in.size(); ++i) {
      EXPECT_NEAR(built_in[i], ffmpeg[i], 1e-6) << "frame " << i + 1;
      if (i > 0) {
        EXPECT_GT(built_in[i], built_in[i - 1]) << "frame " << i + 1;
      }
    }
    for (const auto method : {qs::ScanMethod::BuiltIn, qs::ScanMethod::Compatibility}) {
      const auto scanned = qc_test::scan_movie(path, method);
      EXPECT_EQ(scanned.error, "");
      EXPECT_EQ(scanned.report.frames, 30u);
    }
  }
}

// Phones store AMR with many 20 ms frames in each sample (and a rate field of 50). Every
// frame must be heard: FFmpeg 5.1 decodes only the first of each sample, which leaves a
// dropout after every 20 ms.
TEST(WriterQuirks, AmrSamplesOfManyFramesPlayThrough) {
  const Bytes jpeg = read_file(
      ffmpeg_fixture("still.jpg", {"-f", "lavfi", "-i", "testsrc2=size=64x48", "-frames:v", "1", "-c:v", "mjpeg"}));
  ASSERT_FALSE(jpeg.empty());
  // 2 s: four samples of 25 frames of 12.2 kbit/s speech (header byte, then 31 bytes that
  // are noise to the decoder).
  Bytes amr;
  uint32_t state = 12345;
  for (int frame = 0; frame < 100; ++frame) {
    amr.push_back(0x3C);
    for (int i = 0; i < 31; ++i) {
      state = state * 1103515245u + 12345u;
      amr.push_back(uint8_t(state >> 16));
    }
  }
  const auto movie = [&](uint64_t data_start) {
    ForgedTrack video{.timescale = 25,
                      .descriptions = {video_entry("jpeg", 64, 48)},
                      .stts = {{50, 1}},
                      .sizes = std::vector<uint32_t>(50, uint32_t(jpeg.size()))};
    for (uint32_t i = 0; i < 50; ++i) video.chunk_offsets.push_back(data_start + i * jpeg.size());
    const Bytes damr = box("damr", Fields().code("FFMP").u8(0).u16(0x81FF).u8(0).u8(25));
    ForgedTrack sound{.handler = "soun",
                      .track_id = 2,
                      .timescale = 8000,
                      .descriptions = {sound_entry("samr", SoundEntryFields{.channels = 2, .rate = 50}, {damr})},
                      .stts = {{4, 4000}},
                      .sizes = std::vector<uint32_t>(4, 800)};
    for (uint32_t i = 0; i < 4; ++i) sound.chunk_offsets.push_back(data_start + 50 * jpeg.size() + i * 800);
    ForgedMovie spec{.brand = "3gp4", .timescale = 600, .tracks = {video, sound}};
    for (int i = 0; i < 50; ++i) spec.mdat.insert(spec.mdat.end(), jpeg.begin(), jpeg.end());
    spec.mdat.insert(spec.mdat.end(), amr.begin(), amr.end());
    return make_movie(spec);
  };
  const Bytes placed = movie(0);
  const std::string path = scratch("amr", "phone.3gp", movie(*find_box(placed, {"mdat"}) + 8));

  const auto inspection = prores::open(path);
  ASSERT_TRUE(inspection.ok()) << inspection.error();
  ASSERT_EQ(inspection->audio.size(), 1u);
  EXPECT_EQ(inspection->audio[0].sample_rate, 8000u);
  std::vector<qs::ScanReport> reports;
  for (const auto method : {qs::ScanMethod::BuiltIn, qs::ScanMethod::Compatibility}) {
    SCOPED_TRACE(method == qs::ScanMethod::BuiltIn ? "builtIn" : "compatibility");
    const auto scanned = qc_test::scan_movie(path, method);
    ASSERT_EQ(scanned.error, "");
    const auto& report = scanned.report;
    EXPECT_EQ(report.frames, 50u);
    EXPECT_EQ(count_audio_findings(report), 0u);
    EXPECT_EQ(report.audio.checked_tracks, std::vector<uint32_t>{2});
    ASSERT_EQ(report.audio.measurements.size(), 1u);
    EXPECT_EQ(report.audio.measurements[0].integrated_loudness.status,
              qs::audio::loudness::Integrated::Status::Measured);
    reports.push_back(report);
  }
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].findings.size(), reports[1].findings.size());
  EXPECT_EQ(reports[0].audio.measurements[0].integrated_loudness.lufs,
            reports[1].audio.measurements[0].integrated_loudness.lufs);
  EXPECT_EQ(reports[0].audio.measurements[0].true_peak_dbtp, reports[1].audio.measurements[0].true_peak_dbtp);
}
