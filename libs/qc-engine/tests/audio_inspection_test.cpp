/*
 * Tests audio inspection, which reports each sound track's codec, sample rate, channel count,
 * layout and codec kind, and for PCM a peak measurement of up to one second around the middle
 * frame. Real files built by ffmpeg fixtures are checked against expected values and against
 * ffprobe, which runs in parallel. Hand-built mov::Movie tracks, read through an in-memory file
 * descriptor, cover error messages, chunk selection and the choice of codec, count and layout.
 * measure_pcm_packet is checked on raw bytes.
 */
#include "qc_engine/prores/audio_inspection.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <future>
#include <iterator>
#include <limits>
#include <sstream>

#include "mov/movie.hpp"
#include "qc_engine/prores/inspection.hpp"
#include "support/fixtures.hpp"

using namespace qc_engine;
using namespace qc_engine::prores;
using audio::inspect_audio;
using audio::measure_pcm_packet;
using Layout = scan::audio::AudioLayout;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads the whole file; the default iterator marks end of stream.
  return Bytes{std::istreambuf_iterator<char>(in), {}};
}

std::string write_bytes(const std::string& dir, const std::string& name, const Bytes& bytes) {
  const std::string path = qc_test::scratch_dir(dir) + "/" + name;
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

struct Fd {
  int fd;
  // memfd_create makes an anonymous in-memory file that the inspection reads by descriptor; it is
  // closed when the Fd is destroyed.
  explicit Fd(const Bytes& bytes) : fd(memfd_create("movie", MFD_CLOEXEC)) {
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
  ~Fd() { close(fd); }
};

// What ffprobe says of each audio stream: codec, rate, channels.
std::vector<std::array<std::string, 3>> ffprobe_audio(const std::string& path) {
  int status = -1;
  // csv=p=0 drops the section name, leaving one comma-separated line per audio stream; an exit
  // status other than 0 fails the test.
  const std::string out = qc_test::run_capture({"ffprobe", "-v", "error", "-select_streams", "a", "-show_entries",
                                                "stream=codec_name,sample_rate,channels", "-of", "csv=p=0", path},
                                               &status);
  EXPECT_EQ(status, 0);
  std::vector<std::array<std::string, 3>> streams;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;  // AC-3 streams end their line with an empty side-data section
    std::array<std::string, 3> fields;
    std::istringstream parts(line);
    for (auto& f : fields) std::getline(parts, f, ',');
    streams.push_back(fields);
  }
  return streams;
}

// A 0.4 s, 64x48, 25 fps test-pattern video input, for files that mix video with audio.
const std::vector<std::string> kVideo = {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=0.4"};

// Constant channel values, so that the middle packet's peaks are known exactly.
std::vector<std::string> constant_audio(const std::string& values, int rate = 48000) {
  // aevalsrc takes one expression per channel, separated by '|', lasting 0.4 s at the given rate.
  return {"-f", "lavfi", "-i", "aevalsrc=" + values + ":s=" + std::to_string(rate) + ":d=0.4"};
}

std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Optional fields are compared as they are, so nullopt expects the inspection to report nothing.
// Absent peaks mean no PCM sample should be present.
struct TrackExpectation {
  uint32_t number;
  std::optional<std::string> codec;
  std::optional<uint32_t> rate;
  std::optional<uint16_t> channels;
  std::optional<std::string> layout;
  CodecKind kind;
  std::optional<std::vector<double>> peaks;  // with a PCM sample
};

void expect_tracks(const std::string& name, const std::vector<AudioTrack>& got,
                   const std::vector<TrackExpectation>& want) {
  // Tracks are matched by position, so the counts must agree before fields are compared.
  ASSERT_EQ(got.size(), want.size()) << name;
  for (size_t i = 0; i < want.size(); ++i) {
    const auto& g = got[i];
    const auto& w = want[i];
    EXPECT_EQ(g.track_number, w.number) << name << " #" << i;
    EXPECT_EQ(g.codec, w.codec) << name << " #" << i;
    EXPECT_EQ(g.sample_rate, w.rate) << name << " #" << i;
    EXPECT_EQ(g.channels, w.channels) << name << " #" << i;
    EXPECT_EQ(g.layout, w.layout) << name << " #" << i;
    EXPECT_EQ(g.codec_kind, w.kind) << name << " #" << i;
    if (!w.peaks) {
      EXPECT_FALSE(g.sample.has_value()) << name << " #" << i;
      continue;
    }
    ASSERT_TRUE(g.sample.has_value()) << name << " #" << i;
    ASSERT_TRUE(g.sample->ok()) << name << " #" << i << ": " << g.sample->error();
    // Each stored sample is one frame: the measure covers the frames of its chunk, at most a second.
    EXPECT_GT((*g.sample)->frames, 1u) << name << " #" << i;
    // value_or(0) makes a missing rate fail this bound.
    EXPECT_LE((*g.sample)->frames, g.sample_rate.value_or(0)) << name << " #" << i;
    EXPECT_EQ((*g.sample)->peaks, *w.peaks) << name << " #" << i;
  }
}

}  // namespace

TEST(AudioInspection, DescribesEncoderOutput) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::vector<TrackExpectation> tracks;
  };
  const auto pcm = CodecKind::Pcm;
  // Peaks are magnitudes, so -0.25 reads 0.25 and -1 reads 1.0. In video-between.mov the video is
  // track 2, so the audio tracks are numbered 1 and 3: numbers count every track. Here only the
  // PCM tracks carry a sample.
  const Case cases[] = {
      {"mono.mov",
       join({constant_audio("0.5"), {"-c:a", "pcm_s16le"}}),
       {{1, "pcm_s16le", 48000, 1, "mono", pcm, std::vector{0.5}}}},
      {"stereo.mov",
       join({constant_audio("0.5|-0.25", 44100), {"-c:a", "pcm_s24be"}}),
       {{1, "pcm_s24be", 44100, 2, "stereo", pcm, std::vector{0.5, 0.25}}}},
      {"five-one.mov",
       join({constant_audio("0.5|-0.5|0.25|-0.25|0.125|-1"), {"-channel_layout", "5.1", "-c:a", "pcm_s24le"}}),
       {{1, "pcm_s24le", 48000, 6, "5.1", pcm, std::vector{0.5, 0.5, 0.25, 0.25, 0.125, 1.0}}}},
      {"seven-one.mov",
       join({constant_audio("0|0|0|0|0|0|0|0.75"), {"-channel_layout", "7.1", "-c:a", "pcm_f32le"}}),
       {{1, "pcm_f32le", 48000, 8, "7.1", pcm, std::vector{0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.75}}}},
      {"video-between.mov",
       join({constant_audio("0.5"),
             kVideo,
             constant_audio("-0.5|0.5"),
             {"-map", "0:a", "-map", "1:v", "-map", "2:a", "-c:v", "mpeg4", "-c:a", "pcm_s16be"}}),
       {{1, "pcm_s16be", 48000, 1, "mono", pcm, std::vector{0.5}},
        {3, "pcm_s16be", 48000, 2, "stereo", pcm, std::vector{0.5, 0.5}}}},
      {"aac.mp4",
       join({constant_audio("0.5*sin(440*2*PI*t)|0.5*sin(440*2*PI*t)"), {"-c:a", "aac"}}),
       {{1, "aac", 48000, 2, "stereo", CodecKind::Aac, std::nullopt}}},
      {"aac51.mp4",
       join({constant_audio("0|0|0|0|0|0"), {"-channel_layout", "5.1", "-c:a", "aac"}}),
       {{1, "aac", 48000, 6, "5.1", CodecKind::Aac, std::nullopt}}},
      {"alac.m4a",
       join({constant_audio("0.5|0.5"), {"-c:a", "alac"}}),
       {{1, "alac", 48000, 2, "stereo", CodecKind::Alac, std::nullopt}}},
      {"alac.mov",
       join({constant_audio("0.5"), {"-c:a", "alac"}}),
       {{1, "alac", 48000, 1, "mono", CodecKind::Alac, std::nullopt}}},
      // An MP4 AC-3 family entry always says two channels; the codec's own box knows.
      {"ac3-51.mp4",
       join({constant_audio("0|0|0|0|0|0"), {"-channel_layout", "5.1", "-c:a", "ac3"}}),
       {{1, "ac3", 48000, 6, "5.1", CodecKind::Other, std::nullopt}}},
      {"ac3-21.mp4",
       join({constant_audio("0|0|0"), {"-channel_layout", "2.1", "-c:a", "ac3"}}),
       {{1, "ac3", 48000, 3, "2.1", CodecKind::Other, std::nullopt}}},
      {"ac3-51.mov",
       join({constant_audio("0|0|0|0|0|0"), {"-channel_layout", "5.1", "-c:a", "ac3"}}),
       {{1, "ac3", 48000, 6, "5.1", CodecKind::Other, std::nullopt}}},
      {"eac3-51.mp4",
       join({constant_audio("0|0|0|0|0|0"), {"-channel_layout", "5.1", "-c:a", "eac3"}}),
       {{1, "eac3", 48000, 6, "5.1", CodecKind::Other, std::nullopt}}},
      {"truehd-51.mp4",
       join({constant_audio("0|0|0|0|0|0"), {"-channel_layout", "5.1", "-c:a", "truehd", "-strict", "-2"}}),
       {{1, "truehd", 48000, 6, "5.1", CodecKind::Other, std::nullopt}}},
  };
  // ffprobe takes a while to start: ask it about every file at once.
  std::vector<std::string> paths;
  std::vector<std::future<std::vector<std::array<std::string, 3>>>> probes;
  for (const auto& c : cases) {
    // Every fixture is made in this loop, and each probe starts as soon as its file exists, so
    // probing overlaps the remaining work.
    paths.push_back(qc_test::ffmpeg_fixture("audio-" + c.name, c.args));
    probes.push_back(std::async(std::launch::async, ffprobe_audio, paths.back()));
  }
  for (size_t k = 0; k < std::size(cases); ++k) {
    const Case& c = cases[k];
    const std::string& path = paths[k];
    const auto inspection = prores::inspect(path);
    ASSERT_TRUE(inspection.ok()) << c.name << ": " << inspection.error();
    expect_tracks(c.name, inspection->audio, c.tracks);

    // Without stills no sample is read.
    const auto opened = prores::open(path);
    ASSERT_TRUE(opened.ok()) << c.name;
    for (const auto& track : opened->audio) EXPECT_FALSE(track.sample.has_value()) << c.name;

    // get waits for this file's probe; results come back in case order because the futures were
    // stored in that order.
    const auto probed = probes[k].get();
    ASSERT_EQ(probed.size(), inspection->audio.size()) << c.name;
    for (size_t i = 0; i < probed.size(); ++i) {
      const auto& track = inspection->audio[i];
      // Missing values become an empty string or "0" and are compared as text with ffprobe's
      // fields.
      EXPECT_EQ(track.codec.value_or(""), probed[i][0]) << c.name;
      EXPECT_EQ(std::to_string(track.sample_rate.value_or(0)), probed[i][1]) << c.name;
      EXPECT_EQ(std::to_string(track.channels.value_or(0)), probed[i][2]) << c.name;
    }
  }
}

