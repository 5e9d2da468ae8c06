// Forged fields name only what matters to each case.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "qc_engine/prores/parameter_sets.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "support/fixtures.hpp"
#include "support/forged_parameter_sets.hpp"

using namespace qc_engine::prores;
using namespace qc_test;

namespace {

// The payload of the first box of type `type` in a small movie made by ffmpeg.
Bytes box_payload(const std::string& path, const std::string& type) {
  // Reads the whole file into memory, so this helper suits only the small movies the fixtures
  // produce.
  std::ifstream in(path, std::ios::binary);
  const Bytes file{std::istreambuf_iterator<char>(in), {}};
  // Tries every byte offset as the start of the four-character type rather than walking the box
  // tree, so matching text inside a payload also counts if its size fits. The search starts at 4
  // because the size field sits in the four bytes before the type.
  for (size_t at = 4; at + 4 <= file.size(); ++at) {
    if (std::equal(type.begin(), type.end(), file.begin() + at)) {
      // Reads the size field as big-endian. For example, bytes 00 00 00 2A before "avcC" give 42,
      // which leaves 42 − 8 = 34 bytes of payload after the type.
      const size_t size = size_t(file[at - 4]) << 24 | file[at - 3] << 16 | file[at - 2] << 8 | file[at - 1];
      // A size under 8 or one that runs past the end of the file rejects this match, and the scan
      // keeps looking. The payload runs from just after the type to the box's end.
      if (size >= 8 && at - 4 + size <= file.size()) return Bytes(file.begin() + at + 4, file.begin() + at - 4 + size);
    }
  }
  // Records a nonfatal failure and returns no bytes, so the caller's parse then fails with its own
  // message and the test stops at that ASSERT.
  ADD_FAILURE() << "no " << type << " in " << path;
  return {};
}

// A Signal keeps its colour codes as an array in the order primaries, transfer, matrix. A failed
// ASSERT here returns only from this helper, and it stops the later dereferences of an empty
// optional.
void expect_signal(const std::optional<VideoSignal>& got, const std::optional<Signal>& want, const std::string& name) {
  ASSERT_EQ(got.has_value(), want.has_value()) << name;
  if (!want) return;
  EXPECT_EQ(got->full_range, want->full_range) << name;
  ASSERT_EQ(got->colour.has_value(), want->colour.has_value()) << name;
  if (!want->colour) return;
  EXPECT_EQ(got->colour->primaries, (*want->colour)[0]) << name;
  EXPECT_EQ(got->colour->transfer, (*want->colour)[1]) << name;
  EXPECT_EQ(got->colour->matrix, (*want->colour)[2]) << name;
}

// Builds ffmpeg arguments for a 64 x 48 test pattern at 25 fps lasting 0.2 s, which is five
// frames. The extra arguments go after the codec choice, so they can add pixel format, colour tags
// and encoder parameters.
std::vector<std::string> x264(std::vector<std::string> extra) {
  std::vector<std::string> args = {"-f",   "lavfi",   "-i",      "testsrc2=size=64x48:rate=25:duration=0.2",
                                   "-c:v", "libx264", "-preset", "ultrafast"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// Uses the same source as x264. The track is tagged hvc1, and the HEVC cases read their records
// from the hvcC box.
std::vector<std::string> x265(std::vector<std::string> extra) {
  std::vector<std::string> args = {"-f",   "lavfi",   "-i",     "testsrc2=size=64x48:rate=25:duration=0.2",
                                   "-c:v", "libx265", "-tag:v", "hvc1"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

}  // namespace

// --- H.264 ---------------------------------------------------------------------------------

TEST(H264Sps, ReadsEncoderOutput) {
  // depth_minus8 is the luma bit depth minus 8. An empty signal means the SPS must carry no video
  // signal at all.
  struct Case {
    std::string name;
    std::vector<std::string> args;
    uint32_t depth_minus8;
    bool frame_mbs_only;
    std::optional<Signal> signal;
  };
  // Limited range with code 1 for primaries, transfer and matrix, which is what the three bt709
  // options produce.
  const Signal bt709 = {false, std::array<uint8_t, 3>{1, 1, 1}};
  // ten.mp4 expects depth 2 because yuv420p10le is 10-bit. full.mp4 expects full range with no
  // colour description because only the range is set. The interlaced case must clear
  // frame_mbs_only.
  const Case cases[] = {
      {"plain.mp4", x264({"-pix_fmt", "yuv420p"}), 0, true, std::nullopt},
      {"bt709.mov",
       x264({"-pix_fmt", "yuv420p", "-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709"}), 0,
       true, bt709},
      {"interlaced.mov",
       x264({"-flags", "+ildct+ilme", "-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709"}), 0,
       false, bt709},
      {"full.mp4", x264({"-pix_fmt", "yuv420p", "-color_range", "pc"}), 0, true, Signal{true, std::nullopt}},
      {"ten.mp4",
       x264({"-pix_fmt", "yuv420p10le", "-color_primaries", "bt2020", "-color_trc", "smpte2084", "-colorspace",
             "bt2020nc"}),
       2, true, Signal{false, std::array<uint8_t, 3>{9, 16, 9}}},
      {"cqm444.mp4",
       x264({"-pix_fmt", "yuv444p", "-x264-params", "cqm=jvt", "-color_primaries", "smpte170m", "-color_trc",
             "smpte170m", "-colorspace", "smpte170m"}),
       0, true, Signal{false, std::array<uint8_t, 3>{6, 6, 6}}},
  };
  for (const auto& c : cases) {
    // Each case encodes its own movie from its arguments, and the avcC record holding the
    // parameter sets is taken out of it.
    const Bytes record = box_payload(qc_test::ffmpeg_fixture("h264-" + c.name, c.args), "avcC");
    const auto sets = avcc_sequence_parameter_sets(record);
    ASSERT_TRUE(sets.ok()) << c.name << ": " << sets.error();
    ASSERT_EQ(sets->size(), 1u) << c.name;
    const auto sps = parse_h264_sps(sets->front());
    ASSERT_TRUE(sps.ok()) << c.name << ": " << sps.error();
    EXPECT_EQ(sps->bit_depth_luma_minus8, c.depth_minus8) << c.name;
    EXPECT_EQ(sps->frame_mbs_only, c.frame_mbs_only) << c.name;
    // Every encoding here carries a VUI, even plain.mp4, whose VUI has no video signal.
    EXPECT_TRUE(sps->vui_present) << c.name;
    expect_signal(sps->video_signal, c.signal, c.name);
  }
}

// Forged units switch on one optional element before the VUI at a time. The parser reaches the
// same signal only if it skips each element by its exact length.
TEST(H264Sps, ReachesTheVideoSignalPastEveryOptionalField) {
  struct Case {
    std::string name;
    AvcFields fields;
  };
  const Signal signal = {true, std::array<uint8_t, 3>{5, 6, 0}};
  // Each case starts from default fields with the full-range signal set, then applies its own
  // edit.
  auto with = [&](auto edit) {
    AvcFields f;
    f.signal = signal;
    edit(f);
    return f;
  };
  const Case cases[] = {
      {"baseline without chroma fields", with([](AvcFields& f) { f.profile = 66; })},
      {"scaling lists 4:2:0", with([](AvcFields& f) { f.scaling = true; })},
      {"scaling lists 4:4:4", with([](AvcFields& f) {
         f.profile = 244;
         f.chroma = 3;
         f.scaling = true;
       })},
      {"picture order type 1", with([](AvcFields& f) { f.poc_type = 1; })},
      {"picture order type 2", with([](AvcFields& f) { f.poc_type = 2; })},
      {"field coding", with([](AvcFields& f) { f.frame_mbs_only = false; })},
      {"cropping", with([](AvcFields& f) { f.cropping = true; })},
      {"extended aspect and overscan", with([](AvcFields& f) {
         f.extended_sar = true;
         f.overscan = true;
       })},
      {"deep", with([](AvcFields& f) {
         f.profile = 110;
         f.depth_minus8 = 6;
       })},
  };
  for (const auto& c : cases) {
    const auto sps = parse_h264_sps(h264_sps(c.fields));
    ASSERT_TRUE(sps.ok()) << c.name << ": " << sps.error();
    // Baseline (66) carries no chroma or depth fields, so its depth reads 0 whatever the forged
    // field holds. The deep case expects 6, which is 14-bit luma.
    EXPECT_EQ(sps->bit_depth_luma_minus8, c.fields.profile == 66 ? 0 : c.fields.depth_minus8) << c.name;
    EXPECT_EQ(sps->frame_mbs_only, c.fields.frame_mbs_only) << c.name;
    expect_signal(sps->video_signal, signal, c.name);
  }
}

// Size after cropping and the depth a decoder must hold frames back, from the whole VUI or,
// where it is silent, from the syntax and the level.
TEST(H264Sps, SizeAndReorderDepth) {
  // Widths and heights are 16 samples per macroblock, so 40 x 30 gives 640 x 480. With field
  // coding the map units count twice, so 45 x 18 gives 720 x 576. When the VUI is silent, the
  // expected depths match the level's picture buffer divided by the frame size in macroblocks,
  // capped at 16. Level 3 holds 8100 macroblocks, and 8100 / 1200 is 6; level 4.1 holds 32768, and
  // 32768 / 8160 is 4. Constraint 0x10 with level 11 on Baseline is level 1b, where 396 / 300
  // gives 1.
  const struct {
    std::string what;
    AvcFields fields;
    uint32_t width, height, depth;
  } cases[] = {
      {"VUI says 2", {.reorder = 2}, 64, 48, 2},
      {"VUI says 0", {.reorder = 0}, 64, 48, 0},
      {"VUI silent: level 4 holds 16 small frames", {}, 64, 48, 16},
      {"VUI silent: level 3 at 640 x 480", {.level = 30, .width_mbs = 40, .height_map_units = 30}, 640, 480, 6},
      {"VUI silent: level 4.1 at 1920 x 1088", {.level = 41, .width_mbs = 120, .height_map_units = 68}, 1920, 1088, 4},
      {"VUI silent: fields count twice",
       {.level = 30, .frame_mbs_only = false, .width_mbs = 45, .height_map_units = 18},
       720,
       576,
       5},
      {"no VUI: level 1b of the Baseline profile",
       {.profile = 66, .constraints = 0x10, .level = 11, .vui = false, .width_mbs = 20, .height_map_units = 15},
       320,
       240,
       1},
      {"no VUI: level 1.1 of the Main profile",
       {.profile = 77, .level = 11, .vui = false, .width_mbs = 20, .height_map_units = 15},
       320,
       240,
       3},
      {"no VUI, unknown level", {.level = 7, .vui = false, .width_mbs = 120, .height_map_units = 68}, 1920, 1088, 16},
      {"picture order type 2 never reorders", {.poc_type = 2}, 64, 48, 0},
      {"intra profile", {.profile = 110, .constraints = 0x10}, 64, 48, 0},
      {"cropped", {.cropping = true}, 62, 44, 16},
      {"VUI head and signal before the restriction",
       {.extended_sar = true, .overscan = true, .signal = Signal{true, std::array<uint8_t, 3>{1, 1, 1}}, .reorder = 3},
       64,
       48,
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto sps = parse_h264_sps(h264_sps(c.fields));
    ASSERT_TRUE(sps.ok()) << sps.error();
    EXPECT_EQ(sps->width, c.width);
    EXPECT_EQ(sps->height, c.height);
    EXPECT_EQ(h264_reorder_depth(*sps), c.depth);
  }
  // A VUI cut short after the video signal still gives the rest, without a depth of its own.
  const Bytes whole = h264_sps({.reorder = 2});
  // Dropping the last two bytes cuts the VUI after the video signal. Parsing still succeeds, but
  // with no reorder count, so the depth falls back to the level 4 cap of 16.
  const auto cut = parse_h264_sps(std::span(whole).first(whole.size() - 2));
  ASSERT_TRUE(cut.ok()) << cut.error();
  EXPECT_FALSE(cut->max_num_reorder_frames);
  EXPECT_EQ(cut->width, 64u);
  EXPECT_EQ(h264_reorder_depth(*cut), 16u);
}

// Baseline with picture order type 1 and all-zero colour codes makes zero bytes run together, so
// the forged unit must insert an escape byte.
TEST(H264Sps, RemovesEmulationPreventionBytes) {
  // Zero-valued fields in a row force 00 00 03 into the stored unit.
  AvcFields f;
  f.profile = 66;
  f.poc_type = 1;
  f.signal = Signal{false, std::array<uint8_t, 3>{0, 0, 0}};
  const Bytes nal = h264_sps(f);
  static const uint8_t escaped[] = {0, 0, 3};
  // Proves that the escape is really present, so the parse below exercises its removal rather than
  // passing by chance.
  ASSERT_NE(std::search(nal.begin(), nal.end(), std::begin(escaped), std::end(escaped)), nal.end());
  const auto sps = parse_h264_sps(nal);
  ASSERT_TRUE(sps.ok()) << sps.error();
  expect_signal(sps->video_signal, f.signal, "escaped");
}

TEST(H264Sps, WithoutVideoSignal) {
  AvcFields f;
  // Default fields write a VUI that has no video signal, and that case must differ from having no
  // VUI at all.
  auto sps = parse_h264_sps(h264_sps(f));
  ASSERT_TRUE(sps.ok());
  EXPECT_TRUE(sps->vui_present);
  EXPECT_FALSE(sps->video_signal);
  f.vui = false;
  sps = parse_h264_sps(h264_sps(f));
  ASSERT_TRUE(sps.ok());
  EXPECT_FALSE(sps->vui_present);
  EXPECT_FALSE(sps->video_signal);
}

TEST(H264Sps, RefusesTruncatedAndForeignUnits) {
  AvcFields f;
  f.scaling = true;
  f.signal = Signal{true, std::array<uint8_t, 3>{1, 1, 1}};
  const Bytes whole = h264_sps(f);
  ASSERT_TRUE(parse_h264_sps(whole).ok());
  // The colour bytes end two bytes before the stop bit at most.
  for (size_t length = 0; length + 3 < whole.size(); ++length) {
    EXPECT_FALSE(parse_h264_sps(std::span(whole).first(length)).ok()) << length;
  }
  Bytes pps = whole;
  // 0x68 & 0x1F is 8, a picture parameter set, where 0x67 gives 7. Only the type changes, so the
  // refusal rests on the type alone.
  pps[0] = 0x68;
  EXPECT_FALSE(parse_h264_sps(pps).ok());
}

TEST(Avcc, ListsItsSequenceParameterSets) {
  // Both units start with 0x67, the SPS header byte. b is two bytes long, which tests a length
  // unlike a's.
  const Bytes a = {0x67, 1, 2, 3};
  const Bytes b = {0x67, 4};
  struct Case {
    std::string name;
    Bytes record;
    std::optional<size_t> count;
  };
  Bytes truncated = avcc({a, b});
  // Removing three trailing bytes leaves the second unit shorter than its stated length.
  truncated.resize(truncated.size() - 3);
  Bytes version2 = avcc({a});
  // The first byte is the record's version, and only 1 is accepted.
  version2[0] = 2;
  // The header-only record stops after the five fixed bytes, before the count of sequence
  // parameter sets.
  const Case cases[] = {
      {"none", avcc({}), 0},
      {"one", avcc({a}), 1},
      {"two", avcc({a, b}), 2},
      {"cut inside the second", truncated, std::nullopt},
      {"header only", Bytes{1, 100, 0, 40, 0xFF}, std::nullopt},
      {"unknown version", version2, std::nullopt},
      {"empty", Bytes{}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto sets = avcc_sequence_parameter_sets(c.record);
    // A record must parse exactly when a count is expected. Each set is checked byte for byte
    // against what was put in.
    ASSERT_EQ(sets.ok(), c.count.has_value()) << c.name;
    if (!c.count) continue;
    ASSERT_EQ(sets->size(), *c.count) << c.name;
    if (*c.count >= 1) {
      EXPECT_TRUE(std::ranges::equal(sets->front(), a)) << c.name;
    }
    if (*c.count >= 2) {
      EXPECT_TRUE(std::ranges::equal((*sets)[1], b)) << c.name;
    }
  }
}

// --- HEVC ----------------------------------------------------------------------------------

TEST(HevcSps, ReadsEncoderOutput) {
  // The progressive and interlaced flags are the source flags of the SPS, and field_seq comes from
  // its VUI.
  struct Case {
    std::string name;
    std::vector<std::string> args;
    bool progressive, interlaced;
    uint32_t depth_minus8;
    std::optional<Signal> signal;
    bool field_seq;
  };
  // fields.mov is interlaced 4:2:2 10-bit, so it expects interlaced source, field_seq and limited
  // range with no colour description. hdr.mp4 also sets aspect and chroma location, which the
  // parser must pass over around the signal.
  const Case cases[] = {
      {"ten.mp4",
       x265({"-pix_fmt", "yuv420p10le", "-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709",
             "-x265-params", "log-level=error"}),
       true, false, 2, Signal{false, std::array<uint8_t, 3>{1, 1, 1}}, false},
      {"full.mov", x265({"-pix_fmt", "yuv420p", "-color_range", "pc", "-x265-params", "log-level=error"}), true, false,
       0, Signal{true, std::nullopt}, false},
      {"fields.mov", x265({"-pix_fmt", "yuv422p10le", "-x265-params", "interlace=tff:log-level=error"}), false, true, 2,
       Signal{false, std::nullopt}, true},
      {"hdr.mp4",
       x265({"-pix_fmt", "yuv420p10le", "-x265-params",
             "log-level=error:colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc:"
             "chromaloc=2:sar=64\\:45:range=full"}),
       true, false, 2, Signal{true, std::array<uint8_t, 3>{9, 16, 9}}, false},
  };
  for (const auto& c : cases) {
    const Bytes record = box_payload(qc_test::ffmpeg_fixture("hevc-" + c.name, c.args), "hvcC");
    const auto units = hvcc_nal_units(record);
    ASSERT_TRUE(units.ok()) << c.name << ": " << units.error();
    std::vector<uint8_t> types;
    const HevcNalUnit* sps_unit = nullptr;
    // If more than one unit has type 33, the pointer keeps the last one. The pointer stays valid
    // because units outlives the loop.
    for (const auto& unit : *units) {
      types.push_back(unit.type);
      EXPECT_EQ(unit.layer_id, 0) << c.name;
      if (unit.type == 33) sps_unit = &unit;
    }
    ASSERT_GE(types.size(), 3u) << c.name;
    // The encoder's record lists the video, sequence and picture parameter sets first, as types
    // 32, 33 and 34.
    EXPECT_EQ(std::vector<uint8_t>(types.begin(), types.begin() + 3), (std::vector<uint8_t>{32, 33, 34})) << c.name;
    ASSERT_NE(sps_unit, nullptr) << c.name;
    const auto sps = parse_hevc_sps(sps_unit->bytes);
    ASSERT_TRUE(sps.ok()) << c.name << ": " << sps.error();
    EXPECT_EQ(sps->progressive_source, c.progressive) << c.name;
    EXPECT_EQ(sps->interlaced_source, c.interlaced) << c.name;
    EXPECT_EQ(sps->bit_depth_luma_minus8, c.depth_minus8) << c.name;
    EXPECT_TRUE(sps->vui_present) << c.name;
    expect_signal(sps->video_signal, c.signal, c.name);
    EXPECT_EQ(sps->field_seq, c.field_seq) << c.name;
  }
}

// Each case turns on optional fields before or around the VUI. field_seq comes after the signal in
// the VUI, so checking it in every case shows the parse stayed aligned to the end.
TEST(HevcSps, ReachesTheVuiPastEveryOptionalField) {
  struct Case {
    std::string name;
    HevcFields fields;
  };
  auto with = [](auto edit) {
    HevcFields f;
    f.signal = Signal{true, std::array<uint8_t, 3>{12, 14, 0}};
    f.field_seq = true;
    edit(f);
    return f;
  };
  const Case cases[] = {
      {"plain", with([](HevcFields&) {})},
      {"sub-layers", with([](HevcFields& f) { f.sub_layers_minus1 = 2; })},
      {"seven sub-layers", with([](HevcFields& f) { f.sub_layers_minus1 = 6; })},
      {"4:4:4 with window", with([](HevcFields& f) {
         f.chroma = 3;
         f.conformance = true;
       })},
      {"scaling lists", with([](HevcFields& f) { f.scaling_data = true; })},
      {"pcm", with([](HevcFields& f) { f.pcm = true; })},
      {"predicted reference sets", with([](HevcFields& f) { f.reference_sets = true; })},
      {"long-term pictures", with([](HevcFields& f) { f.long_term = true; })},
      {"vui head fields", with([](HevcFields& f) {
         f.extended_sar = true;
         f.chroma_location = true;
       })},
      {"everything", with([](HevcFields& f) {
         f.sub_layers_minus1 = 3;
         f.chroma = 3;
         f.conformance = true;
         f.scaling_data = true;
         f.pcm = true;
         f.reference_sets = true;
         f.long_term = true;
         f.extended_sar = true;
         f.chroma_location = true;
         f.depth_minus8 = 4;
         f.progressive = false;
         f.interlaced = true;
       })},
  };
  for (const auto& c : cases) {
    const auto sps = parse_hevc_sps(hevc_sps(c.fields));
    ASSERT_TRUE(sps.ok()) << c.name << ": " << sps.error();
    EXPECT_EQ(sps->progressive_source, c.fields.progressive) << c.name;
    EXPECT_EQ(sps->interlaced_source, c.fields.interlaced) << c.name;
    EXPECT_EQ(sps->bit_depth_luma_minus8, c.fields.depth_minus8) << c.name;
    expect_signal(sps->video_signal, c.fields.signal, c.name);
    EXPECT_TRUE(sps->field_seq) << c.name;
  }
}

TEST(HevcSps, WithoutVui) {
  HevcFields f;
  f.vui = false;
  const auto sps = parse_hevc_sps(hevc_sps(f));
  ASSERT_TRUE(sps.ok()) << sps.error();
  EXPECT_FALSE(sps->vui_present);
  EXPECT_FALSE(sps->video_signal);
  // Without a VUI, field_seq reads false and no signal is reported.
  EXPECT_FALSE(sps->field_seq);
}

TEST(HevcSps, RefusesTruncatedAndForeignUnits) {
  HevcFields f;
  f.reference_sets = true;
  f.scaling_data = true;
  f.signal = Signal{false, std::array<uint8_t, 3>{1, 1, 1}};
  const Bytes whole = hevc_sps(f);
  const auto full = parse_hevc_sps(whole);
  ASSERT_TRUE(full.ok());
  // Prefixes that stop at least two bytes before the end must all be refused. Longer prefixes may
  // still hold every field the parser reads.
  for (size_t length = 0; length + 2 < whole.size(); ++length) {
    EXPECT_FALSE(parse_hevc_sps(std::span(whole).first(length)).ok()) << length;
  }
  Bytes pps = whole;
  // The HEVC type is (byte >> 1) & 0x3F, so 0x44 gives 34, a picture parameter set, where 0x42
  // gives 33.
  pps[0] = 0x44;
  EXPECT_FALSE(parse_hevc_sps(pps).ok());
}

TEST(Hvcc, ListsNalUnitsWithTypeAndLayer) {
  const Bytes vps = {0x40, 0x01, 0xAA};
  const Bytes sps = {0x42, 0x01, 0xBB};
  // The layer id spans the low bit of the first byte and the top five bits of the second, so 0x09
  // >> 3 gives 1.
  const Bytes layer1_sps = {0x42, 0x09, 0xCC};  // nuh_layer_id 1
  const Bytes record = hvcc({vps, sps, layer1_sps});
  auto units = hvcc_nal_units(record);
  ASSERT_TRUE(units.ok()) << units.error();
  ASSERT_EQ(units->size(), 3u);
  EXPECT_EQ((*units)[0].type, 32);
  EXPECT_EQ((*units)[1].type, 33);
  EXPECT_EQ((*units)[1].layer_id, 0);
  EXPECT_EQ((*units)[2].type, 33);
  EXPECT_EQ((*units)[2].layer_id, 1);
  EXPECT_TRUE(std::ranges::equal((*units)[1].bytes, sps));

  Bytes cut = hvcc({vps, sps});
  // Dropping the final byte leaves the last unit shorter than its stated length.
  cut.pop_back();
  EXPECT_FALSE(hvcc_nal_units(cut).ok());
  EXPECT_FALSE(hvcc_nal_units(Bytes(22, 0)).ok());
  // A one-byte unit cannot hold the two-byte HEVC unit header, so the record is refused.
  Bytes headerless = hvcc({Bytes{0x42}});
  EXPECT_FALSE(hvcc_nal_units(headerless).ok());
}
