// The DTS/AC-3 container over hand-made streams in the host's source: the
// bit-rate estimate and the times and seek positions it gives, the track
// each format makes, the sync limit at open, and refusals and read faults.
#include "splitters/dts/dts_container.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

#include "framework/media_types.h"
#include "platform/crt_rand.h"
#include "platform/valib/speakers.h"
#include "tests/support/container_harness.h"
#include "tests/support/named_cases.h"
#include "tests/valib/valib_frames.h"

using valibtest::append;
using valibtest::numbered;

namespace {

typedef aktest::ContainerUnderTest<CDtsContainer> Container;

// `count` numbered copies of `frame`.
aktest::Bytes stream(const aktest::Bytes& frame, unsigned count) {
  aktest::Bytes out;
  out.reserve(frame.size() * count);
  for (unsigned i = 0; i < count; ++i) append(out, numbered(frame, i));
  return out;
}

// 1536 kbit/s DTS 5.1: 2,048-byte frames of 512 samples at 48 kHz.
const aktest::Bytes kDts1536 = valibtest::dtsFrame(2048, 16, 9, 13, 2);

std::vector<unsigned> indexesOf(const MediaPacketList& packets) {
  std::vector<unsigned> indexes;
  for (const MediaPacketPtr& packet : packets)
    indexes.push_back(valibtest::frameIndex(aktest::packetBytes(*packet)));
  return indexes;
}

TEST(DtsContainerTest, EstimatesA1536kStreamFromElevenProbes) {
  platform::CrtSrand(1);
  Container c(stream(kDts1536, 10000));
  ASSERT_TRUE(c->open());
  EXPECT_EQ(c->probeCount(), 11);
  EXPECT_EQ(c->averageBitrate(), 1536000.0f);
  EXPECT_EQ(c->getAverageBitrate(), 1536000);
  EXPECT_EQ(c->m_duration, 1066666666);
  EXPECT_EQ(c->frameSize(), 2048u);

  ASSERT_TRUE(c->seek(0));
  const MediaPacketList first = aktest::readAllPackets(*c, 3);
  ASSERT_GE(first.size(), 3u);
  auto third = std::next(first.begin(), 2);
  EXPECT_EQ((*third)->m_start, 213333);
  EXPECT_EQ((*third)->m_stop, 320000);
  EXPECT_TRUE((*third)->m_syncPoint);
  EXPECT_FALSE((*third)->m_discontinuity);
  EXPECT_EQ((*third)->m_streamId, 1);
  EXPECT_EQ(indexesOf(first)[2], 2u);

  // 50 s is 4,687.5 frames: the seek lands on frame 4,687 (byte 9,598,976),
  // stamped 50 s.
  c->m_prereadTarget = -1;
  ASSERT_TRUE(c->seek(500000000));
  MediaPacketList after;
  ASSERT_TRUE(c->readPackets(after));
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.front()->m_start, 500000000);
  EXPECT_EQ(valibtest::frameIndex(aktest::packetBytes(*after.front())), 4687u);
}

TEST(DtsContainerTest, PlaysEveryFrameOnceFromTheStart) {
  platform::CrtSrand(1);
  const aktest::Bytes bytes = stream(kDts1536, 300);
  Container c(bytes);
  ASSERT_TRUE(c->open());
  ASSERT_TRUE(c->seek(0));
  const MediaPacketList packets = aktest::readAllPackets(*c);
  ASSERT_EQ(packets.size(), 300u);
  unsigned i = 0;
  REFERENCE_TIME previousStop = 0;
  for (const MediaPacketPtr& packet : packets) {
    EXPECT_EQ(aktest::packetBytes(*packet), numbered(kDts1536, i)) << i;
    EXPECT_EQ(packet->m_start, previousStop) << i;
    previousStop = packet->m_stop;
    ++i;
  }
  // The end stays the end.
  MediaPacketList more;
  EXPECT_TRUE(c->readPackets(more));
  EXPECT_TRUE(more.empty());
}

struct TrackCase {
  const char* name;
  aktest::Bytes frame;
  int tag;
  GUID subtype;
  int channels;
  int rate;
  int blockAlign;
};

