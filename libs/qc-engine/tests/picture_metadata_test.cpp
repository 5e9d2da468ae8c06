/*
 * Checks picture_metadata::read, which combines several sources into depth, scan type, primaries,
 * transfer, matrix and a full-range flag, any of which may stay unknown. The sources are a sample
 * description's four-character code, its optional fiel and colr atoms, an avcC or hvcC
 * configuration record, and an optional ProRes frame header. In the cases, agreeing sources keep a
 * value, conflicting ones leave it unknown, and unspecified codes give way to the other source. A
 * second test reads a ProRes frame header from bytes and refuses truncated or inconsistent ones.
 */
#include "qc_engine/prores/picture_metadata.hpp"

#include <gtest/gtest.h>

#include "qc_engine/prores/prores_header.hpp"
#include "support/forged_parameter_sets.hpp"
#include "support/picture_expect.hpp"

using namespace qc_engine::prores;
using picture_metadata::Description;
using qc_test::Bytes;
using qc_test::Signal;

namespace {

// Packs the four characters big-endian, the first in the top byte. Casting through uint8_t stops a
// char with its high bit set from sign-extending into the upper bits.
constexpr uint32_t code(const char (&text)[5]) {
  return uint32_t(uint8_t(text[0])) << 24 | uint32_t(uint8_t(text[1])) << 16 | uint32_t(uint8_t(text[2])) << 8 |
         uint32_t(uint8_t(text[3]));
}

Description desc(const char (&fourcc)[5], std::optional<FielAtom> fiel = std::nullopt,
                 std::optional<ColrAtom> colr = std::nullopt) {
  return Description{code(fourcc), fiel, colr};
}

constexpr auto P = ScanType::Progressive;
constexpr auto I = ScanType::Interlaced;
constexpr std::nullopt_t null = std::nullopt;

using Expected = qc_test::ExpectedPicture;

// nclc carries no range, so its full-range flag is always false; nclx carries one.
ColrAtom nclc(uint16_t p, uint16_t t, uint16_t m) { return {ColrAtom::Kind::Nclc, p, t, m, false}; }
ColrAtom nclx(uint16_t p, uint16_t t, uint16_t m, bool full) { return {ColrAtom::Kind::Nclx, p, t, m, full}; }

Bytes avc(qc_test::AvcFields f) { return qc_test::avcc({qc_test::h264_sps(f)}); }
Bytes avc_signal(std::optional<Signal> signal, bool frame_mbs_only = true) {
  qc_test::AvcFields f;
  f.signal = signal;
  f.frame_mbs_only = frame_mbs_only;
  return avc(f);
}
Bytes hevc(qc_test::HevcFields f) { return qc_test::hvcc({qc_test::hevc_sps(f)}); }
// Every HEVC configuration built here signals limited range with codes 1, 1, 1; only the three
// scan flags vary.
qc_test::HevcFields hevc_fields(bool progressive, bool interlaced, bool field_seq) {
  qc_test::HevcFields f;
  f.progressive = progressive;
  f.interlaced = interlaced;
  f.field_seq = field_seq;
  f.signal = Signal{false, std::array<uint8_t, 3>{1, 1, 1}};
  return f;
}

// Only the interlace mode and the three colour codes vary between cases; the size stays at 148.
ProResFrameHeader prores(uint8_t interlace, uint8_t p, uint8_t t, uint8_t m) {
  ProResFrameHeader h;
  h.header_size = 148;
  h.interlace_mode = interlace;
  h.color_primaries = p;
  h.transfer = t;
  h.matrix = m;
  return h;
}

}  // namespace

