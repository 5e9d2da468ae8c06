#include "prores/track_picture.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <sstream>

#include "mov/movie.hpp"
#include "qc_engine/prores/inspection.hpp"
#include "support/fixtures.hpp"
#include "support/picture_expect.hpp"

using namespace qc_engine;
using namespace qc_engine::prores;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr auto P = ScanType::Progressive;
constexpr auto I = ScanType::Interlaced;
constexpr std::nullopt_t null = std::nullopt;

using Expected = qc_test::ExpectedPicture;

using qc_test::expect_picture;

// A copy of `path` with `patch` applied to its bytes.
std::string patched(const std::string& path, const std::string& name, const std::function<void(Bytes&)>& patch) {
  std::ifstream in(path, std::ios::binary);
  Bytes file{std::istreambuf_iterator<char>(in), {}};
  patch(file);
  const std::string out = qc_test::scratch_dir("picture-" + name) + "/" + name;
  std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
  return out;
}

size_t find_text(const Bytes& file, const std::string& text) {
  const auto at = std::search(file.begin(), file.end(), text.begin(), text.end());
  EXPECT_NE(at, file.end()) << text;
  return size_t(at - file.begin());
}

// The 'colr' atom's primaries (an 'nclc' written by ffmpeg).
void set_colr_primaries(Bytes& file, uint8_t primaries) { file[find_text(file, "colrnclc") + 9] = primaries; }
// The field count of the 'fiel' atom (not the word in an encoder's settings text).
void set_field_count(Bytes& file, uint8_t count) {
  file[find_text(file, std::string("\0\0\0\x0a"
                                   "fiel",
                                   8)) +
       8] = count;
}
// A header byte of the first ProRes frame (the first 'icpf' in the file).
void set_first_header_byte(Bytes& file, size_t at, uint8_t value) { file[find_text(file, "icpf") + 4 + at] = value; }

std::vector<std::string> video(const std::string& codec, std::vector<std::string> extra) {
  std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=0.2", "-c:v", codec};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

const std::vector<std::string> kBt709 = {"-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709"};
// The ProRes encoder takes its header's colours from the frames.
const std::vector<std::string> kBt709Frames = {"-vf",
                                               "setparams=color_primaries=bt709:color_trc=bt709:colorspace=bt709"};

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// ffprobe's view of the video stream, as code points where it names one.
struct Probed {
  std::optional<int> bits;
  std::optional<ScanType> scan;
  std::optional<uint16_t> primaries, transfer, matrix;
  std::optional<bool> full_range;
};

Probed ffprobe_video(const std::string& path) {
  int status = -1;
  const std::string out = qc_test::run_capture(
      {"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
       "stream=bits_per_raw_sample,field_order,color_primaries,color_transfer,color_space,color_range", "-of",
       "default=nw=1", path},
      &status);
  EXPECT_EQ(status, 0);
  static const std::map<std::string, uint16_t> primaries = {
      {"bt709", 1}, {"bt470bg", 5}, {"smpte170m", 6}, {"bt2020", 9}};
  static const std::map<std::string, uint16_t> transfers = {
      {"bt709", 1}, {"smpte170m", 6}, {"smpte2084", 16}, {"arib-std-b67", 18}};
  static const std::map<std::string, uint16_t> matrices = {
      {"gbr", 0}, {"bt709", 1}, {"bt470bg", 5}, {"smpte170m", 6}, {"bt2020nc", 9}};
  auto lookup = [](const std::map<std::string, uint16_t>& table, const std::string& name) -> std::optional<uint16_t> {
    const auto it = table.find(name);
    if (it == table.end()) return std::nullopt;
    return it->second;
  };
  Probed p;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const auto eq = line.find('=');
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "bits_per_raw_sample" && value != "N/A") p.bits = std::stoi(value);
    if (key == "field_order" && value == "progressive") p.scan = P;
    if (key == "field_order" && (value == "tt" || value == "bb" || value == "tb" || value == "bt")) p.scan = I;
    if (key == "color_primaries") p.primaries = lookup(primaries, value);
    if (key == "color_transfer") p.transfer = lookup(transfers, value);
    if (key == "color_space") p.matrix = lookup(matrices, value);
    if (key == "color_range" && value == "pc") p.full_range = true;
    if (key == "color_range" && value == "tv") p.full_range = false;
  }
  return p;
}

// Where both name a value, they must agree.
template <class T, class U>
void expect_agreement(const std::optional<T>& ours, const std::optional<U>& theirs, const std::string& what) {
  if (ours && theirs) {
    EXPECT_EQ(*ours, T(*theirs)) << what;
  }
}

}  // namespace