const TrackCase kTrackCases[] = {
    {"ac3_stereo", valibtest::ac3Frame(0, 20, 2, false), 13, FORMAT_DolbyAC3, 2, 48000, 768},
    {"ac3_5_1", valibtest::ac3Frame(0, 30, 7, true), 13, FORMAT_DolbyAC3, 6, 48000, 1792},
    {"ac3_mono_32k", valibtest::ac3Frame(2, 10, 1, false), 13, FORMAT_DolbyAC3, 1, 32000, 480},
    {"dts_5_1", kDts1536, 14, MEDIASUBTYPE_DTS, 6, 48000, 2048},
    {"dts_14_bit", valibtest::toForm(kDts1536, valibtest::Form::kLe14), 14, MEDIASUBTYPE_DTS, 6,
     48000, 2342},
    {"spdif_ac3", valibtest::spdifBurst(1, valibtest::ac3Frame(0, 20, 7, true), 6144, true), 11,
     MEDIASUBTYPE_DTS, 6, 48000, 6144},
    {"spdif_dts", valibtest::spdifBurst(11, valibtest::dtsFrame(1024, 16, 2, 8, 0), 2048, true), 11,
     MEDIASUBTYPE_DTS, 2, 44100, 2048},
};

class DtsTrackTest : public ::testing::TestWithParam<TrackCase> {};

TEST_P(DtsTrackTest, AnnouncesTheFirstFrame) {
  const TrackCase& t = GetParam();
  Container c(stream(t.frame, 40));
  ASSERT_TRUE(c->open());
  const TrackList tracks = aktest::tracksOf(*c);
  ASSERT_EQ(tracks.size(), 1u);
  const CAudioTrack* track = static_cast<const CAudioTrack*>(tracks[0].get());
  EXPECT_EQ(track->m_id, 1);
  ASSERT_EQ(track->m_mediaTypes.size(), 1u);
  const CMediaType& type = *track->m_mediaTypes[0];
  EXPECT_TRUE(IsEqualGUID(*type.Type(), MEDIATYPE_Audio));
  EXPECT_TRUE(IsEqualGUID(*type.Subtype(), t.subtype));
  EXPECT_TRUE(IsEqualGUID(*type.FormatType(), FORMAT_WaveFormatEx));
  EXPECT_TRUE(type.bTemporalCompression);
  EXPECT_EQ(type.lSampleSize, 256000u);
  ASSERT_EQ(type.FormatLength(), 18u);
  WAVEFORMATEX format;
  std::memcpy(&format, type.Format(), sizeof(format));
  EXPECT_EQ(format.wFormatTag, t.tag);
  EXPECT_EQ(format.nChannels, t.channels);
  EXPECT_EQ(static_cast<int>(format.nSamplesPerSec), t.rate);
  EXPECT_EQ(format.nBlockAlign, t.blockAlign);
  EXPECT_EQ(format.nAvgBytesPerSec, 0u);
  EXPECT_EQ(format.wBitsPerSample, 0);
  EXPECT_EQ(format.cbSize, 0);
  // Constant frames: the mean is the frames' own rate, and the estimated
  // duration the stream's.
  EXPECT_EQ(c->m_duration,
            static_cast<REFERENCE_TIME>(40.0 * t.blockAlign * 80000000.0 / c->averageBitrate()));
}

AKTEST_NAMED_CASES(Formats, DtsTrackTest, kTrackCases);

TEST(DtsContainerTest, RefusesADownloadingSource) {
  const aktest::Bytes bytes = stream(kDts1536, 50);
  Container c(bytes, aktest::akdecodeDownload(static_cast<LONGLONG>(bytes.size())));
  ASSERT_TRUE(c.source().input().downloading());
  EXPECT_FALSE(c->open());
}

TEST(DtsContainerTest, RefusesWhatHoldsNoFrame) {
  EXPECT_FALSE(Container(aktest::Bytes()).container().open());
  EXPECT_FALSE(Container(valibtest::pattern(200000)).container().open());
  // One frame alone: no header follows to confirm it.
  EXPECT_FALSE(Container(kDts1536).container().open());
  // A frame cut short.
  EXPECT_FALSE(Container(aktest::Bytes(kDts1536.begin(), kDts1536.end() - 1)).container().open());
}