TEST(AudioInspection, MeasuresEveryStoredPcmFormat) {
  struct Case {
    std::string codec;
    std::string container;
  };
  // Twelve stored formats from 8 to 64 bits, signed, unsigned and float, in both byte orders where
  // the codec has them. -0.5 and 0.25 are exact in each, so peaks compare with ==.
  const Case cases[] = {
      {"pcm_u8", "mov"},    {"pcm_s8", "mov"},    {"pcm_s16le", "mov"}, {"pcm_s16be", "mov"},
      {"pcm_s24le", "mov"}, {"pcm_s24be", "mov"}, {"pcm_s32le", "mov"}, {"pcm_s32be", "mov"},
      {"pcm_f32le", "mov"}, {"pcm_f32be", "mov"}, {"pcm_f64le", "mov"}, {"pcm_f64be", "mov"},
  };
  for (const auto& c : cases) {
    const std::string name = c.codec + "." + c.container;
    const std::string path =
        qc_test::ffmpeg_fixture("format-" + name, join({constant_audio("-0.5|0.25"), {"-c:a", c.codec}}));
    const auto inspection = prores::inspect(path);
    ASSERT_TRUE(inspection.ok()) << name << ": " << inspection.error();
    ASSERT_EQ(inspection->audio.size(), 1u) << name;
    const auto& track = inspection->audio[0];
    EXPECT_EQ(track.codec, c.codec) << name;
    EXPECT_EQ(track.codec_kind, CodecKind::Pcm) << name;
    ASSERT_TRUE(track.sample && track.sample->ok()) << name << ": " << (track.sample ? track.sample->error() : "");
    EXPECT_EQ((*track.sample)->peaks, (std::vector{0.5, 0.25})) << name;
    // The 0.4 s are one chunk, measured from its first frame.
    EXPECT_EQ((*track.sample)->media_seconds, 0.0) << name;
  }
}

