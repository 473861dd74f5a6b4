// The host's Vorbis decoder: ov_read's rounding and clipping, the WAVE
// channel order, the types it takes, and both Vorbis types fed the
// splitter's packets straight from the container.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <vector>

#include "framework/media_types.h"
#include "framework/pcm_media_type.h"
#include "host/vorbis/vorbis_decode_filter.h"
#include "splitters/ogg/ogg_container.h"
#include "splitters/ogg/ogg_splitter.h"
#include "tests/ogg/ogg_fixtures.h"
#include "tests/support/container_harness.h"
#include "tests/support/graph_playback.h"
#include "tests/support/mutations.h"
#include "tests/support/named_cases.h"
#include "tests/support/pcm_compare.h"

namespace {

using host::CVorbisDecodeFilter;

// Shared by the packet-push test and the graph playback test, so both create the decoder through
// the same CreateInstance.
const aktest::FilterMaker kVorbisDecoder{"VorbisDecoder", CVorbisDecodeFilter::CreateInstance};

struct RoundCase {
  const char* name;
  float sample;
  int16_t expected;
};

// Finite samples are mostly written in steps of 1/32768, so the numerator is the value before
// rounding: 1.5 lies between 1 and 2 and goes to the even 2, -2.5 to -2. 1.0 scales to 32768, one
// past the int16_t maximum, and clips to 32767, while -1.0 fits exactly. The interleaving test
// draws its input from these rows too.
const RoundCase kRoundCases[] = {
    {"zero", 0.0f, 0},
    {"half_rounds_to_even_0", 0.5f / 32768, 0},
    {"one_and_a_half_rounds_to_even_2", 1.5f / 32768, 2},
    {"minus_half_rounds_to_even_0", -0.5f / 32768, 0},
    {"minus_two_and_a_half", -2.5f / 32768, -2},
    {"just_below_a_half", 0.49f / 32768, 0},
    {"full_scale_clips", 1.0f, 32767},
    {"minus_full_scale", -1.0f, -32768},
    {"past_full_scale", 1.7f, 32767},
    {"past_minus_full_scale", -3.0f, -32768},
    {"largest", 32767.0f / 32768, 32767},
    {"nan", std::numeric_limits<float>::quiet_NaN(), -32768},
    {"infinity", std::numeric_limits<float>::infinity(), 32767},
};

class VorbisRoundingTest : public ::testing::TestWithParam<RoundCase> {};

// This pins the conversion of one sample; the interleaving test then holds the block conversion to
// the same function.
TEST_P(VorbisRoundingTest, RoundsAndClipsAsOvRead) {
  EXPECT_EQ(CVorbisDecodeFilter::toPcm16(GetParam().sample), GetParam().expected);
}

AKTEST_NAMED_CASES(Samples, VorbisRoundingTest, kRoundCases);

// The block conversion (vector runs and their tails) gives what the sample
// conversion gives, in interleaved order, for every layout.
TEST(VorbisDecoderTest, InterleavingConvertsEverySampleAsOneAtATime) {
  const int64_t kCount = 13;
  for (int channels : {1, 2, 3, 6}) {
    std::vector<std::vector<float>> planes(channels);
    std::vector<const float*> sources;
    for (int c = 0; c < channels; ++c) {
      // The table has 13 rows and 5 shares no factor with 13, so 13 frames put every row into each
      // plane once. The c * 3 shift gives the channels different rows in the same frame, so
      // swapped channels show up: frame 0 takes row 0 for channel 0 and row 3 for channel 1.
      for (int64_t f = 0; f < kCount; ++f)
        planes[c].push_back(kRoundCases[(f * 5 + c * 3) % std::size(kRoundCases)].sample);
      sources.push_back(planes[c].data());
    }
    // 0 must write nothing, 3 stays below a run of four, 4 and 8 are whole runs, and 13 leaves one
    // frame over.
    for (int64_t count : {int64_t{0}, int64_t{3}, int64_t{4}, int64_t{8}, kCount}) {
      // The extra last element is a guard against writing too far. No row converts to 0x5A5A, so a
      // sample left unwritten fails the comparison as well.
      std::vector<int16_t> out(count * channels + 1, 0x5A5A);
      CVorbisDecodeFilter::interleavePcm16(sources.data(), channels, count, out.data());
      for (int64_t f = 0; f < count; ++f)
        for (int c = 0; c < channels; ++c)
          EXPECT_EQ(out[f * channels + c], CVorbisDecodeFilter::toPcm16(planes[c][f]))
              << channels << " channels, " << count << " frames, frame " << f << " channel " << c;
      EXPECT_EQ(out.back(), 0x5A5A) << "wrote past " << count << " frames of " << channels;
    }
  }
}

TEST(VorbisDecoderTest, ChannelOrdersFollowTheVorbisLayouts) {
  int map[8];
  DWORD mask = 0;
  ASSERT_TRUE(CVorbisDecodeFilter::waveOrder(6, map, &mask));
  // The index is the WAVE position and the value the Vorbis channel to take: entry 3, the WAVE
  // low-frequency channel, comes from Vorbis channel 5, the last of six.
  EXPECT_EQ(std::vector<int>(map, map + 6), (std::vector<int>{0, 2, 1, 5, 3, 4}));
  EXPECT_EQ(mask, channelMaskForCount(6));
  ASSERT_TRUE(CVorbisDecodeFilter::waveOrder(8, map, &mask));
  EXPECT_EQ(std::vector<int>(map, map + 8), (std::vector<int>{0, 2, 1, 7, 5, 6, 3, 4}));
  EXPECT_EQ(mask, channelMaskForCount(8));
  for (int n : {1, 2, 3, 4, 5}) {
    ASSERT_TRUE(CVorbisDecodeFilter::waveOrder(n, map, &mask));
    EXPECT_EQ(mask, channelMaskForCount(n)) << n;
  }
  EXPECT_FALSE(CVorbisDecodeFilter::waveOrder(9, map, &mask));
  // The mask still holds the five-channel result from the loop, so a refusal has to clear it.
  EXPECT_EQ(mask, 0u);
}

TEST(VorbisDecoderTest, TakesOnlyVorbisTypesItCanSetUp) {
  // libvorbis reads the whole setup header: a real one is needed for the
  // Vorbis2 type; the Vorbis type carries only the layout.
  AKTEST_REQUIRE_TOOLS("oggenc");
  const std::string file = oggtest::encoded(oggtest::signal(2, 44100, 1));
  ASSERT_FALSE(file.empty());
  aktest::ContainerUnderTest<COggContainer> c(file);
  ASSERT_TRUE(c->open());
  const TrackList tracks = aktest::tracksOf(*c);
  ASSERT_EQ(tracks.size(), 1u);
  const CMediaType vorbis2 = *tracks[0]->m_mediaTypes[0];
  const CMediaType vorbis = *tracks[0]->m_mediaTypes[1];

  CMediaType brokenHeaders = vorbis2;
  // The fixed part of the format is 24 bytes and the identification header 30, so the comment
  // header starts at 54. After its 7 bytes of type and "vorbis", the vendor length fills 61 to 64.
  // Byte 64 is its highest, and flipping it makes the length run far past the packet.
  brokenHeaders.Format()[24 + 40] ^= 0xFF;  // inside the comment header's vendor length
  CMediaType shortBlock = vorbis2;
  // 30 bytes hold the 24 fixed ones and only 6 of the headers, less than the header sizes stored
  // in the block claim.
  shortBlock.SetFormat(vorbis2.Format(), 30);
  CMediaType noChannels = vorbis;
  // The channel count is the 16-bit field at the start of this format, so both bytes are cleared.
  noChannels.Format()[0] = 0;
  noChannels.Format()[1] = 0;
  CMediaType pcm;
  PcmFormat format;
  format.sampleRate = 44100;
  format.channels = 2;
  buildPcmMediaType(format, false, &pcm);

  aktest::Created<CVorbisDecodeFilter> decoder;
  EXPECT_EQ(decoder->CheckInputType(&vorbis2), S_OK);
  EXPECT_EQ(decoder->CheckInputType(&vorbis), S_OK);
  EXPECT_EQ(decoder->CheckInputType(&brokenHeaders), VFW_E_TYPE_NOT_ACCEPTED);
  EXPECT_EQ(decoder->CheckInputType(&shortBlock), VFW_E_TYPE_NOT_ACCEPTED);
  EXPECT_EQ(decoder->CheckInputType(&noChannels), VFW_E_TYPE_NOT_ACCEPTED);
  EXPECT_EQ(decoder->CheckInputType(&pcm), VFW_E_TYPE_NOT_ACCEPTED);
  EXPECT_EQ(decoder->CheckInputType(nullptr), VFW_E_TYPE_NOT_ACCEPTED);
}

// Both types fed the container's packets (the header packets among them)
// decode to oggdec's PCM; the Vorbis type is set up from those packets.
TEST(VorbisDecoderTest, BothTypesDecodeTheContainersPackets) {
  AKTEST_REQUIRE_TOOLS("oggenc", "oggdec");
  const aktest::Signal s = oggtest::signal(2, 44100, 2);
  const std::string file = oggtest::encoded(s, 6);
  ASSERT_FALSE(file.empty());
  aktest::Pcm reference;
  ASSERT_TRUE(oggtest::oggdecPcm(file, s, &reference));
  aktest::ContainerUnderTest<COggContainer> c(file);
  ASSERT_TRUE(c->open());
  const TrackList tracks = aktest::tracksOf(*c);
  ASSERT_EQ(tracks.size(), 1u);
  ASSERT_TRUE(c->seek(0));
  // Both types get this one list, so a difference between their results comes from the type and
  // not from reading.
  const MediaPacketList packets = aktest::readAllPackets(*c);
  for (size_t type = 0; type < 2; ++type) {
    const aktest::PushedDecode d =
        aktest::decodeSamples(kVorbisDecoder, *tracks[0]->m_mediaTypes[type], aktest::pushSamplesOf(packets));
    ASSERT_TRUE(d.ok()) << type;
    EXPECT_TRUE(aktest::pcmMatches(d.out.pcm, reference)) << type;
  }
}

// Damaged files played through the whole graph: libvorbis behind the
// splitter's packets never crashes or hangs the playback.
TEST(VorbisDecoderTest, DamagedFilesPlayOrEndCleanly) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "libvorbis's division faults are not translated under ThreadSanitizer";
#endif
  AKTEST_REQUIRE_TOOLS("oggenc");
  const std::string file = oggtest::encoded(oggtest::signal(2, 44100, 1), 4);
  ASSERT_FALSE(file.empty());
  const aktest::Bytes base = aktest::readFile(file);
  aktest::MutationTargets targets;
  // The bound keeps the four-byte comparison inside the file. Each match becomes a record start
  // for the mutator.
  for (size_t at = 0; at + 4 <= base.size(); ++at)
    if (base[at] == 'O' && base[at + 1] == 'g' && base[at + 2] == 'g' && base[at + 3] == 'S')
      targets.recordStarts.push_back(at);
  targets.headerBytes = 27;
  // One seeded mutator serves the whole loop, so replaying a numbered mutation means running the
  // loop from 0 with the same seed.
  aktest::Mutator mutator(0xD0C0DE);
  const aktest::FilterMaker splitter{"OggSplitter", COggSplitterFilter::CreateInstance};
  for (int i = 0; i < 150; ++i) {
    const aktest::Bytes input = mutator.mutate(base, targets);
    // The limits are staggered: over 5 seconds is a test failure, 20 seconds is the playback's own
    // timeout, and the 30-second watchdog covers a playback that does not return.
    aktest::WatchdogScope watchdog(30000, "graph mutation " + std::to_string(i));
    aktest::PlayOptions options;
    options.timeoutMs = 20000;
    const auto began = std::chrono::steady_clock::now();
    const aktest::Played played = aktest::playBytes(input, splitter, {kVorbisDecoder}, options);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    EXPECT_LT(seconds, 5.0) << "mutation " << i << ": " << played.error;
    // A damaged file may fail to play; only a playback that reports success must have delivered
    // exactly one stream.
    if (played.ok) {
      ASSERT_EQ(played.streams.size(), 1u);
    }
  }
}

}  // namespace