// The first frame must be whole, with the header that confirms it, within
// the first sixteen 64 KiB blocks (over 1,000,000 bytes searched).
TEST(DtsContainerTest, FindsTheFirstFrameWithinSixteenBlocks) {
  const size_t sixteenBlocks = 16 * 65536;
  for (size_t garbage : {sixteenBlocks - 2048 - 24 - 100, sixteenBlocks - 1000}) {
    platform::CrtSrand(1);
    aktest::Bytes bytes = valibtest::pattern(garbage);
    append(bytes, stream(kDts1536, 100));
    Container c(bytes);
    EXPECT_EQ(c->open(), garbage < sixteenBlocks - 2048) << garbage;
  }
}

// A seed whose first draw is the largest value, 32,767.
unsigned seedDrawingTheLargestValue() {
  for (unsigned seed = 0;; ++seed) {
    platform::CrtSrand(seed);
    if (platform::CrtRand() == platform::kCrtRandMax) return seed;
  }
}

TEST(DtsContainerTest, AProbeAtTheVeryEndEnds) {
  // The largest draw positions at the end of the stream, where the source
  // answers reads with no bytes: the probe must end rather than read again.
  platform::CrtSrand(seedDrawingTheLargestValue());
  aktest::WatchdogScope watchdog(20000, "probe at the end");
  Container c(stream(kDts1536, 30));
  ASSERT_TRUE(c->open());
  EXPECT_GT(c->probeCount(), 0);
}

TEST(DtsContainerTest, ReadFaults) {
  const aktest::Bytes bytes = stream(kDts1536, 200);
  {
    // Short reads change nothing.
    aktest::SourceSetup setup;
    setup.faults.maxReadBytes = 1000;
    platform::CrtSrand(1);
    Container c(bytes, setup);
    ASSERT_TRUE(c->open());
    ASSERT_TRUE(c->seek(0));
    EXPECT_EQ(aktest::readAllPackets(*c).size(), 200u);
  }
  {
    // A failing read ends the stream where its block starts.
    aktest::SourceSetup setup;
    setup.faults.failAtByte = 5 * 65536 + 10;
    platform::CrtSrand(1);
    Container c(bytes, setup);
    ASSERT_TRUE(c->open());
    ASSERT_TRUE(c->seek(0));
    const MediaPacketList packets = aktest::readAllPackets(*c);
    EXPECT_EQ(packets.size(), 5u * 65536 / 2048);
  }
  {
    // Before the first frame: no open.
    aktest::SourceSetup setup;
    setup.faults.failAtByte = 100;
    Container c(bytes, setup);
    EXPECT_FALSE(c->open());
  }
}

TEST(DtsContainerTest, SeeksOnlyWithABitRate) {
  Container unopened(stream(kDts1536, 20));
  EXPECT_FALSE(unopened->seek(0));

  platform::CrtSrand(1);
  Container c(stream(kDts1536, 200));
  ASSERT_TRUE(c->open());
  c->m_prereadTarget = -1;
  const REFERENCE_TIME kMax = std::numeric_limits<REFERENCE_TIME>::max();
  for (REFERENCE_TIME t : {REFERENCE_TIME(-1), std::numeric_limits<REFERENCE_TIME>::min(), kMax,
                           c->m_duration, c->m_duration * 2}) {
    ASSERT_TRUE(c->seek(t)) << t;
    const MediaPacketList packets = aktest::readAllPackets(*c);
    // Before the start: from the first frame; past the end: nothing.
    if (t < 0)
      EXPECT_EQ(packets.size(), 200u) << t;
    else
      EXPECT_TRUE(packets.empty()) << t;
  }
}

TEST(DtsContainerTest, PrereadsBehindASeek) {
  platform::CrtSrand(1);
  Container c(stream(kDts1536, 500));
  ASSERT_TRUE(c->open());
  c->m_prereadTarget = 10000000;
  ASSERT_TRUE(c->seek(20000000));
  EXPECT_GT(c->m_prereadQueue.size(), 90u);
  EXPECT_EQ(c->m_prereadQueue.front()->m_start, 20000000);
  // A second seek drops what the first read ahead.
  ASSERT_TRUE(c->seek(0));
  EXPECT_EQ(valibtest::frameIndex(aktest::packetBytes(*c->m_prereadQueue.front())), 0u);
}

}  // namespace