TEST(AudioInspection, ReadsPcmWhoseStoredSizeIsNotOneFrame) {
  const std::string path =
      qc_test::ffmpeg_fixture("size-one.mov", join({constant_audio("0.5|-0.75"), {"-c:a", "pcm_s24le"}}));
  Bytes file = read_bytes(path);
  // Older sound descriptions store a constant size of 1 in 'stsz'.
  const std::string stsz = "stsz";
  // The size field follows the four type bytes and four version-and-flags bytes and is big-endian,
  // so its low byte is at offset 8 + 3 from the type.
  auto at = std::search(file.begin(), file.end(), stsz.begin(), stsz.end());
  ASSERT_NE(at, file.end());
  const size_t size_field = size_t(at - file.begin()) + 8;
  ASSERT_EQ(file[size_field + 3], 6);  // two 24-bit values per frame
  file[size_field + 3] = 1;
  // The patched copy is written to scratch under its own name, leaving the fixture unchanged.
  const auto inspection = prores::inspect(write_bytes("size-one", "size-one.mov", file));
  ASSERT_TRUE(inspection.ok()) << inspection.error();
  const auto& track = inspection->audio.at(0);
  ASSERT_TRUE(track.sample && track.sample->ok()) << (track.sample ? track.sample->error() : "");
  // Read as the frames the description declares, so the whole chunk of them is measured.
  EXPECT_GT((*track.sample)->frames, 1u);
  EXPECT_LE((*track.sample)->frames, 48000u);
  EXPECT_EQ((*track.sample)->peaks, (std::vector{0.5, 0.75}));
  EXPECT_EQ((*track.sample)->media_seconds, 0.0);
}

