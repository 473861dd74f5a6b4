// ASF files made by ffmpeg: the container's payloads, joined into media
// objects, equal ffprobe's packets byte for byte with their times; the
// track equals ffprobe's stream; seeks through the index of a complete
// file and through a download's partial index and extrapolation land on
// the data packet that holds the time and start at a media object.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "framework/media_types.h"
#include "splitters/asf/asf_container.h"
#include "tests/asf/asf_test_support.h"
#include "tests/support/container_harness.h"
#include "tests/support/fixtures.h"
#include "tests/support/named_cases.h"

namespace {

using asftest::JoinedObject;
using asftest::WmaSpec;

REFERENCE_TIME ptsOf(const aktest::ProbedPacket& p) {
  return aktest::toReferenceTime(p.pts, p.timeBase);
}

// Every object's first payload comes from the data packet ffprobe gives as
// its position: objects of one position share their start, which lies at
// or before each one's presentation time; starts never go back. Where no
// two objects begin in one data packet, the start is the time itself
// (ffmpeg sends each packet at its first payload's time).
void expectTimes(const std::vector<JoinedObject>& joined,
                 const std::vector<aktest::ProbedPacket>& objects, size_t first) {
  bool onePerPacket = true;
  for (size_t i = 1; i < objects.size(); ++i) onePerPacket &= objects[i].pos != objects[i - 1].pos;
  for (size_t i = 0; i < joined.size(); ++i) {
    const aktest::ProbedPacket& object = objects[first + i];
    EXPECT_LE(joined[i].start, ptsOf(object)) << "object " << first + i;
    if (onePerPacket) {
      EXPECT_EQ(joined[i].start, ptsOf(object)) << "object " << first + i;
    }
    if (i == 0) continue;
    EXPECT_GE(joined[i].start, joined[i - 1].start) << "object " << first + i;
    if (object.pos == objects[first + i - 1].pos) {
      EXPECT_EQ(joined[i].start, joined[i - 1].start) << "object " << first + i;
    }
  }
}

// A fixture with its objects, made once per case.
struct Probed {
  std::string path;
  std::vector<aktest::ProbedPacket> objects;
  std::vector<aktest::ProbedStream> streams;
};

::testing::AssertionResult prepare(const WmaSpec& spec, Probed* probed) {
  if (!aktest::haveTools({"ffmpeg", "ffprobe"})) return ::testing::AssertionFailure() << "skip";
  probed->path = asftest::makeWmaFile(spec);
  if (probed->path.empty()) return ::testing::AssertionFailure() << aktest::lastToolOutput();
  if (!asftest::probeAudioObjects(probed->path, &probed->objects) ||
      !aktest::probeStreams(probed->path, &probed->streams))
    return ::testing::AssertionFailure() << aktest::lastToolOutput();
  if (probed->objects.empty()) return ::testing::AssertionFailure() << "ffprobe lists no audio";
  return ::testing::AssertionSuccess();
}

const aktest::ProbedStream* audioStream(const Probed& probed) {
  for (const aktest::ProbedStream& s : probed.streams)
    if (s.codecType == "audio") return &s;
  return nullptr;
}

class AsfFileTest : public ::testing::TestWithParam<WmaSpec> {
 protected:
  void SetUp() override {
    AKTEST_REQUIRE_TOOLS("ffmpeg", "ffprobe");
    ASSERT_TRUE(prepare(GetParam(), &m_probed));
  }
  Probed m_probed;
};

TEST_P(AsfFileTest, PayloadsJoinIntoFfprobesObjects) {
  const WmaSpec& spec = GetParam();
  aktest::ContainerUnderTest<CAsfContainer> c(m_probed.path);
  ASSERT_TRUE(c->open());
  const TrackList tracks = aktest::tracksOf(*c);
  ASSERT_EQ(tracks.size(), 1u);
  const CAudioTrack& track = static_cast<const CAudioTrack&>(*tracks[0]);
  const aktest::ProbedStream* stream = audioStream(m_probed);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(track.m_sampleRate, stream->sampleRate);
  EXPECT_EQ(track.m_channels, stream->channels);
  EXPECT_EQ(c->streamNumber(), spec.videoFirst ? 2 : 1);
  const signed char* codecPrivate = track.m_codecPrivate.m_data;
  EXPECT_EQ(std::vector<BYTE>(codecPrivate, codecPrivate + track.m_codecPrivate.m_size),
            stream->extradata);
  ASSERT_FALSE(track.m_mediaTypes.empty());
  EXPECT_EQ(*track.m_mediaTypes[0]->Subtype(), FOURCCMap(static_cast<DWORD>(track.m_formatTag)));

  ASSERT_TRUE(c->seek(0));
  const MediaPacketList packets = aktest::readAllPackets(*c);
  std::vector<JoinedObject> joined;
  if (spec.cutTo == 0) {
    ASSERT_TRUE(asftest::joinsInto(packets, m_probed.objects, 0, &joined));
  } else {
    // Cut short: the data packet the cut falls in is not delivered; ffprobe
    // may still list what it holds.
    std::vector<aktest::ProbedPacket> whole = m_probed.objects;
    size_t delivered = 0;
    for (const MediaPacketPtr& p : packets) delivered += p->m_data.m_size;
    size_t sum = 0, n = 0;
    while (n < whole.size() && sum + whole[n].data.size() <= delivered) sum += whole[n++].data.size();
    const LONGLONG length = static_cast<LONGLONG>(aktest::readFile(m_probed.path).size());
    for (size_t i = n; i < whole.size(); ++i)
      EXPECT_GT(whole[i].pos + static_cast<int64_t>(c->packetSize()), length)
          << "object " << i << " lost before the data packet the cut falls in";
    whole.resize(n);
    ASSERT_TRUE(asftest::joinsInto(packets, whole, 0, &joined));
  }
  expectTimes(joined, m_probed.objects, 0);
  // The duration is the start of the last data packet where an object
  // begins.
  EXPECT_EQ(c->m_duration, joined.back().start);
}

// What reading from the container's position delivers: the objects from
// the first one to begin in some data packet to the end, none lost or
// repeated. The first of them in *first, its packet's start in *start.
void expectDeliveryFromAPacketsFirstObject(CAsfContainer& c, const Probed& probed, size_t* first,
                                           REFERENCE_TIME* start) {
  const MediaPacketList packets = aktest::readAllPackets(c);
  ASSERT_FALSE(packets.empty());
  size_t delivered = 0;
  for (const MediaPacketPtr& p : packets) delivered += p->m_data.m_size;
  const std::vector<aktest::ProbedPacket>& objects = probed.objects;
  size_t k = objects.size(), suffix = 0;
  while (k > 0 && suffix < delivered) suffix += objects[--k].data.size();
  ASSERT_EQ(suffix, delivered) << "the delivery does not start at an object";
  std::vector<JoinedObject> joined;
  ASSERT_TRUE(asftest::joinsInto(packets, objects, k, &joined));
  EXPECT_TRUE(k == 0 || objects[k - 1].pos != objects[k].pos)
      << "object " << k << " is not the first to begin in its data packet";
  *first = k;
  *start = packets.front()->m_start;
}

// After seek(t): the data packet is sent at or before t and the next packet
// where an object begins holds only later objects. With `exactTimes` (one
// object begins per packet, sent at its time) the first object is the one
// that holds t.
void expectSeekLandsAt(CAsfContainer& c, REFERENCE_TIME t, const Probed& probed,
                       bool exactTimes) {
  SCOPED_TRACE("seek to " + std::to_string(t));
  ASSERT_TRUE(c.seek(t));
  size_t k = 0;
  REFERENCE_TIME start = 0;
  ASSERT_NO_FATAL_FAILURE(expectDeliveryFromAPacketsFirstObject(c, probed, &k, &start));
  const std::vector<aktest::ProbedPacket>& objects = probed.objects;
  EXPECT_LE(start, std::max<REFERENCE_TIME>(t, 0));
  if (t < ptsOf(objects[0])) return;
  size_t next = k + 1;
  while (next < objects.size() && objects[next].pos == objects[k].pos) ++next;
  if (next < objects.size()) {
    EXPECT_GT(ptsOf(objects[next]), t);
  }
  if (exactTimes) {
    EXPECT_LE(ptsOf(objects[k]), t);
    EXPECT_EQ(start, ptsOf(objects[k]));
  }
}

TEST_P(AsfFileTest, SeeksThroughTheIndexLandOnThePacketThatHoldsTheTime) {
  const WmaSpec& spec = GetParam();
  if (spec.cutTo != 0) GTEST_SKIP() << "seeking is shown on whole files";
  aktest::ContainerUnderTest<CAsfContainer> c(m_probed.path);
  ASSERT_TRUE(c->open());
  ASSERT_FALSE(c->index().empty());
  const REFERENCE_TIME duration = c->m_duration;
  bool onePerPacket = true;
  for (size_t i = 1; i < m_probed.objects.size(); ++i)
    onePerPacket &= m_probed.objects[i].pos != m_probed.objects[i - 1].pos;
  for (const REFERENCE_TIME t : {REFERENCE_TIME(0), REFERENCE_TIME(1), duration / 3,
                                 duration / 2 + 123457, duration - 1, duration, duration + 1})
    expectSeekLandsAt(*c, t, m_probed, onePerPacket && !spec.videoFirst);
}

TEST_P(AsfFileTest, ADownloadIndexesAtItsSeeksAndExtrapolatesPastIt) {
  const WmaSpec& spec = GetParam();
  if (spec.cutTo != 0) GTEST_SKIP() << "seeking is shown on whole files";
  const LONGLONG length = static_cast<LONGLONG>(aktest::readFile(m_probed.path).size());
  aktest::ContainerUnderTest<CAsfContainer> complete(m_probed.path);
  ASSERT_TRUE(complete->open());
  const std::vector<CAsfIndexEntry>& entries = complete->index();
  const bool extrapolates = entries.size() >= CAsfContainer::kMinEntriesToExtrapolate;

  // Downloaded whole after open: the first seek indexes every packet.
  {
    aktest::SourceSetup setup;
    setup.downloadInitial = length - 1;
    aktest::ContainerUnderTest<CAsfContainer> c(m_probed.path, setup);
    ASSERT_TRUE(c->open());
    EXPECT_TRUE(c->index().empty());
    c.filter()->advanceDownload(1);
    const REFERENCE_TIME t = complete->m_duration / 2;
    if (!extrapolates) {
      EXPECT_FALSE(c->seek(t));
    } else {
      expectSeekLandsAt(*c, t, m_probed, false);
      // The same entries as the complete file's, the last one not twice.
      EXPECT_TRUE(c->seek(complete->m_duration));
      ASSERT_EQ(c->index().size(), entries.size());
      for (size_t i = 0; i < entries.size(); ++i)
        EXPECT_EQ(c->index()[i].m_offset, entries[i].m_offset) << "entry " << i;
    }
  }

  // Two fifths downloaded: a seek past them lands on a data packet
  // extrapolated from the first two entries and starts at an object. (With
  // a video stream the first entries' rate is the key frame's, and the
  // extrapolation overshoots.)
  if (!extrapolates || spec.videoFirst) return;
  aktest::SourceSetup setup;
  setup.downloadInitial = length * 2 / 5;
  aktest::ContainerUnderTest<CAsfContainer> c(m_probed.path, setup);
  ASSERT_TRUE(c->open());
  const REFERENCE_TIME t = complete->m_duration * 9 / 10;
  const bool enough = c->seek(t);
  EXPECT_LT(c->index().size(), entries.size());
  if (c->index().size() < CAsfContainer::kMinEntriesToExtrapolate) {
    EXPECT_FALSE(enough);
    return;
  }
  ASSERT_TRUE(enough);
  c.filter()->advanceDownload(length);
  size_t k = 0;
  REFERENCE_TIME start = 0;
  ASSERT_NO_FATAL_FAILURE(expectDeliveryFromAPacketsFirstObject(*c, m_probed, &k, &start));
  // Whole steps of the first two entries' rate: near the target, never past
  // it by more than a step.
  const REFERENCE_TIME step = (entries[1].m_timeMs - entries[0].m_timeMs) * 10000;
  EXPECT_NEAR(static_cast<double>(start), static_cast<double>(t), 0.1 * t + step);
}

const WmaSpec kFiles[] = {
    {"wmav2_stereo_44k", "wmav2", 44100, 2, 64, 0, false, 1.5, "wma", 0},
    {"wmav2_mono_8k", "wmav2", 8000, 1, 24, 0, false, 1.5, "wma", 0},
    {"wmav2_mono_48k_96k", "wmav2", 48000, 1, 96, 0, false, 1, "wma", 0},
    {"wmav1_stereo_22k", "wmav1", 22050, 2, 32, 0, false, 1.5, "asf", 0},
    {"wmav1_mono_11k", "wmav1", 11025, 1, 24, 0, false, 1.5, "asf", 0},
    {"wmav2_stereo_48k_packet_100", "wmav2", 48000, 2, 128, 100, false, 1, "wma", 0},
    {"wmav2_mono_16k_packet_256", "wmav2", 16000, 1, 32, 256, false, 2, "wma", 0},
    {"wmav2_stereo_32k_packet_500", "wmav2", 32000, 2, 64, 500, false, 2, "wma", 0},
    {"wmav1_stereo_44k_packet_1000_192k", "wmav1", 44100, 2, 192, 1000, false, 1, "asf", 0},
    {"video_first_with_index", "wmav2", 44100, 2, 64, 0, true, 2, "asf", 0},
    // The simple index after the data is longer than a data packet.
    {"video_first_index_longer_than_a_packet", "wmav2", 22050, 1, 32, 100, true, 12, "asf", 0},
    {"cut_short", "wmav2", 44100, 2, 64, 0, false, 1.5, "wma", 0.6},
    {"video_first_cut_short", "wmav2", 22050, 2, 32, 256, true, 2, "asf", 0.7},
};
AKTEST_NAMED_CASES(Files, AsfFileTest, kFiles);

}  // namespace