TEST(TrackPicture, ReadsEncoderOutput) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::function<void(Bytes&)> patch;
    Expected expected;
    bool ffprobe_scan;   // ffprobe's field order is the same fact
    bool ffprobe_depth;  // its bits per raw sample is the luma depth
  };
  const Case cases[] = {
      {"h264-709.mov", video("libx264", kBt709), nullptr, {8, P, 1, 1, 1, false}, true, true},
      // Field coding alone does not make the content interlaced, and ffmpeg writes no 'fiel' here.
      {"h264-fields.mov",
       video("libx264", with({"-flags", "+ildct+ilme"}, kBt709)),
       nullptr,
       {8, null, 1, 1, 1, false},
       false,
       true},
      {"h264-full.mp4", video("libx264", {"-color_range", "pc"}), nullptr, {8, P, null, null, null, true}, true, true},
      {"h264-ten.mp4",
       video("libx264", {"-pix_fmt", "yuv420p10le", "-color_primaries", "bt2020", "-color_trc", "arib-std-b67",
                         "-colorspace", "bt2020nc"}),
       nullptr,
       {10, P, 9, 18, 9, false},
       true,
       true},
      {"hevc-ten.mp4",
       video("libx265", {"-tag:v", "hvc1", "-pix_fmt", "yuv420p10le", "-color_primaries", "bt2020", "-color_trc",
                         "smpte2084", "-colorspace", "bt2020nc", "-x265-params", "log-level=error"}),
       nullptr,
       {10, P, 9, 16, 9, false},
       true,
       false},
      // ffmpeg's 'fiel' says one field where the parameter set says interlaced.
      {"hevc-fields.mov",
       video("libx265", {"-tag:v", "hvc1", "-x265-params", "interlace=tff:log-level=error"}),
       nullptr,
       {8, null, null, null, null, false},
       false,
       false},
      {"hevc-two-fields.mov",
       video("libx265", {"-tag:v", "hvc1", "-x265-params", "interlace=tff:log-level=error"}),
       [](Bytes& f) { set_field_count(f, 2); },
       {8, I, null, null, null, false},
       false,
       false},
      {"prores-agree.mov", video("prores_ks", kBt709Frames), nullptr, {null, P, 1, 1, 1, null}, true, false},
      {"prores-disagree.mov",
       video("prores_ks", kBt709Frames),
       [](Bytes& f) { set_colr_primaries(f, 9); },
       {null, P, null, 1, 1, null},
       true,
       false},
      {"prores-unspecified-header.mov",
       video("prores_ks", kBt709Frames),
       [](Bytes& f) {
         set_colr_primaries(f, 9);
         set_first_header_byte(f, 14, 2);
       },
       {null, P, 9, 1, 1, null},
       true,
       false},
      {"prores-no-icpf.mov",
       video("prores_ks", kBt709Frames),
       [](Bytes& f) {
         set_colr_primaries(f, 9);
         f[find_text(f, "icpf")] = 'x';
       },
       {null, P, 9, 1, 1, null},
       true,
       false},
      {"prores-interlaced.mov",
       video("prores_ks", with({"-flags", "+ildct", "-field_order", "tt"}, kBt709Frames)),
       nullptr,
       {null, I, 1, 1, 1, null},
       true,
       false},
      // The header says interlaced, the 'fiel' atom one field.
      {"prores-fiel-conflict.mov",
       video("prores_ks", with({"-flags", "+ildct", "-field_order", "tt"}, kBt709Frames)),
       [](Bytes& f) { set_field_count(f, 1); },
       {null, null, 1, 1, 1, null},
       false,
       false},
  };
  std::vector<std::string> paths;
  std::vector<std::future<Probed>> probes;
  for (const auto& c : cases) {
    std::string path = qc_test::ffmpeg_fixture("picture-" + c.name, c.args);
    if (c.patch) path = patched(path, c.name, c.patch);
    paths.push_back(path);
    probes.push_back(std::async(std::launch::async, ffprobe_video, path));
  }
  for (size_t k = 0; k < std::size(cases); ++k) {
    const Case& c = cases[k];
    const auto inspection = prores::open(paths[k]);
    ASSERT_TRUE(inspection.ok()) << c.name << ": " << inspection.error();
    ASSERT_TRUE(inspection->video.has_value()) << c.name;
    const PictureMetadata& picture = inspection->video->picture;
    expect_picture(picture, c.expected, c.name);

    const Probed probed = probes[k].get();
    if (c.ffprobe_depth) expect_agreement(picture.bit_depth, probed.bits, c.name + " depth");
    if (c.ffprobe_scan) expect_agreement(picture.scan_type, probed.scan, c.name + " scan");
    expect_agreement(picture.full_range, probed.full_range, c.name + " range");
    // ffprobe takes ProRes colours from 'colr' alone.
    if (!c.patch) {
      expect_agreement(picture.color_primaries, probed.primaries, c.name + " primaries");
      expect_agreement(picture.color_transfer, probed.transfer, c.name + " transfer");
      expect_agreement(picture.color_matrix, probed.matrix, c.name + " matrix");
    }
  }
}

TEST(TrackPicture, NeedsExactlyOneSampleDescription) {
  mov::Movie movie;
  mov::Track track;
  track.handler = mov::fourcc("vide");
  mov::SampleDescription avc;
  avc.fourcc = mov::fourcc("avc1");
  avc.fiel = FielAtom{1};
  avc.colr = ColrAtom{ColrAtom::Kind::Nclc, 1, 1, 1, false};
  track.stream.config = {1, 2, 3};
  movie.tracks = {track, track, track};
  movie.tracks[1].descriptions = {avc};
  movie.tracks[2].descriptions = {avc, avc};
  for (size_t i : {0, 2}) {
    const PictureMetadata picture = picture_metadata::read_track(movie, -1, i);
    expect_picture(picture, {}, "descriptions: " + std::to_string(movie.tracks[i].descriptions.size()));
  }
  // One description: its atoms count even when the configuration cannot be read.
  expect_picture(picture_metadata::read_track(movie, -1, 1), {null, P, 1, 1, 1, null}, "one description");
}