TEST(PictureMetadata, MergesCodecFieldsWithFielAndColr) {
  struct Case {
    std::string name;
    Description description;
    Bytes configuration;
    std::optional<ProResFrameHeader> header;
    Expected expected;
  };
  const Signal bt709 = {false, std::array<uint8_t, 3>{1, 1, 1}};
  const Bytes avc709 = avc_signal(bt709);
  // With frame_mbs_only false the SPS allows field coding, which alone leaves the scan unknown. A
  // fiel atom with two fields then makes it interlaced, while two fields against frame coding
  // leave it unknown.
  const Bytes avc_fields = avc_signal(bt709, false);
  qc_test::AvcFields deep;
  // Profile 110 makes the SPS carry a depth field. A depth_minus8 of 247 gives 255, the largest
  // byte, while 248 would give 256, so the depth becomes unknown.
  deep.profile = 110;
  deep.depth_minus8 = 247;
  qc_test::AvcFields too_deep = deep;
  too_deep.depth_minus8 = 248;
  // Two SPS entries leave the codec values unknown, while an nclx atom still fills in colour and
  // range.
  const Bytes two_sps = qc_test::avcc({qc_test::h264_sps({}), qc_test::h264_sps({})});
  qc_test::HevcFields no_vui = hevc_fields(true, false, false);
  no_vui.vui = false;
  qc_test::HevcFields layer1 = hevc_fields(true, false, false);
  Bytes layer1_sps = qc_test::hevc_sps(layer1);
  // In the two-byte HEVC NAL header, 0x09 as the second byte puts 1 in the low bit of nuh_layer_id
  // and keeps temporal_id_plus1 at 1.
  layer1_sps[1] = 0x09;  // nuh_layer_id 1
  // An ICC profile or an unrecognised colr type removes the codec's colour codes as well, while
  // depth and scan stay.
  const ColrAtom prof = {ColrAtom::Kind::Icc, 1, 1, 1, false};
  const ColrAtom other = {ColrAtom::Kind::Other, 0, 0, 0, false};
  const FielAtom one_field = {1};
  const FielAtom two_fields = {2};

  // Code 2 means unspecified, and 0 is reserved for primaries and transfer, yet matrix 0 is kept
  // while matrix 3 is dropped. A colr code that conflicts with the codec leaves that value
  // unknown, as a conflicting nclx range does. For HEVC, field_seq makes the scan interlaced
  // unless the source is marked progressive only, which leaves it unknown. ProRes interlace modes
  // above 0 read as interlaced, unless fiel says one field.
  const Case cases[] = {
      // H.264
      {"avc1 tagged", desc("avc1"), avc709, null, {8, P, 1, 1, 1, false}},
      {"avc3 tagged", desc("avc3"), avc709, null, {8, P, 1, 1, 1, false}},
      {"field coding alone says nothing", desc("avc1"), avc_fields, null, {8, null, 1, 1, 1, false}},
      {"field coding with two fields", desc("avc1", two_fields), avc_fields, null, {8, I, 1, 1, 1, false}},
      {"frame coding with two fields", desc("avc1", two_fields), avc709, null, {8, null, 1, 1, 1, false}},
      {"frame coding with one field", desc("avc1", one_field), avc709, null, {8, P, 1, 1, 1, false}},
      {"unspecified codes",
       desc("avc1"),
       avc_signal(Signal{true, std::array<uint8_t, 3>{2, 2, 2}}),
       null,
       {8, P, null, null, null, true}},
      {"reserved codes and identity matrix",
       desc("avc1"),
       avc_signal(Signal{false, std::array<uint8_t, 3>{0, 0, 0}}),
       null,
       {8, P, null, null, 0, false}},
      {"reserved matrix",
       desc("avc1"),
       avc_signal(Signal{false, std::array<uint8_t, 3>{9, 16, 3}}),
       null,
       {8, P, 9, 16, null, false}},
      {"range without colour",
       desc("avc1"),
       avc_signal(Signal{true, std::nullopt}),
       null,
       {8, P, null, null, null, true}},
      {"vui without video signal", desc("avc1"), avc_signal(std::nullopt), null, {8, P, null, null, null, null}},
      {"deepest depth", desc("avc1"), avc(deep), null, {255, P, null, null, null, null}},
      {"depth beyond a byte", desc("avc1"), avc(too_deep), null, {null, P, null, null, null, null}},
      {"two SPS, nclx still fills",
       desc("avc1", null, nclx(9, 16, 9, true)),
       two_sps,
       null,
       {null, null, 9, 16, 9, true}},
      {"unreadable record, fiel still counts",
       desc("avc1", two_fields),
       Bytes{1, 2, 3},
       null,
       {null, I, null, null, null, null}},
      {"no SPS", desc("avc1"), qc_test::avcc({}), null, {}},
      {"ICC profile drops colour, keeps depth and scan",
       desc("avc1", null, prof),
       avc709,
       null,
       {8, P, null, null, null, null}},
      {"other colour type", desc("avc1", null, other), avc709, null, {8, P, null, null, null, null}},
      {"nclx range disagrees", desc("avc1", null, nclx(1, 1, 1, true)), avc709, null, {8, P, 1, 1, 1, null}},
      {"nclx range agrees, colours differ",
       desc("avc1", null, nclx(5, 1, 6, false)),
       avc709,
       null,
       {8, P, null, 1, null, false}},
      {"nclc leaves range", desc("avc1", null, nclc(1, 1, 1)), avc709, null, {8, P, 1, 1, 1, false}},
      {"unspecified colr codes change nothing",
       desc("avc1", null, nclx(2, 0, 2, false)),
       avc709,
       null,
       {8, P, 1, 1, 1, false}},
      {"reserved colr matrix", desc("avc1", null, nclc(1, 1, 3)), avc709, null, {8, P, 1, 1, 1, false}},
      {"colr identity matrix against 1", desc("avc1", null, nclc(1, 1, 0)), avc709, null, {8, P, 1, 1, null, false}},
      {"a ProRes header is ignored for H.264",
       desc("avc1"),
       avc_signal(std::nullopt),
       prores(1, 9, 16, 9),
       {8, P, null, null, null, null}},
      // HEVC
      {"hvc1 progressive", desc("hvc1"), hevc(hevc_fields(true, false, false)), null, {10, P, 1, 1, 1, false}},
      {"hev1 interlaced source", desc("hev1"), hevc(hevc_fields(false, true, false)), null, {10, I, 1, 1, 1, false}},
      {"both source flags", desc("hvc1"), hevc(hevc_fields(true, true, false)), null, {10, null, 1, 1, 1, false}},
      {"both source flags with field sequence",
       desc("hvc1"),
       hevc(hevc_fields(true, true, true)),
       null,
       {10, I, 1, 1, 1, false}},
      {"neither flag with field sequence",
       desc("hvc1"),
       hevc(hevc_fields(false, false, true)),
       null,
       {10, I, 1, 1, 1, false}},
      {"progressive source with field sequence",
       desc("hvc1"),
       hevc(hevc_fields(true, false, true)),
       null,
       {10, null, 1, 1, 1, false}},
      {"no vui", desc("hvc1"), hevc(no_vui), null, {10, P, null, null, null, null}},
      {"a second-layer SPS is not counted",
       desc("hvc1"),
       qc_test::hvcc({qc_test::hevc_sps(hevc_fields(false, true, false)), layer1_sps}),
       null,
       {10, I, 1, 1, 1, false}},
      {"two base-layer SPS",
       desc("hvc1", null, nclc(1, 1, 1)),
       qc_test::hvcc(
           {qc_test::hevc_sps(hevc_fields(true, false, false)), qc_test::hevc_sps(hevc_fields(true, false, false))}),
       null,
       {null, null, 1, 1, 1, null}},
      {"an hvcC is not read for avc1", desc("avc1"), hevc(hevc_fields(true, false, false)), null, {}},
      // ProRes and other codes
      {"header and colr agree", desc("apch", null, nclc(1, 1, 1)), {}, prores(0, 1, 1, 1), {null, P, 1, 1, 1, null}},
      {"header and colr disagree",
       desc("apch", null, nclc(9, 1, 1)),
       {},
       prores(0, 1, 1, 1),
       {null, P, null, 1, 1, null}},
      {"header unspecified, colr known",
       desc("apcn", null, nclc(9, 16, 9)),
       {},
       prores(0, 2, 2, 2),
       {null, P, 9, 16, 9, null}},
      {"interlaced header with one field",
       desc("ap4h", one_field),
       {},
       prores(1, 1, 1, 1),
       {null, null, 1, 1, 1, null}},
      {"bottom field first", desc("apcs"), {}, prores(2, 1, 1, 1), {null, I, 1, 1, 1, null}},
      {"reserved interlace mode", desc("apco", two_fields), {}, prores(3, 1, 1, 1), {null, I, 1, 1, 1, null}},
      {"header matrix 0 and 3", desc("apch"), {}, prores(0, 0, 0, 0), {null, P, null, null, 0, null}},
      {"nclx gives range", desc("apch", null, nclx(1, 1, 1, true)), {}, prores(0, 1, 1, 1), {null, P, 1, 1, 1, true}},
      {"no header: colr alone", desc("apch", null, nclc(1, 13, 1)), {}, null, {null, null, 1, 13, 1, null}},
      {"no description atoms, no header", desc("mp4v"), {}, null, {}},
  };
  for (const auto& c : cases) {
    const PictureMetadata got = picture_metadata::read(c.description, c.configuration, c.header);
    qc_test::expect_picture(got, c.expected, c.name);
  }
}

