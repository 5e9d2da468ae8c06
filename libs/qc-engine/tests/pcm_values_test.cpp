/*
 * Checks that decode_sample turns the bytes of one stored PCM sample into a double, and that
 * reaches_full_scale finds the extreme 16-bit little-endian codes. Integer layouts are expected to
 * come out divided by 2^(bits−1), so the most negative code reads −1.0 and the largest positive
 * code falls just short of 1.0. Unsigned layouts are re-centred on their midpoint first, while
 * float layouts pass through unscaled.
 */
#include "qc_engine/prores/pcm_values.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using qc_engine::prores::PcmLayout;
using qc_engine::prores::audio::decode_sample;
using qc_engine::prores::audio::reaches_full_scale;

TEST(PcmValues, DecodesEachStoredFormat) {
  // Each name spells its layout as signedness or float, then width, then byte order, and the
  // failure message below rebuilds that same spelling from the fields.
  constexpr PcmLayout s8{8, false, true, false}, u8{8, false, false, false};
  constexpr PcmLayout s16le{16, false, true, false}, s16be{16, false, true, true}, u16le{16, false, false, false};
  constexpr PcmLayout s24le{24, false, true, false}, s24be{24, false, true, true}, u24be{24, false, false, true};
  constexpr PcmLayout s32le{32, false, true, false}, u32be{32, false, false, true}, s64be{64, false, true, true};
  constexpr PcmLayout f32le{32, true, false, false}, f32be{32, true, false, true};
  constexpr PcmLayout f64le{64, true, false, false}, f64be{64, true, false, true};
  struct Case {
    std::vector<uint8_t> bytes;
    PcmLayout layout;
    double value;
  };
  // Worked rows: the s24le bytes 01 00 00 are the integer 1, giving 1 ÷ 8388608, and FF FF FF is
  // −1, giving −1 ÷ 8388608. The u8 value 0x80 is the midpoint and reads 0.0, while 0x00 lies 128
  // below it and reads −1.0.
  const Case cases[] = {
      {{0x80, 0x00, 0x00}, s24be, -1.0},
      {{0x7F, 0xFF, 0xFF}, s24be, 8388607.0 / 8388608.0},
      {{0x00, 0x00, 0x80}, s24le, -1.0},
      {{0x01, 0x00, 0x00}, s24le, 1.0 / 8388608.0},
      {{0xFF, 0xFF, 0xFF}, s24le, -1.0 / 8388608.0},
      {{0x80, 0x00, 0x00}, u24be, 0.0},
      {{0x00, 0x80}, u16le, 0.0},
      {{0xFF, 0xFF}, u16le, 32767.0 / 32768.0},
      {{0x80}, u8, 0.0},
      {{0x00}, u8, -1.0},
      {{0xFF}, s8, -1.0 / 128.0},
      {{0x00, 0x80}, s16le, -1.0},
      {{0xFF, 0x7F}, s16le, 32767.0 / 32768.0},
      {{0x80, 0x00}, s16be, -1.0},
      {{0x00, 0x01}, s16be, 1.0 / 32768.0},
      {{0x00, 0x00, 0x00, 0x80}, s32le, -1.0},
      {{0x00, 0x00, 0x00, 0x40}, s32le, 0.5},
      {{0x00, 0x00, 0x00, 0x00}, u32be, -1.0},
      {{0x80, 0, 0, 0, 0, 0, 0, 0}, s64be, -1.0},
      {{0x00, 0x00, 0x00, 0x3F}, f32le, 0.5},
      {{0x40, 0x00, 0x00, 0x00}, f32be, 2.0},  // floats are not scaled
      {{0, 0, 0, 0, 0, 0, 0xF0, 0xBF}, f64le, -1.0},
      {{0x3F, 0xE0, 0, 0, 0, 0, 0, 0}, f64be, 0.5},
  };
  for (const auto& c : cases) {
    // Exact comparison holds because every expected value is a fraction over a power of two, which
    // a double represents exactly.
    EXPECT_EQ(decode_sample(c.bytes, c.layout), c.value)
        << c.layout.bits
        << (c.layout.is_float    ? "f"
            : c.layout.is_signed ? "s"
                                 : "u")
        << (c.layout.big_endian ? "be" : "le") << " first byte " << int(c.bytes[0]);
  }
}

TEST(PcmValues, FloatsKeepNonFiniteValues) {
  // NaN must be tested with isnan because NaN never compares equal, while the big-endian infinity
  // compares equal directly.
  EXPECT_TRUE(std::isnan(decode_sample(std::vector<uint8_t>{0x00, 0x00, 0xC0, 0x7F}, {32, true, false, false})));
  EXPECT_EQ(decode_sample(std::vector<uint8_t>{0x7F, 0x80, 0x00, 0x00}, {32, true, false, true}), INFINITY);
}

TEST(PcmValues, FullScaleIsFoundOnlyAtWholeLittleEndianValues) {
  struct Case {
    std::vector<uint8_t> bytes;
    bool full;
  };
  // Only whole, aligned pairs are read. FF 7F is 0x7FFF and 00 80 is 0x8000, while one step inside
  // either is not full scale. 00 FF 7F fails because its match would start at an odd offset.
  const Case cases[] = {
      {{0xFF, 0x7F}, true},
      {{0xFE, 0x7F}, false},
      {{0x00, 0x80}, true},
      {{0x01, 0x80}, false},
      {{0x7F}, false},
      {{}, false},
      {{0x00, 0x00, 0xFF, 0x7F}, true},
      {{0x00, 0xFF, 0x7F}, false},        // straddles two values
      {{0x00, 0x00, 0xFF}, false},        // the odd byte is ignored
      {{0x7F, 0xFF, 0x00, 0x00}, false},  // big-endian full scale is not looked for
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reaches_full_scale(c.bytes), c.full) << ::testing::PrintToString(c.bytes);
  }
}

}  // namespace
