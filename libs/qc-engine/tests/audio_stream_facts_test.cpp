// Each forged movie names only the fields that matter to its case.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

// Sound tracks whose sample entries say less than the stream, or whose writers store odd
// times: each inspects with the stream's own facts, and both scan methods measure it alike.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <vector>

#include "qc_engine/prores/inspection.hpp"
#include "qc_engine/scan/pipeline.hpp"
#include "support/boxes.hpp"
#include "support/fixtures.hpp"
#include "support/scan_movie.hpp"

using namespace qc_test;
namespace prores = qc_engine::prores;
namespace qs = qc_engine::scan;
using prores::CodecKind;

namespace {

struct Measured {
  double lufs = 0;
  double true_peak = 0;
};

// The one sound track measured on each method; both must measure it and agree.
std::vector<Measured> measure_on_both_methods(const std::string& path) {
  std::vector<Measured> out;
  for (const auto method : {qs::ScanMethod::BuiltIn, qs::ScanMethod::Compatibility}) {
    SCOPED_TRACE(method == qs::ScanMethod::BuiltIn ? "builtIn" : "compatibility");
    const auto scanned = qc_test::scan_movie(path, method);
    EXPECT_EQ(scanned.error, "");
    const auto& measurements = scanned.report.audio.measurements;
    EXPECT_EQ(measurements.size(), 1u);
    if (measurements.size() != 1) return {};
    EXPECT_EQ(measurements[0].integrated_loudness.status, qs::audio::loudness::Integrated::Status::Measured);
    EXPECT_TRUE(measurements[0].true_peak_dbtp.has_value());
    out.push_back({measurements[0].integrated_loudness.lufs, measurements[0].true_peak_dbtp.value_or(NAN)});
  }
  if (out.size() == 2) {
    EXPECT_NEAR(out[0].lufs, out[1].lufs, 0.1) << "loudness, builtIn against compatibility";
    EXPECT_NEAR(out[0].true_peak, out[1].true_peak, 0.1) << "true peak, builtIn against compatibility";
  }
  return out;
}

std::string scratch(const std::string& dir, const std::string& name, const Bytes& data) {
  const std::string path = scratch_dir(dir) + "/" + name;
  write_file(path, data);
  return path;
}

class BitWriter {
 public:
  BitWriter& u(unsigned count, uint64_t value) {
    for (unsigned i = count; i-- > 0;) bits_.push_back((value >> i) & 1);
    return *this;
  }
  BitWriter& bytes(const Bytes& data) {
    for (const uint8_t b : data) u(8, b);
    return *this;
  }
  // Zero bits up to the next byte.
  Bytes data() const {
    Bytes out((bits_.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits_.size(); ++i) out[i / 8] |= uint8_t(bits_[i] << (7 - i % 8));
    return out;
  }

 private:
  std::vector<bool> bits_;
};

// An 'esds' for MPEG-4 audio holding `config` as its decoder-specific information.
Bytes esds(const Bytes& config) {
  const Bytes specific = cat({Fields().u8(5).u8(uint32_t(config.size())), config});
  const Bytes decoder =
      cat({Fields().u8(4).u8(uint32_t(13 + specific.size())).u8(0x40).u8(0x15).u24(0).u32(0).u32(0), specific});
  const Bytes sl = Fields().u8(6).u8(1).u8(2);
  const Bytes es = cat({Fields().u8(3).u8(uint32_t(3 + decoder.size() + sl.size())).u16(1).u8(0), decoder, sl});
  return full_box("esds", 0, 0, es);
}

// The raw blocks of an ADTS stream (headers without CRC).
std::vector<Bytes> adts_blocks(const Bytes& adts) {
  std::vector<Bytes> blocks;
  for (size_t at = 0; at + 7 <= adts.size();) {
    const size_t length = size_t(adts[at + 3] & 3) << 11 | size_t(adts[at + 4]) << 3 | adts[at + 5] >> 5;
    EXPECT_EQ(adts[at + 1] & 1, 1) << "ADTS with CRC";
    if (length < 7 || at + length > adts.size()) break;
    blocks.emplace_back(adts.begin() + ptrdiff_t(at + 7), adts.begin() + ptrdiff_t(at + length));
    at += length;
  }
  return blocks;
}

Bytes adts_of(const std::string& name, const std::string& source) {
  return read_file(ffmpeg_fixture(name, {"-f", "lavfi", "-i", source, "-c:a", "aac", "-b:a", "96k", "-f", "adts"}));
}

struct Sound {
  Bytes entry;
  uint32_t timescale = 48000;
  std::vector<Bytes> packets;
  std::vector<uint32_t> durations;  // one per packet
};

// Still JPEG pictures at 25 a second for as long as the sound lasts (at least one), then the
// sound track's packets one after another.
Bytes movie_with_sound(const Sound& sound) {
  const Bytes jpeg = read_file(
      ffmpeg_fixture("still.jpg", {"-f", "lavfi", "-i", "testsrc2=size=64x48", "-frames:v", "1", "-c:v", "mjpeg"}));
  uint64_t units = 0;
  for (const uint32_t d : sound.durations) units += d;
  const uint32_t pictures = std::max<uint32_t>(1, uint32_t(units * 25 / sound.timescale));
  const auto movie = [&](uint64_t data_start) {
    ForgedTrack video{.timescale = 25,
                      .descriptions = {video_entry("jpeg", 64, 48)},
                      .stts = {{pictures, 1}},
                      .sizes = std::vector<uint32_t>(pictures, uint32_t(jpeg.size()))};
    for (uint32_t i = 0; i < pictures; ++i) video.chunk_offsets.push_back(data_start + i * jpeg.size());
    ForgedTrack audio{.handler = "soun", .track_id = 2, .timescale = sound.timescale, .descriptions = {sound.entry}};
    uint64_t at = data_start + uint64_t(pictures) * jpeg.size();
    for (size_t i = 0; i < sound.packets.size(); ++i) {
      audio.stts.push_back({1, sound.durations.at(i)});
      audio.sizes.push_back(uint32_t(sound.packets[i].size()));
      audio.chunk_offsets.push_back(at);
      at += sound.packets[i].size();
    }
    ForgedMovie spec{.brand = "mp42", .timescale = 600, .tracks = {video, audio}};
    for (uint32_t i = 0; i < pictures; ++i) spec.mdat.insert(spec.mdat.end(), jpeg.begin(), jpeg.end());
    for (const auto& p : sound.packets) spec.mdat.insert(spec.mdat.end(), p.begin(), p.end());
    return make_movie(spec);
  };
  return movie(*find_box(movie(0), {"mdat"}) + 8);
}

// The first sample entry of the n-th track: after the 'stsd' header, version, flags and count.
size_t first_entry(const Bytes& file, size_t track) {
  return *find_box(file, {"moov", "trak", "mdia", "minf", "stbl", "stsd"}, track) + 16;
}

struct Facts {
  std::optional<std::string> codec;
  std::optional<uint32_t> rate;
  std::optional<uint16_t> channels;
  std::optional<std::string> layout;
  CodecKind kind;
};

void expect_facts(const std::string& path, const Facts& want) {
  const auto inspection = prores::open(path);
  ASSERT_TRUE(inspection.ok()) << inspection.error();
  ASSERT_EQ(inspection->audio.size(), 1u);
  const auto& track = inspection->audio[0];
  EXPECT_EQ(track.codec, want.codec);
  EXPECT_EQ(track.sample_rate, want.rate);
  EXPECT_EQ(track.channels, want.channels);
  EXPECT_EQ(track.layout, want.layout);
  EXPECT_EQ(track.codec_kind, want.kind);
}

}  // namespace

// The sample entry's fields are a writer's defaults or too small for the value; the codec's
// own configuration or frame header carries the truth.
TEST(AudioStreamFacts, EntryFieldsGiveWayToTheStream) {
  const std::vector<std::string> picture = {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=1"};
  const auto tone = [](int rate) {
    return std::vector<std::string>{"-f", "lavfi", "-i",
                                    "sine=frequency=1000:duration=1:sample_rate=" + std::to_string(rate)};
  };
  struct Case {
    std::string name;
    std::vector<std::string> audio;
    std::optional<uint16_t> entry_channels;  // written into the entry after encoding
    Facts facts;
  };
  const Case cases[] = {
      // The 16.16 rate field cannot hold 96000; the FLAC stream info can.
      {"flac-96k.mp4", {"-c:a", "flac", "-strict", "-2"}, std::nullopt, {"flac", 96000, 1, "mono", CodecKind::Other}},
      // A mono MP3 whose entry says two channels: every frame header says one.
      {"mp3-mono.mp4", {"-c:a", "libmp3lame", "-ac", "1"}, 2, {"mp3", 44100, 1, "mono", CodecKind::Other}},
      // Opus with channel mapping family 1 names its layouts.
      {"opus-6ch.mp4",
       {"-c:a", "libopus", "-ac", "6", "-strict", "-2"},
       std::nullopt,
       {"opus", 48000, 6, "5.1", CodecKind::Other}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = picture;
    const int rate = c.facts.rate == 96000u ? 96000 : c.facts.rate == 44100u ? 44100 : 48000;
    for (const auto& a : tone(rate)) args.push_back(a);
    args.insert(args.end(), {"-c:v", "libx264"});
    args.insert(args.end(), c.audio.begin(), c.audio.end());
    std::string path = ffmpeg_fixture(c.name, args);
    if (c.entry_channels) {
      Bytes file = read_file(path);
      // The channel count follows the entry header, reserved bytes, reference, version,
      // revision and vendor.
      const size_t at = first_entry(file, 1) + 8 + 6 + 2 + 2 + 2 + 4;
      file[at] = uint8_t(*c.entry_channels >> 8);
      file[at + 1] = uint8_t(*c.entry_channels);
      path = scratch("stream-facts", c.name, file);
    }
    expect_facts(path, c.facts);
    measure_on_both_methods(path);
  }
}

// Opus names its channels' positions by the channel mapping family: family 0 is mono or
// stereo, family 1 the Vorbis orders up to 7.1, the others none.
TEST(AudioStreamFacts, OpusLayoutsFollowTheMappingFamily) {
  struct Case {
    uint8_t family;
    uint8_t channels;
    std::optional<std::string> layout;
  };
  const Case cases[] = {
      {0, 1, "mono"}, {0, 2, "stereo"}, {1, 1, "mono"}, {1, 2, "stereo"}, {1, 3, "3.0"},        {1, 4, "quad"},
      {1, 5, "5.0"},  {1, 6, "5.1"},    {1, 7, "6.1"},  {1, 8, "7.1"},    {2, 4, std::nullopt}, {255, 6, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("family " + std::to_string(c.family) + ", " + std::to_string(c.channels) + " channels");
    Fields dops;
    dops.u8(0).u8(c.channels).u16(312).u32(48000).u16(0).u8(c.family);
    if (c.family != 0) {
      dops.u8(c.channels).u8(0);
      for (uint8_t i = 0; i < c.channels; ++i) dops.u8(i);
    }
    // The entry says two channels, as writers leave it.
    const Sound sound{.entry = sound_entry("Opus", SoundEntryFields{.channels = 2, .rate = 48000}, {box("dOps", dops)}),
                      .timescale = 48000,
                      .packets = {Bytes(8, 0)},
                      .durations = {960}};
    expect_facts(scratch("opus-layouts", "opus.mp4", movie_with_sound(sound)),
                 {"opus", 48000, c.channels, c.layout, CodecKind::Other});
  }
}

// HE-AAC signalled after the AAC-LC configuration (sync extension 0x2b7) plays at the SBR
// rate, as the object-type-5 form does.
TEST(AudioStreamFacts, ExplicitSbrSignallingGivesTheOutputRate) {
  const auto blocks = adts_blocks(adts_of("tone-22k.aac", "sine=frequency=1000:duration=1:sample_rate=22050"));
  ASSERT_GT(blocks.size(), 10u);
  struct Case {
    std::string name;
    Bytes config;
  };
  const Case cases[] = {
      // AAC-LC, 22050 Hz, mono, then 0x2b7, SBR (5), present, 44100 Hz.
      {"explicit", BitWriter().u(5, 2).u(4, 7).u(4, 1).u(3, 0).u(11, 0x2b7).u(5, 5).u(1, 1).u(4, 4).data()},
      // SBR (5), 22050 Hz, mono, 44100 Hz, AAC-LC.
      {"hierarchical", BitWriter().u(5, 5).u(4, 7).u(4, 1).u(4, 4).u(5, 2).u(3, 0).data()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Sound sound{.entry = sound_entry("mp4a", SoundEntryFields{.channels = 1, .rate = 22050}, {esds(c.config)}),
                      .timescale = 22050,
                      .packets = blocks,
                      .durations = std::vector<uint32_t>(blocks.size(), 1024)};
    const std::string path = scratch("he-aac-" + c.name, c.name + ".mp4", movie_with_sound(sound));
    expect_facts(path, {"aac", 44100, 1, "mono", CodecKind::Aac});
    measure_on_both_methods(path);
  }
}

// MPEG-4 ALS travels in an 'esds' like AAC, with object type 36 behind the escape value; its
// true rate and channels are in its own configuration, and no AAC reader may take it.
TEST(AudioStreamFacts, AlsIsNamedAndReadFromItsOwnConfiguration) {
  // Object type 31 + 4, an explicit rate of 48016 Hz, channel configuration 0, five fill bits,
  // then the ALS configuration: 48000 Hz, 48000 samples, 2 channels (stored as 1), 16 bits,
  // frames of 48 samples, no random access, no prediction, no header or trailer.
  BitWriter config;
  config.u(5, 31).u(6, 4).u(4, 15).u(24, 48016).u(4, 0).u(5, 0);
  config.u(32, 0x414C5300).u(32, 48000).u(32, 48000).u(16, 1);
  config.u(3, 0).u(3, 1).u(1, 0).u(1, 0).u(16, 47).u(8, 0).u(2, 0).u(1, 0).u(2, 0).u(1, 0).u(10, 0);
  config.u(2, 0).u(8, 0).u(5, 0).u(1, 0).u(32, 0).u(32, 0);
  // A 500 Hz square wave: each frame one constant block per channel, +A then −A.
  std::vector<Bytes> frames;
  for (int f = 0; f < 1000; ++f) {
    const uint32_t value = f % 2 == 0 ? 0x1000 : 0xF000;
    BitWriter frame;
    for (int channel = 0; channel < 2; ++channel) frame.u(1, 0).u(1, 1).u(1, 0).u(5, 0).u(16, value);
    frames.push_back(frame.data());
  }
  const Sound sound{.entry = sound_entry("mp4a", SoundEntryFields{.channels = 2, .rate = 48000}, {esds(config.data())}),
                    .timescale = 48000,
                    .packets = frames,
                    .durations = std::vector<uint32_t>(frames.size(), 48)};
  const std::string path = scratch("als", "als.mp4", movie_with_sound(sound));
  expect_facts(path, {"mp4als", 48000, 2, "stereo", CodecKind::Other});
  const auto measured = measure_on_both_methods(path);
  ASSERT_EQ(measured.size(), 2u);
  // The square wave's true peak lies above its ±0.125.
  EXPECT_GT(measured[0].true_peak, 20 * std::log10(0.125));
}

// AMR frames last 20 ms each, whatever durations the writer stored for the samples that
// hold them: uneven stored durations give the same audio as even ones.
TEST(AudioStreamFacts, AmrFramesLastTwentyMillisecondsWhateverTheStoredDurations) {
  // Four samples of 25 frames of 12.2 kbit/s speech (header byte, then 31 bytes of noise to
  // the decoder): 2 s. The loudest stretch sits in the third sample.
  std::vector<Bytes> samples(4);
  uint32_t state = 4242;
  for (size_t s = 0; s < samples.size(); ++s) {
    for (int frame = 0; frame < 25; ++frame) {
      samples[s].push_back(0x3C);
      for (int i = 0; i < 31; ++i) {
        state = state * 1103515245u + 12345u;
        samples[s].push_back(s == 2 ? uint8_t(state >> 16) : uint8_t(state >> 16) & 0x0F);
      }
    }
  }
  const Bytes damr = box("damr", Fields().code("FFMP").u8(0).u16(0x81FF).u8(0).u8(25));
  const auto measure = [&](const std::string& name, const std::vector<uint32_t>& durations) {
    const Sound sound{.entry = sound_entry("samr", SoundEntryFields{.channels = 2, .rate = 50}, {damr}),
                      .timescale = 8000,
                      .packets = samples,
                      .durations = durations};
    return measure_on_both_methods(scratch("amr-durations-" + name, name, movie_with_sound(sound)));
  };
  const auto even = measure("even.3gp", {4000, 4000, 4000, 4000});
  // Sums to the same 2 s; the third sample's time is far shorter than its frames.
  const auto uneven = measure("uneven.3gp", {3000, 4900, 100, 8000});
  ASSERT_EQ(even.size(), 2u);
  ASSERT_EQ(uneven.size(), 2u);
  for (size_t m = 0; m < 2; ++m) {
    EXPECT_NEAR(uneven[m].lufs, even[m].lufs, 0.01) << "method " << m;
    EXPECT_NEAR(uneven[m].true_peak, even[m].true_peak, 0.01) << "method " << m;
  }
}

// libfaac signals its encoder delay only by naming itself in a fill element of its first
// block; that block decodes to priming, which FFmpeg drops. The built-in reader must too, so
// that the first real sample lies at the same time on both methods.
TEST(AudioStreamFacts, LibfaacPrimingBlockIsNotMeasured) {
  const auto loud = adts_blocks(adts_of("loud-1k.aac", "sine=frequency=1000:duration=0.3:sample_rate=48000,volume=7"));
  const auto quiet =
      adts_blocks(adts_of("quiet-440.aac", "sine=frequency=440:duration=1:sample_rate=48000,volume=0.1"));
  ASSERT_GT(loud.size(), 6u);
  ASSERT_GT(quiet.size(), 20u);
  // A fill element of 16 bytes (count 15, escape 2): extension type 0, 13 bits, the text.
  BitWriter first;
  first.u(3, 6).u(4, 15).u(8, 2).u(4, 0).u(13, 0);
  const std::string name = "libfaac 1.28";
  first.bytes(Bytes(name.begin(), name.end())).u(15, 0);
  // Then a block of the loud tone: the decoder's first output, here loud, is the priming.
  first.bytes(loud[5]);
  std::vector<Bytes> packets = {first.data()};
  packets.insert(packets.end(), quiet.begin() + 1, quiet.end());
  // AAC-LC, 48000 Hz, mono.
  const Bytes config = BitWriter().u(5, 2).u(4, 3).u(4, 1).u(3, 0).data();
  const Sound sound{.entry = sound_entry("mp4a", SoundEntryFields{.channels = 1, .rate = 48000}, {esds(config)}),
                    .timescale = 48000,
                    .packets = packets,
                    .durations = std::vector<uint32_t>(packets.size(), 1024)};
  const std::string path = scratch("libfaac", "marked.mp4", movie_with_sound(sound));
  expect_facts(path, {"aac", 48000, 1, "mono", CodecKind::Aac});
  measure_on_both_methods(path);
}