// parse_frame_header reads big-endian 16-bit values: the header size from bytes 0–1, the width
// from 8–9 and the height from 10–11. Byte 12 holds the chroma format in bits 7–6 and the
// interlace mode in bits 3–2, so 0xC4 gives 3 and 1, and 0x88 gives 2 and 2. Bytes 14–16 are the
// colour codes, and byte 17 gives alpha type 1 from 0x21.
TEST(ProResFrameHeader, ReadsItsFields) {
  Bytes bytes(148, 0);
  bytes[0] = 0;
  bytes[1] = 148;
  bytes[8] = 0x07;
  bytes[9] = 0x80;  // 1920
  bytes[10] = 0x04;
  bytes[11] = 0x38;  // 1080
  bytes[12] = 0xC4;  // 4:4:4, interlace mode 1
  bytes[14] = 9;
  bytes[15] = 16;
  bytes[16] = 9;
  bytes[17] = 0x21;  // alpha type 1
  const auto header = parse_frame_header(bytes);
  ASSERT_TRUE(header.ok()) << header.error();
  EXPECT_EQ(header->header_size, 148);
  EXPECT_EQ(header->width, 1920);
  EXPECT_EQ(header->height, 1080);
  EXPECT_EQ(header->chroma_format, 3);
  EXPECT_EQ(header->interlace_mode, 1);
  EXPECT_EQ(header->color_primaries, 9);
  EXPECT_EQ(header->transfer, 16);
  EXPECT_EQ(header->matrix, 9);
  EXPECT_EQ(header->alpha_type, 1);

  bytes[12] = 0x88;  // 4:2:2, interlace mode 2
  EXPECT_EQ(parse_frame_header(bytes)->chroma_format, 2);
  EXPECT_EQ(parse_frame_header(bytes)->interlace_mode, 2);

  struct Bad {
    std::string name;
    size_t length;
    uint16_t size_field;
  };
  // A header is refused when the bytes end before its fields do, when its size field is smaller
  // than the fields even though 148 bytes exist, when the size field exceeds the bytes given, and
  // when there are no bytes.
  const Bad bad[] = {{"shorter than the fields", 19, 19},
                     {"size below the fields", 148, 19},
                     {"size beyond the bytes", 30, 31},
                     {"empty", 0, 0}};
  for (const auto& b : bad) {
    // std::min keeps the cut inside the 148-byte buffer for any listed length.
    Bytes cut(bytes.begin(), bytes.begin() + std::min(b.length, bytes.size()));
    // The size field is written only when two bytes exist to hold it, so the empty case stays
    // empty.
    if (cut.size() >= 2) {
      cut[0] = uint8_t(b.size_field >> 8);
      cut[1] = uint8_t(b.size_field);
    }
    EXPECT_FALSE(parse_frame_header(cut).ok()) << b.name;
  }
}