// A 1 kHz sine at 48 kHz crosses zero at the middle frame (t = 0.2 s): a measure of that
// frame alone reads silence. The frames of its chunk show the tone's amplitude.
TEST(AudioInspection, MeasuresAToneOverTheChunkOfItsMiddleFrame) {
  struct Case {
    std::string codec;
    std::vector<double> amplitudes;
  };
  const Case cases[] = {
      {"pcm_s16le", {0.5}},
      {"pcm_s24be", {0.5, 0.25}},
      {"pcm_f32le", {0.75, 0.125}},
  };
  for (const auto& c : cases) {
    std::string expression;
    for (const double a : c.amplitudes) {
      // std::to_string prints six decimals, e.g. 0.500000*sin(1000*2*PI*t).
      expression += (expression.empty() ? "" : "|") + std::to_string(a) + "*sin(1000*2*PI*t)";
    }
    const std::string path =
        qc_test::ffmpeg_fixture("tone-1k-" + c.codec + "-" + std::to_string(c.amplitudes.size()) + ".mov",
                                join({constant_audio(expression), {"-c:a", c.codec}}));
    const auto inspection = prores::inspect(path);
    ASSERT_TRUE(inspection.ok()) << c.codec << ": " << inspection.error();
    const auto& track = inspection->audio.at(0);
    ASSERT_TRUE(track.sample && track.sample->ok()) << c.codec << ": " << (track.sample ? track.sample->error() : "");
    // Peaks within 0.001 of each amplitude show the measured frames reached a crest of the tone on
    // every channel.
    const PcmSample& sample = **track.sample;
    // At 48 kHz one period of the 1 kHz tone is 48 frames.
    EXPECT_GE(sample.frames, 48u) << c.codec;  // at least a period of the tone
    EXPECT_LE(sample.frames, 48000u) << c.codec;
    ASSERT_EQ(sample.peaks.size(), c.amplitudes.size()) << c.codec;
    for (size_t ch = 0; ch < c.amplitudes.size(); ++ch) {
      EXPECT_NEAR(sample.peaks[ch], c.amplitudes[ch], 0.001) << c.codec << " channel " << ch;
    }
    // The 0.4 s are one chunk, measured from its first frame.
    EXPECT_EQ(sample.media_seconds, 0.0) << c.codec;
  }
}

