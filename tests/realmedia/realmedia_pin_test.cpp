// The RealMedia splitter's output pin over hand-made files played through
// the graph into a renderer that takes anything: the AAC access-unit split
// and its times, the AC-3 word swap, packets that give no sample, and the
// bit rate the pin answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/class_list.h"
#include "framework/splitter_interfaces.h"
#include "splitters/realmedia/realmedia_splitter.h"
#include "tests/realmedia/rm_builder.h"
#include "tests/support/graph_playback.h"
#include "tests/support/named_cases.h"

namespace {

using rmtest::Bytes;

const aktest::FilterMaker kSplitter{classInfo(kRealMediaSplitterRow).text,
                                  CRealMediaSplitter::CreateInstance};

rmtest::StreamSpec stream(const char* codec, uint16_t rate, uint16_t channels, Bytes data = {}) {
  rmtest::RealAudioHeaderSpec header;
  header.version = 5;
  header.codec = codec;
  header.sampleRate = rate;
  header.channels = channels;
  header.codecData = data;
  return {0, "audio/x-pn-realaudio", rmtest::realAudioHeader(header)};
}

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes counting(size_t count) {
  Bytes bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<BYTE>(i);
  return bytes;
}

struct DeliveredSample {
  Bytes bytes;
  REFERENCE_TIME start;
};

struct PinCase {
  const char* name;
  rmtest::StreamSpec stream;
  std::vector<rmtest::PacketSpec> packets;
  std::vector<DeliveredSample> expected;
};

class RealMediaPinTest : public ::testing::TestWithParam<PinCase> {};

TEST_P(RealMediaPinTest, Delivers) {
  const PinCase& c = GetParam();
  rmtest::FileSpec spec;
  spec.streams.push_back(c.stream);
  spec.packets = c.packets;
  aktest::PlayOptions options;
  options.timeoutMs = 10000;
  const aktest::Played played =
      aktest::playBytes(rmtest::buildFile(spec).bytes, kSplitter, {}, options);
  ASSERT_TRUE(played.ok) << played.error;
  ASSERT_EQ(1u, played.streams.size());
  const aktest::PlayedStream& out = played.streams[0];
  ASSERT_EQ(c.expected.size(), out.samples.size());
  for (size_t i = 0; i < c.expected.size(); ++i) {
    EXPECT_EQ(c.expected[i].bytes, out.sampleBytes(i)) << i;
    EXPECT_EQ(c.expected[i].start, out.samples[i].start) << i;
    EXPECT_TRUE(out.samples[i].syncPoint) << i;
  }
}

const Bytes kAacConfig = {2, 0x12, 0x10};  // LC, 44.1 kHz, stereo
const Bytes k300 = counting(300);

const PinCase kPinCases[] = {
    {"aac_one_unit",
     stream("raac", 44100, 2, kAacConfig),
     {{0, 0, true, concat({0x00, 0x10, 0x01, 0x2C}, k300)}},
     {{k300, 0}}},
    {"aac_two_units",
     stream("raac", 44100, 2, kAacConfig),
     {{0, 0, true, concat({0x00, 0x20, 0x00, 0xC8, 0x00, 0x64}, k300)}},
     {{Bytes(k300.begin(), k300.begin() + 200), 0},
      {Bytes(k300.begin() + 200, k300.end()), 232199}}},
    // The first unit of a packet starts at the packet's time; 1,024
    // samples at 44.1 kHz are 232,199 units.
    {"aac_unit_times",
     stream("raac", 44100, 2, kAacConfig),
     {{0, 0, true, concat({0x00, 0x20, 0x00, 0x02, 0x00, 0x02}, {1, 2, 3, 4})},
      {0, 100, true, concat({0x00, 0x20, 0x00, 0x02, 0x00, 0x02}, {5, 6, 7, 8})}},
     {{{1, 2}, 0}, {{3, 4}, 232199}, {{5, 6}, 1000000}, {{7, 8}, 1232199}}},
    {"aac_two_bytes_give_nothing",
     stream("raac", 44100, 2, kAacConfig),
     {{0, 0, true, {0x00, 0x10}}, {0, 23, true, concat({0x00, 0x10, 0x00, 0x03}, {9, 9, 9})}},
     {{{9, 9, 9}, 230000}}},
    // An odd byte behind the sizes is no size of its own.
    {"aac_odd_remainder",
     stream("racp", 44100, 2, kAacConfig),
     {{0, 0, true, {0x00, 0x10, 0x00}}, {0, 23, true, concat({0x00, 0x10, 0x00, 0x01}, {7})}},
     {{{7}, 230000}}},
    // A unit that runs past the payload is dropped, those before it kept.
    {"aac_sizes_past_the_payload",
     stream("raac", 44100, 2, kAacConfig),
     {{0, 0, true, concat({0x00, 0x20, 0x00, 0xC8, 0x00, 0xC8}, k300)}},
     {{Bytes(k300.begin(), k300.begin() + 200), 0}}},
    {"ac3_words_swapped",
     stream("dnet", 48000, 2),
     {{0, 0, true, {0xAB, 0xCD, 0xEF, 0x01, 0x23}}},
     {{{0xCD, 0xAB, 0x01, 0xEF, 0x23}, 0}}},
    {"other_codecs_unchanged",
     stream("cook", 44100, 2),
     {{0, 0, true, {0xAB, 0xCD, 0xEF}}},
     {{{0xAB, 0xCD, 0xEF}, 0}}},
    // A packet that gives no sample far ahead of the last one does not
    // leave the demuxing thread waiting for this pin.
    {"empty_packet_far_ahead",
     stream("cook", 44100, 2),
     {{0, 0, true, {1}}, {0, 10000, true, {}}, {0, 10020, true, {2}}},
     {{{1}, 0}, {{2}, 100200000}}},
    {"aac_packet_without_units_far_ahead",
     stream("raac", 44100, 2, kAacConfig),
     {{0, 0, true, concat({0x00, 0x10, 0x00, 0x01}, {1})},
      {0, 10000, true, {0x00, 0x10}},
      {0, 10020, true, concat({0x00, 0x10, 0x00, 0x01}, {2})}},
     {{{1}, 0}, {{2}, 100200000}}},
};
AKTEST_NAMED_CASES(Payloads, RealMediaPinTest, kPinCases);

LONG bitrateOf(bool properties) {
  rmtest::FileSpec spec;
  spec.properties = properties;
  spec.averageBitRate = 44100;
  spec.streams.push_back(stream("cook", 44100, 2));
  spec.packets.push_back({0, 0, true, {1, 2, 3}});
  aktest::GraphPlayback graph(rmtest::buildFile(spec).bytes, kSplitter);
  if (!graph.ok() || graph.connectSource() != S_OK || !graph.connectOutputs({})) return -1;
  IGetAudioInfo* info = nullptr;
  if (FAILED(
          graph.splitterPin(0)->QueryInterface(IID_IGetAudioInfo, reinterpret_cast<void**>(&info))))
    return -1;
  LONG bitrate = -1;
  EXPECT_EQ(E_POINTER, info->GetBitrate(nullptr));
  EXPECT_EQ(S_OK, info->GetBitrate(&bitrate));
  info->Release();
  return bitrate;
}

TEST(RealMediaPinBitrate, IsTheFilesAverage) {
  EXPECT_EQ(44100, bitrateOf(true));
  EXPECT_EQ(0, bitrateOf(false));
}

}  // namespace
