// The DTS/AC-3 container over files that ffmpeg makes: its packets against
// ffprobe's (one frame each; an IEC 61937 burst's frame taken out of it),
// its tracks against ffprobe's streams, and the error of the duration
// estimate, of the packet times and of where seeks land.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "platform/crt_rand.h"
#include "splitters/dts/dts_container.h"
#include "tests/dts/dts_test_support.h"
#include "tests/support/container_harness.h"
#include "tests/support/ffprobe.h"
#include "tests/support/fixtures.h"
#include "tests/support/named_cases.h"
#include "tests/support/test_support.h"

namespace {

using dtstest::burstFrame;
using dtstest::Change;

struct FileCase {
  const char* name;
  int channels;
  int rate;
  // ffmpeg's codec options and muxer.
  const char* encode;
  const char* extension;
  Change change;
  int tag;
  bool spdif;
  // The largest errors allowed: of the duration estimate in percent, and
  // of a packet's start against ffprobe's time beyond one tick of its time
  // base (-1: not checked).
  double durationErrorPercent;
  int64_t timeError;
};

const char* const kDts1536 = "-c:a dca -strict -2 -b:a 1536k -f dts";

const FileCase kFileCases[] = {
    {"ac3_mono_32k_96k", 1, 32000, "-c:a ac3 -b:a 96k -f ac3", "ac3", Change::kNone, 13, false,
     0.01, 1},
    {"ac3_stereo_44k_96k_alternating_sizes", 2, 44100, "-c:a ac3 -b:a 96k -f ac3", "ac3",
     Change::kNone, 13, false, 0.5, -1},
    {"ac3_stereo_48k_384k", 2, 48000, "-c:a ac3 -b:a 384k -f ac3", "ac3", Change::kNone, 13, false,
     0.01, 1},
    {"ac3_5_1_48k_448k", 6, 48000, "-c:a ac3 -b:a 448k -f ac3", "ac3", Change::kNone, 13, false,
     0.01, 1},
    {"ac3_5_1_44k_640k", 6, 44100, "-c:a ac3 -b:a 640k -f ac3", "ac3", Change::kNone, 13, false,
     0.5, -1},
    {"dts_5_1_48k_1536k", 6, 48000, kDts1536, "dts", Change::kNone, 14, false, 0.01, 1},
    {"dts_5_1_48k_768k", 6, 48000, "-c:a dca -strict -2 -b:a 768k -f dts", "dts", Change::kNone, 14,
     false, 0.01, 1},
    {"dts_stereo_44k_alternating_sizes", 2, 44100, "-c:a dca -strict -2 -f dts", "dts",
     Change::kNone, 14, false, 0.5, -1},
    {"dts_16_bit_little_endian", 6, 48000, "-c:a dca -strict -2 -b:a 1536k -f spdif", "dts",
     Change::kNone, 14, false, 0.01, 1},
    {"dts_14_bit_big_endian", 6, 48000, kDts1536, "dts", Change::kBe14, 14, false, 0.01, 1},
    {"dts_14_bit_little_endian", 6, 48000, kDts1536, "dts", Change::kLe14, 14, false, 0.01, 1},
    {"spdif_ac3_5_1", 6, 48000, "-c:a ac3 -b:a 448k -f spdif", "spdif", Change::kNone, 11, true,
     0.01, 1},
    // ffprobe's times of these bursts add up durations rounded to 90 kHz.
    {"spdif_ac3_stereo_44k", 2, 44100, "-c:a ac3 -b:a 192k -f spdif", "spdif", Change::kNone, 11,
     true, 0.01, -1},
    {"spdif_dts_768k", 6, 48000, "-c:a dca -strict -2 -b:a 768k -f spdif", "spdif", Change::kNone,
     11, true, 0.01, 1},
    {"ac3_cut_inside_a_frame", 2, 48000, "-c:a ac3 -b:a 192k -f ac3", "ac3", Change::kCut, 13,
     false, 2.5, 1},
    {"dts_cut_inside_a_frame", 6, 48000, kDts1536, "dts", Change::kCut, 14, false, 2.5, 1},
    {"spdif_cut_inside_a_burst", 2, 48000, "-c:a ac3 -f spdif", "spdif", Change::kCut, 11, true,
     2.5, 1},
    {"ac3_garbage_in_front", 2, 48000, "-c:a ac3 -b:a 192k -f ac3", "ac3", Change::kGarbage, 13,
     false, 5.0, -1},
    {"dts_garbage_in_front", 6, 48000, kDts1536, "dts", Change::kGarbage, 14, false, 5.0, -1},
};

std::string makeCaseFile(const FileCase& c) {
  return dtstest::fixtureFile({c.channels, c.rate, c.encode, c.extension, c.change, 3});
}

// Whether a probed packet is one whole frame: ffprobe hands out leading
// garbage as a packet of its own, and the cut end as a short one.
bool isWholeFrame(const aktest::ProbedPacket& packet, const aktest::ProbedPacket& typical) {
  const std::vector<BYTE>& d = packet.data;
  const bool sync =
      d.size() >= 4 && ((d[0] == 0x0B && d[1] == 0x77) || (d[0] == 0x7F && d[1] == 0xFE) ||
                        (d[0] == 0xFE && d[1] == 0x7F) || (d[0] == 0x1F && d[1] == 0xFF) ||
                        (d[0] == 0xFF && d[1] == 0x1F));
  return sync && packet.size + 4 >= typical.size;
}

class DtsFileTest : public ::testing::TestWithParam<FileCase> {};

TEST_P(DtsFileTest, PacketsAreFfprobesFrames) {
  AKTEST_REQUIRE_TOOLS("ffmpeg", "ffprobe");
  const FileCase& c = GetParam();
  const std::string path = makeCaseFile(c);
  ASSERT_FALSE(path.empty()) << aktest::lastToolOutput();
  std::vector<aktest::ProbedPacket> probed;
  ASSERT_TRUE(aktest::probePackets(path, &probed)) << aktest::lastToolOutput();
  ASSERT_GT(probed.size(), 10u);
  std::vector<aktest::ProbedStream> streams;
  ASSERT_TRUE(aktest::probeStreams(path, &streams));
  ASSERT_FALSE(streams.empty());

  std::vector<aktest::ProbedPacket> expected;
  for (const aktest::ProbedPacket& packet : probed)
    if (c.spdif || isWholeFrame(packet, probed[probed.size() / 2])) expected.push_back(packet);
  // A burst cut short still holds its whole frame for ffprobe.
  if (c.spdif && c.change == Change::kCut) expected.pop_back();

  platform::CrtSrand(1);
  aktest::ContainerUnderTest<CDtsContainer> container(path);
  ASSERT_TRUE(container->open());
  const TrackList tracks = aktest::tracksOf(*container);
  ASSERT_EQ(tracks.size(), 1u);
  const CAudioTrack* track = static_cast<const CAudioTrack*>(tracks[0].get());
  EXPECT_EQ(track->m_formatTag, c.tag);
  EXPECT_EQ(track->m_channels, streams[0].channels);
  EXPECT_EQ(track->m_sampleRate, streams[0].sampleRate);

  ASSERT_TRUE(container->seek(0));
  const MediaPacketList packets = aktest::readAllPackets(*container);
  ASSERT_EQ(packets.size(), expected.size());
  size_t i = 0;
  int64_t worstTime = 0;
  for (const MediaPacketPtr& packet : packets) {
    aktest::Bytes bytes = aktest::packetBytes(*packet);
    if (c.spdif) bytes = burstFrame(bytes);
    aktest::Bytes theirs = expected[i].data;
    // ffprobe gives the last frame of a cut stream the cut bytes behind it.
    if (c.change == Change::kCut && i + 1 == packets.size() && theirs.size() > bytes.size())
      theirs.resize(bytes.size());
    ASSERT_TRUE(bytes == theirs) << "packet " << i;
    const int64_t pts = aktest::toReferenceTime(expected[i].pts, expected[i].timeBase);
    if (pts != aktest::kNoValue)
      worstTime = std::max<int64_t>(worstTime, std::llabs(packet->m_start - pts));
    ++i;
  }

  // The true duration: from the first frame's time to the last one's end;
  // for IEC 61937 streams whose packets ffprobe gives no times, the bursts'
  // stereo frames.
  const aktest::ProbedPacket& head = expected.front();
  const aktest::ProbedPacket& last = expected.back();
  double trueDuration =
      static_cast<double>(expected.size()) * (track->m_blockAlign / 4) * 1e7 / c.rate;
  if (head.pts != aktest::kNoValue && last.pts != aktest::kNoValue &&
      last.duration != aktest::kNoValue)
    trueDuration =
        static_cast<double>(aktest::toReferenceTime(last.pts + last.duration, last.timeBase) -
                            aktest::toReferenceTime(head.pts, head.timeBase));
  const double durationError = (container->m_duration - trueDuration) / trueDuration * 100;
  // Garbage in front shifts every time by its bytes.
  if (c.change == Change::kGarbage) worstTime = 0;
  std::printf("measured %s: duration error %.4f %%, packet time error up to %lld (100 ns)\n",
              c.name, durationError, static_cast<long long>(worstTime));
  RecordProperty("duration_error_percent", std::to_string(durationError));
  RecordProperty("worst_packet_time_error", std::to_string(worstTime));
  EXPECT_LE(std::fabs(durationError), c.durationErrorPercent);
  if (c.timeError >= 0) {
    const int64_t tick = 10000000 * head.timeBase.num / std::max<int64_t>(head.timeBase.den, 1);
    EXPECT_LE(worstTime, c.timeError + tick);
  }
}

TEST_P(DtsFileTest, SeeksLandOnAFrameAndPlayOnFromThere) {
  AKTEST_REQUIRE_TOOLS("ffmpeg", "ffprobe");
  const FileCase& c = GetParam();
  if (c.change == Change::kCut || c.change == Change::kGarbage) return;
  const std::string path = makeCaseFile(c);
  ASSERT_FALSE(path.empty()) << aktest::lastToolOutput();
  std::vector<aktest::ProbedPacket> probed;
  ASSERT_TRUE(aktest::probePackets(path, &probed));

  platform::CrtSrand(1);
  aktest::ContainerUnderTest<CDtsContainer> container(path);
  ASSERT_TRUE(container->open());
  container->m_prereadTarget = 5000000;
  int64_t worstLanding = 0;
  for (int third = 1; third <= 2; ++third) {
    const REFERENCE_TIME t = container->m_duration * third / 3;
    ASSERT_TRUE(container->seek(t));
    const MediaPacketList packets = aktest::readAllPackets(*container);
    ASSERT_FALSE(packets.empty());
    EXPECT_EQ(packets.front()->m_start, t);
    // Which frame it landed on, and that every frame after it follows.
    const size_t k = dtstest::findFrame(probed, aktest::packetBytes(*packets.front()), c.spdif, t,
                                        packets.front()->m_stop - packets.front()->m_start);
    ASSERT_LT(k, probed.size()) << "no frame of the file at " << t;
    ASSERT_EQ(packets.size(), probed.size() - k);
    size_t i = k;
    for (const MediaPacketPtr& packet : packets) {
      const aktest::Bytes bytes = aktest::packetBytes(*packet);
      ASSERT_TRUE((c.spdif ? burstFrame(bytes) : bytes) == probed[i].data) << i;
      ++i;
    }
    // IEC 61937 packets carry no times in ffprobe's list.
    const int64_t landed = aktest::toReferenceTime(probed[k].pts, probed[k].timeBase);
    const int64_t frame = aktest::toReferenceTime(probed[k].duration, probed[k].timeBase);
    if (landed == aktest::kNoValue || frame == aktest::kNoValue) continue;
    worstLanding = std::max<int64_t>(worstLanding, std::llabs(t - landed));
    // Whole frames at the mean bit rate: less than one frame before the
    // time, give or take ffprobe's rounding to its time base.
    const int64_t tick =
        10000000 * probed[k].timeBase.num / std::max<int64_t>(probed[k].timeBase.den, 1);
    EXPECT_LE(std::llabs(t - landed), frame + 2 * tick) << t;
  }
  std::printf("measured %s: seek landing error up to %lld (100 ns)\n", c.name,
              static_cast<long long>(worstLanding));
  RecordProperty("worst_seek_landing_error", std::to_string(worstLanding));
}

AKTEST_NAMED_CASES(Ffmpeg, DtsFileTest, kFileCases);

}  // namespace