namespace {

mov::SampleDescription pcm_description(uint16_t channels, PcmLayout layout) {
  mov::SampleDescription d;
  d.fourcc = mov::fourcc("lpcm");
  d.is_sound = true;
  d.channel_count = channels;
  d.pcm = layout;
  return d;
}

// The code is a four-character literal plus its terminating null, hence the array of 5.
mov::SampleDescription coded_description(const char (&code)[5], uint16_t channels) {
  mov::SampleDescription d;
  d.fourcc = mov::fourcc(code);
  d.is_sound = true;
  d.channel_count = channels;
  return d;
}

// A sound track of `chunks` chunks of `per_chunk` samples of `size` bytes, stored from
// offset 0; chunk k uses description `ids[k]`.
mov::Track sound_track(std::vector<mov::SampleDescription> descriptions, uint32_t size, uint32_t per_chunk,
                       std::vector<uint32_t> ids) {
  mov::Track t;
  t.handler = mov::fourcc("soun");
  t.media_timescale = 1000;
  t.descriptions = std::move(descriptions);
  const uint32_t count = per_chunk * uint32_t(ids.size());
  t.table.sample_count = count;
  // Every sample lasts 10 ticks of the 1000-per-second timescale, so count samples last count × 10
  // ms.
  t.table.time_to_sample = {{count, 10}};
  t.table.constant_size = size;
  for (uint32_t k = 0; k < ids.size(); ++k) {
    // Chunks lie back to back from offset 0: with size 4 and 4 per chunk, chunk k starts at 16 k.
    // Entries are 1-based: first chunk k + 1, per_chunk samples, description ids[k].
    t.table.chunk_offsets.push_back(uint64_t(k) * per_chunk * size);
    t.table.sample_to_chunk.push_back({k + 1, per_chunk, ids[k]});
  }
  t.stream.time_base_num = 1;
  t.stream.time_base_den = 1000;
  t.stream.duration = uint64_t(count) * 10;
  t.stream.codec = "pcm_s16le";
  t.stream.sample_rate = 48000;
  // The stream's channel count mirrors the first description, or 0 when there is none.
  t.stream.channels = t.descriptions.empty() ? 0 : t.descriptions.front().channel_count;
  return t;
}

}  // namespace

TEST(AudioInspection, ReportsWhyAPcmSampleCannotBeMeasured) {
  const PcmLayout s16 = {16, false, true, false};
  const PcmLayout f32 = {32, true, true, false};
  struct Case {
    std::string name;
    mov::Track track;
    Bytes data;
    std::string error;
  };
  // 64 bytes cover every track here: 8 samples of 4 bytes, or 48 bytes for the 6-byte case.
  const Bytes zeros(64, 0);
  Bytes nan(64, 0);
  // Every 4 bytes hold a quiet NaN float for the f32 track.
  for (size_t i = 0; i < nan.size(); i += 4) {
    const float value = std::numeric_limits<float>::quiet_NaN();
    std::memcpy(&nan[i], &value, 4);
  }
  // Each track has 8 samples in two chunks. The measured one is the middle, sample 5 (index 4),
  // the first of chunk 2, so only the second id decides the missing and not-PCM cases.
  mov::Track missing = sound_track({pcm_description(2, s16)}, 4, 4, {1, 3});
  mov::Track not_pcm = sound_track({pcm_description(2, s16), coded_description("mp4a", 2)}, 4, 4, {1, 2});
  mov::Track no_channels = sound_track({pcm_description(0, s16)}, 4, 4, {1, 1});
  mov::Track twelve_bit = sound_track({pcm_description(2, {12, false, true, false})}, 4, 4, {1, 1});
  // A six-byte sample holds one and a half 4-byte stereo 16-bit frames.
  mov::Track partial = sound_track({pcm_description(2, s16)}, 6, 4, {1, 1});
  mov::Track non_finite = sound_track({pcm_description(1, f32)}, 4, 4, {1, 1});
  // Sample 5 sits at offset 16 and needs 4 bytes, but the data has only 19.
  mov::Track outside = sound_track({pcm_description(2, s16)}, 4, 4, {1, 1});
  const Case cases[] = {
      {"description beyond the list", missing, zeros, "The audio sample description is missing."},
      {"the middle sample is not PCM", not_pcm, zeros, "The selected audio sample is not PCM."},
      {"no declared channels", no_channels, zeros, "The audio sample has no declared channel count."},
      {"12-bit", twelve_bit, zeros, "Unsupported 12-bit PCM layout."},
      {"incomplete frame", partial, zeros, "PCM packet does not contain complete audio frames."},
      {"NaN", non_finite, nan, "PCM packet contains a non-finite audio sample."},
      {"data past the end", outside, Bytes(19, 0),
       "Sample 5 points outside the movie or exceeds the packet size limit."},
  };
  for (const auto& c : cases) {
    mov::Movie movie;
    // file_size bounds the reads, so shortening the data puts a sample outside the movie.
    movie.file_size = c.data.size();
    movie.tracks.push_back(c.track);
    Fd file(c.data);
    const auto tracks = inspect_audio(movie, file.fd);
    ASSERT_EQ(tracks.size(), 1u) << c.name;
    ASSERT_TRUE(tracks[0].sample.has_value()) << c.name;
    ASSERT_FALSE(tracks[0].sample->ok()) << c.name;
    EXPECT_EQ(tracks[0].sample->error(), c.error) << c.name;
  }
}

