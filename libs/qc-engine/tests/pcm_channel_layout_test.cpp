/*
 * Checks how a PCM track's channel count, optional chan atom and chnl flag become an audio layout
 * code, then checks the channel count and name tables behind each code. Without a chan atom, one
 * or two channels map to mono or stereo unless chnl is set. A chan atom whose layout disagrees
 * with the channel count gives a discrete layout.
 */
#include "qc_engine/prores/pcm_channel_layout.hpp"

#include <gtest/gtest.h>

using namespace qc_engine::prores;
using qc_engine::prores::audio::pcm_channel_layout;
using Layout = qc_engine::scan::audio::AudioLayout;

TEST(PcmChannelLayout, MapsTheChanAtom) {
  struct Case {
    std::string name;
    uint16_t channels;
    std::optional<ChanAtom> chan;
    bool chnl;
    uint16_t code;
  };
  // Tag 0x10000 means the layout is a channel bitmap. For example, 0x3F is left, right, centre,
  // LFE and both surrounds, which makes 5.1 only when there are six channels.
  auto bitmap = [](uint32_t bits) { return ChanAtom{0x10000, bits}; };
  // The low 16 bits of a layout tag give its channel count. So 0x790006 means six channels, and
  // the tag 5.1 on two channels falls back to discrete.
  auto tag = [](uint32_t t) { return ChanAtom{t, 0}; };
  const Case cases[] = {
      {"mono without chan", 1, std::nullopt, false, Layout::kMono},
      {"stereo without chan", 2, std::nullopt, false, Layout::kStereo},
      {"stereo with chnl", 2, std::nullopt, true, Layout::kDiscrete},
      {"mono with chnl", 1, std::nullopt, true, Layout::kDiscrete},
      {"six without chan", 6, std::nullopt, false, Layout::kDiscrete},
      {"no channels", 0, std::nullopt, false, Layout::kDiscrete},
      {"bitmap L R", 2, bitmap(0x3), false, Layout::kStereo},
      {"bitmap L R on one channel", 1, bitmap(0x3), false, Layout::kDiscrete},
      {"bitmap centre", 1, bitmap(0x4), false, Layout::kMono},
      {"bitmap 5.1 rear", 6, bitmap(0x3F), false, Layout::k5_1},
      {"bitmap 5.1 side", 6, bitmap(0x60F), false, Layout::k5_1},
      {"bitmap 5.1 on eight", 8, bitmap(0x3F), false, Layout::kDiscrete},
      {"bitmap 7.1 sides", 8, bitmap(0x63F), false, Layout::kSevenOneSides},
      {"bitmap 7.1 sides with chnl", 8, bitmap(0x63F), true, Layout::kSevenOneSides},
      {"bitmap 7.1 sides on six", 6, bitmap(0x63F), false, Layout::kDiscrete},
      {"other bitmap", 2, bitmap(0x5), false, Layout::kDiscrete},
      {"tag mono", 1, tag(0x640001), false, Layout::kMono},
      {"tag stereo", 2, tag(0x650002), true, Layout::kStereo},
      {"tag 3.0", 3, tag(0x710003), false, Layout::k3_0},
      {"tag 4.0", 4, tag(0x730004), false, Layout::k4_0},
      {"tag 5.0", 5, tag(0x750005), false, Layout::k5_0},
      {"tag 5.1", 6, tag(0x790006), false, Layout::k5_1},
      {"tag 5.1 on two", 2, tag(0x790006), false, Layout::kDiscrete},
      {"tag 7.1 C", 8, tag(0x800008), false, Layout::k7_1},
      {"tag stereo on one", 1, tag(0x650002), false, Layout::kDiscrete},
      {"descriptions tag", 2, tag(0), false, Layout::kDiscrete},
      {"unknown tag", 6, tag(0x7A0006), false, Layout::kDiscrete},
  };
  for (const auto& c : cases) {
    // A bitmap or tag from chan decides the layout even when chnl is set, and the channel count
    // always passes through unchanged.
    const auto got = pcm_channel_layout(c.channels, c.chan, c.chnl);
    EXPECT_EQ(got.code, c.code) << c.name;
    EXPECT_EQ(got.channels, c.channels) << c.name;
  }
}

TEST(AudioLayout, ChannelCountsAndNames) {
  struct Case {
    uint16_t code;
    uint16_t count;
    std::optional<std::string_view> name;
  };
  const Case cases[] = {
      {0, 1, "mono"},        {1, 2, "stereo"},   {2, 3, "2.1"},
      {3, 3, "3.0"},         {4, 4, "quad"},     {5, 4, "4.0"},
      {6, 5, "4.1"},         {7, 5, "5.0"},      {8, 6, "5.1"},
      {9, 6, "6.0"},         {10, 7, "6.1"},     {11, 7, "7.0"},
      {12, 8, "7.1"},        {13, 2, "loro"},    {14, 2, "ltrt"},
      {15, 3, std::nullopt}, {0xFFFF, 8, "7.1"}, {0xFFFE, 8, std::nullopt},
      {16, 8, std::nullopt},
  };
  for (const auto& c : cases) {
    // Each code is given 3 as the second argument, and code 15 returns that 3 with no name. 0xFFFF
    // is counted and named as 7.1.
    EXPECT_EQ(Layout::channel_count(c.code, 3), c.count) << c.code;
    EXPECT_EQ(Layout::name(c.code), c.name) << c.code;
  }
}
