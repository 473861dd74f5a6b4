// The decoder's channel masks and the reordering of FAAD2's channels.
#include <gtest/gtest.h>

#include <vector>

#include "decoders/aac/channel_order.h"
#include "tests/support/named_cases.h"

namespace {

struct MaskCase {
  const char* name;
  int channels;
  DWORD mask;
};

class ChannelMaskTest : public ::testing::TestWithParam<MaskCase> {};

TEST_P(ChannelMaskTest, ByCount) {
  EXPECT_EQ(channelMaskForCount(GetParam().channels), GetParam().mask);
}

const MaskCase kMaskCases[] = {
    {"none", 0, 0},       {"mono", 1, 0x4},      {"stereo", 2, 0x3},  {"three", 3, 0x7},
    {"quad", 4, 0x33},    {"five", 5, 0x37},     {"five_one", 6, 0x3F}, {"seven", 7, 0},
    {"seven_one", 8, 0x63F}, {"nine", 9, 0},
};
AKTEST_NAMED_CASES(Counts, ChannelMaskTest, kMaskCases);

enum {
  C = kAacFrontCenter,
  L = kAacFrontLeft,
  R = kAacFrontRight,
  SL = kAacSideLeft,
  SR = kAacSideRight,
  BL = kAacBackLeft,
  BR = kAacBackRight,
  BC = kAacBackCenter,
  LFE = kAacLfe,
  U = kAacUnknownChannel,
};

struct MapCase {
  const char* name;
  std::vector<unsigned char> positions;
  std::vector<int> map;  // output channel i takes decoder channel map[i]
};

const MapCase kMapCases[] = {
    {"mono", {C}, {0}},
    {"stereo", {L, R}, {0, 1}},
    {"three_front", {C, L, R}, {1, 2, 0}},
    // Mask 0x33 has no centre speakers: the centre and back centre fill the
    // back pair in their order.
    {"four_with_back_centre", {C, L, R, BC}, {1, 2, 0, 3}},
    {"five", {C, L, R, BL, BR}, {1, 2, 0, 3, 4}},
    {"five_one", {C, L, R, BL, BR, LFE}, {1, 2, 0, 5, 3, 4}},
    {"five_one_side_surround", {C, L, R, SL, SR, LFE}, {1, 2, 0, 5, 3, 4}},
    {"seven_one", {C, L, R, SL, SR, BL, BR, LFE}, {1, 2, 0, 7, 5, 6, 3, 4}},
    {"seven_channels_have_no_mask", {C, L, R, SL, SR, BL, BR}, {0, 1, 2, 3, 4, 5, 6}},
    {"unknown_positions", {U, U, U, U, U, U}, {0, 1, 2, 3, 4, 5}},
    {"already_in_mask_order", {L, R, C, LFE, BL, BR}, {0, 1, 2, 3, 4, 5}},
};

class ChannelMapTableTest : public ::testing::TestWithParam<MapCase> {};

TEST_P(ChannelMapTableTest, MapsToMaskOrder) {
  const MapCase& c = GetParam();
  const int channels = static_cast<int>(c.positions.size());
  int map[kMaxReorderedChannels];
  const bool reordered =
      buildChannelMap(c.positions.data(), channels, channelMaskForCount(channels), map);
  EXPECT_EQ(std::vector<int>(map, map + channels), c.map);
  bool identity = true;
  for (int i = 0; i < channels; ++i) identity = identity && c.map[i] == i;
  EXPECT_EQ(reordered, !identity);
}
AKTEST_NAMED_CASES(Table, ChannelMapTableTest, kMapCases);

TEST(ChannelMapTest, RefusesCountsOutsideTheMap) {
  const unsigned char positions[kMaxReorderedChannels + 1] = {};
  int map[kMaxReorderedChannels + 1];
  EXPECT_FALSE(buildChannelMap(positions, 0, 0x3, map));
  EXPECT_FALSE(buildChannelMap(positions, kMaxReorderedChannels + 1, 0x3, map));
  // A mask with fewer speakers than channels keeps the decoder's order.
  const unsigned char fiveOne[] = {C, L, R, BL, BR, LFE};
  EXPECT_FALSE(buildChannelMap(fiveOne, 6, 0x37, map));
  EXPECT_EQ(std::vector<int>(map, map + 6), (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST(ReorderChannelsTest, MovesEveryFrame) {
  // Two 5.1 frames in FAAD2's order C L R BL BR LFE.
  const std::vector<int16_t> samples = {10, 11, 12, 13, 14, 15, 20, 21, 22, 23, 24, 25};
  std::vector<int16_t> out(samples.size());
  const int map[] = {1, 2, 0, 5, 3, 4};
  copyReorderedChannels(out.data(), samples.data(), 2, 6, map);
  EXPECT_EQ(out, (std::vector<int16_t>{11, 12, 10, 15, 13, 14, 21, 22, 20, 25, 23, 24}));
}

}  // namespace