// Frames of one 16-bit channel, 100 per second, zero but for marks at some frames: which
// marks the peak shows tells which frames were measured around the middle frame 600, and
// the time is the first of them.
TEST(AudioInspection, MeasuresAtMostOneSecondOfTheMiddleFramesChunk) {
  const PcmLayout s16 = {16, false, true, false};
  struct Case {
    std::string name;
    uint32_t per_chunk;
    std::vector<std::pair<uint32_t, int16_t>> marks;
    uint64_t frames;
    double peak;
    double seconds;
  };
  // The media time is the first measured frame over 100: 550 gives 5.5, 600 gives 6.0 and 560
  // gives 5.6.
  const Case cases[] = {
      // Chunk 400–799: the second around frame 600 is 550–649.
      {"long chunk", 400, {{560, 8192}, {540, 16384}, {399, 24576}, {650, 24576}}, 100, 0.25, 5.5},
      // Chunk 600–639, shorter than a second: all of it and nothing of its neighbours.
      {"short chunk", 40, {{639, 8192}, {640, 16384}, {599, 24576}}, 40, 0.25, 6.0},
      // Chunk 560–639, shorter than a second: measured from its start.
      {"short chunk around the middle", 80, {{560, 8192}, {559, 16384}, {640, 24576}}, 80, 0.25, 5.6},
  };
  for (const auto& c : cases) {
    // 1200 frames at 100 Hz last 12 s. Every chunk uses description 1, and each 16-bit mono frame
    // is 2 bytes.
    const uint32_t chunks = 1200 / c.per_chunk;
    mov::Track track = sound_track({pcm_description(1, s16)}, 2, c.per_chunk, std::vector<uint32_t>(chunks, 1));
    // Each sample lasts one tick of a 1/100 s time base, so frame n starts at n / 100 s and the
    // middle frame 600 starts at 6 s.
    track.table.time_to_sample = {{1200, 1}};
    track.stream.time_base_den = 100;
    track.stream.duration = 1200;
    track.stream.sample_rate = 100;
    Bytes data(2400, 0);
    // Marks 8192, 16384 and 24576 read as 0.25, 0.5 and 0.75 of full scale, so a peak of 0.25
    // shows that only the 8192 mark was measured.
    for (const auto& [frame, value] : c.marks) std::memcpy(&data[frame * 2], &value, 2);
    mov::Movie movie;
    movie.file_size = data.size();
    movie.tracks.push_back(track);
    Fd file(data);
    const auto tracks = inspect_audio(movie, file.fd);
    ASSERT_TRUE(tracks.at(0).sample && tracks[0].sample->ok())
        << c.name << ": " << (tracks[0].sample ? tracks[0].sample->error() : "");
    EXPECT_EQ((*tracks[0].sample)->frames, c.frames) << c.name;
    EXPECT_EQ((*tracks[0].sample)->peaks, std::vector{c.peak}) << c.name;
    EXPECT_NEAR((*tracks[0].sample)->media_seconds, c.seconds, 1e-9) << c.name;
  }
}

TEST(AudioInspection, ChoosesCodecChannelsAndLayout) {
  const PcmLayout s16 = {16, false, true, false};
  // Builds a sound track from descriptions and the stream's codec, channel count and layout, with
  // no sample table.
  auto stream_track = [](std::vector<mov::SampleDescription> descriptions, std::string codec, uint16_t channels,
                         std::optional<Layout> layout) {
    mov::Track t;
    t.handler = mov::fourcc("soun");
    t.descriptions = std::move(descriptions);
    t.stream.codec = std::move(codec);
    t.stream.channels = channels;
    t.stream.layout = layout;
    return t;
  };
  auto with_chan = [](mov::SampleDescription d, std::optional<ChanAtom> chan, bool chnl) {
    d.chan = chan;
    d.has_chnl = chnl;
    return d;
  };
  struct Case {
    std::string name;
    mov::Track track;
    std::optional<std::string> codec;
    std::optional<uint16_t> channels;
    std::optional<std::string> layout;
    CodecKind kind;
  };
  // A stream layout that disagrees with the count is dropped (six channels, stereo), and a zero
  // count is taken from the layout, named or discrete. An unknown codec falls back to the
  // description's code with trailing spaces removed, or to nothing without a description. PCM
  // layout comes from the description: stereo for two channels without chan, and nothing with chnl
  // or with a tag that does not fit the count. A PCM second description alone makes the kind Pcm.
  const Case cases[] = {
      {"aac stereo", stream_track({coded_description("mp4a", 2)}, "aac", 2, Layout{Layout::kStereo}), "aac", 2,
       "stereo", CodecKind::Aac},
      {"six channels, stereo layout", stream_track({coded_description("mp4a", 6)}, "aac", 6, Layout{Layout::kStereo}),
       "aac", 6, std::nullopt, CodecKind::Aac},
      {"count from the layout", stream_track({coded_description("alac", 0)}, "alac", 0, Layout{Layout::k5_1}), "alac",
       6, "5.1", CodecKind::Alac},
      {"count from a discrete layout",
       stream_track({coded_description("mp4a", 0)}, "aac", 0, Layout{Layout::kDiscrete, 3}), "aac", 3, std::nullopt,
       CodecKind::Aac},
      {"no count, no layout", stream_track({coded_description("mp4a", 0)}, "aac", 0, std::nullopt), "aac", std::nullopt,
       std::nullopt, CodecKind::Aac},
      {"no layout reported", stream_track({coded_description("ac-3", 2)}, "ac3", 2, std::nullopt), "ac3", 2,
       std::nullopt, CodecKind::Other},
      {"unknown codec: its code", stream_track({coded_description("Qclp", 1)}, "unknown", 1, std::nullopt), "Qclp", 1,
       std::nullopt, CodecKind::Other},
      {"unknown codec with a padded code", stream_track({coded_description("ab  ", 1)}, "unknown", 1, std::nullopt),
       "ab", 1, std::nullopt, CodecKind::Other},
      {"unknown codec, no description", stream_track({}, "unknown", 2, Layout{Layout::kStereo}), std::nullopt, 2,
       "stereo", CodecKind::Other},
      {"pcm stereo without chan", stream_track({pcm_description(2, s16)}, "pcm_s16le", 2, std::nullopt), "pcm_s16le", 2,
       "stereo", CodecKind::Pcm},
      {"pcm stereo with chnl",
       stream_track({with_chan(pcm_description(2, s16), std::nullopt, true)}, "pcm_s16le", 2, Layout{Layout::kStereo}),
       "pcm_s16le", 2, std::nullopt, CodecKind::Pcm},
      {"pcm 5.1 by bitmap",
       stream_track({with_chan(pcm_description(6, s16), ChanAtom{0x10000, 0x60F}, false)}, "pcm_s16le", 6,
                    std::nullopt),
       "pcm_s16le", 6, "5.1", CodecKind::Pcm},
      {"pcm 7.1 with sides",
       stream_track({with_chan(pcm_description(8, s16), ChanAtom{0x10000, 0x63F}, false)}, "pcm_s16le", 8,
                    std::nullopt),
       "pcm_s16le", 8, "7.1", CodecKind::Pcm},
      {"pcm 5.1 tag on two channels",
       stream_track({with_chan(pcm_description(2, s16), ChanAtom{0x790006, 0}, false)}, "pcm_s16le", 2, std::nullopt),
       "pcm_s16le", 2, std::nullopt, CodecKind::Pcm},
      {"pcm description disagrees with stream count",
       stream_track({pcm_description(1, s16)}, "pcm_s16le", 2, Layout{Layout::kStereo}), "pcm_s16le", 2, std::nullopt,
       CodecKind::Pcm},
      {"pcm in the second description only",
       stream_track({coded_description("mp4a", 2), pcm_description(2, s16)}, "aac", 2, Layout{Layout::kStereo}), "aac",
       2, "stereo", CodecKind::Pcm},
  };
  // Video comes first and timecode last. Only sound tracks are returned, numbered by position
  // among all tracks, so the first case is track 2.
  mov::Movie movie;
  mov::Track video;
  video.handler = mov::fourcc("vide");
  movie.tracks.push_back(video);
  for (const auto& c : cases) movie.tracks.push_back(c.track);
  mov::Track timecode;
  timecode.handler = mov::fourcc("tmcd");
  movie.tracks.push_back(timecode);

  // Without a descriptor no file is read, so no sample is measured.
  const auto tracks = inspect_audio(movie, std::nullopt);
  ASSERT_EQ(tracks.size(), std::size(cases));
  for (size_t i = 0; i < tracks.size(); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(tracks[i].track_number, i + 2) << c.name;
    EXPECT_EQ(tracks[i].codec, c.codec) << c.name;
    EXPECT_EQ(tracks[i].channels, c.channels) << c.name;
    EXPECT_EQ(tracks[i].layout, c.layout) << c.name;
    EXPECT_EQ(tracks[i].codec_kind, c.kind) << c.name;
    EXPECT_FALSE(tracks[i].sample.has_value()) << c.name;
  }
}

TEST(PcmPacket, PeaksAndFormats) {
  struct Case {
    std::string name;
    Bytes bytes;
    uint16_t channels;
    PcmLayout layout;
    std::optional<std::vector<double>> peaks;
    std::string error;
  };
  const PcmLayout s16le = {16, false, true, false};
  const PcmLayout s24be = {24, false, true, true};
  const PcmLayout u8 = {8, false, false, false};
  // Peaks are per-channel maximum magnitudes over 2^(bits-1). In s16le, 0x4000 and 0xC000 give
  // 0.5, 0xE000 gives 0.25 and 0x1000 gives 0.125, so channel 2 peaks at 0.25. The 24-bit extremes
  // give 1.0 and 8388607/8388608. In unsigned 8-bit, 0x80 is the centre and 0x00 the floor, -1.
  const Case cases[] = {
      {"two frames of stereo", {0x00, 0x40, 0x00, 0xE0, 0x00, 0xC0, 0x00, 0x10}, 2, s16le, std::vector{0.5, 0.25}, ""},
      {"full scale both ways",
       {0x80, 0x00, 0x00, 0x7F, 0xFF, 0xFF},
       2,
       s24be,
       std::vector{1.0, 8388607.0 / 8388608.0},
       ""},
      {"silence", Bytes(12, 0), 3, s16le, std::vector{0.0, 0.0, 0.0}, ""},
      {"unsigned centre and floor", {0x80, 0x00}, 1, u8, std::vector{1.0}, ""},
      {"empty", {}, 1, s16le, std::nullopt, "PCM packet does not contain complete audio frames."},
      {"half a frame", {0, 0}, 2, s16le, std::nullopt, "PCM packet does not contain complete audio frames."},
      {"no channels", {0, 0}, 0, s16le, std::nullopt, "The audio sample has no declared channel count."},
      {"16-bit float", {0, 0}, 1, {16, true, true, false}, std::nullopt, "Unsupported 16-bit PCM layout."},
      {"64-bit unsigned", Bytes(8, 0), 1, {64, false, false, false}, std::nullopt, "Unsupported 64-bit PCM layout."},
      {"20-bit", Bytes(8, 0), 1, {20, false, true, false}, std::nullopt, "Unsupported 20-bit PCM layout."},
      {"0-bit", Bytes(8, 0), 1, {0, false, true, false}, std::nullopt, "Unsupported 0-bit PCM layout."},
      {"64-bit double infinity",
       {0, 0, 0, 0, 0, 0, 0xF0, 0x7F},
       1,
       {64, true, true, false},
       std::nullopt,
       "PCM packet contains a non-finite audio sample."},
  };
  for (const auto& c : cases) {
    const auto got = measure_pcm_packet(c.bytes, c.channels, c.layout);
    // A case without peaks expects an error with exactly the given message.
    if (!c.peaks) {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.error(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error();
    // Frames are bytes over channels × bits/8: 8 bytes of stereo 16-bit make 2.
    EXPECT_EQ(got->frames, c.bytes.size() / (c.channels * c.layout.bits / 8)) << c.name;
    EXPECT_EQ(got->peaks, *c.peaks) << c.name;
  }
}
