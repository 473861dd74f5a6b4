// ADPCM in QuickTime files as ffmpeg writes them, through the splitter and
// the ADPCM decoder: Microsoft ADPCM equals ffmpeg's decode of the file, IMA
// ADPCM sox's decode of the same blocks copied into a WAVE file (ffmpeg's
// IMA decoder steps differently and is off by up to about 40). QuickTime's
// own IMA blocks ('ima4') keep a type no decoder of the server takes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/adpcm/adpcm_test_support.h"
#include "tests/quicktime/quicktime_test_support.h"
#include "tests/support/named_cases.h"
#include "tests/support/pcm_compare.h"
#include "tests/support/reference_decoders.h"

namespace {

using adpcmtest::kAdpcmDecoder;
using qttest::kQuickTimeSplitter;

struct AdpcmCase {
  const char* name;
  int rate;
  int channels;
  const char* codec;
  bool ima;
};

void PrintTo(const AdpcmCase& c, std::ostream* os) { *os << c.name; }

class QuickTimeAdpcmTest : public ::testing::TestWithParam<AdpcmCase> {
 protected:
  void SetUp() override {
    AKTEST_REQUIRE_TOOLS("ffmpeg", "ffprobe", "sox");
    const AdpcmCase& c = GetParam();
    m_path = qttest::ffmpegFixture(qttest::tones(c.channels, c.rate, 2),
                                   std::string("-c:a ") + c.codec, "mov");
    ASSERT_FALSE(m_path.empty()) << aktest::lastToolOutput();
    if (c.ima) {
      const std::string wav = aktest::makeFixtureFrom(
          m_path, "ffmpeg -nostdin -v error -y -i {in} -c copy {out}", "wav");
      ASSERT_FALSE(wav.empty()) << aktest::lastToolOutput();
      ASSERT_TRUE(aktest::decodeWithTool("sox {in} -e signed -b 16 {out}", wav, &m_reference))
          << aktest::lastToolOutput();
    } else {
      ASSERT_TRUE(aktest::decodeWithFfmpeg(m_path, &m_reference)) << aktest::lastToolOutput();
    }
    std::vector<std::vector<aktest::ProbedPacket>> probed;
    ASSERT_TRUE(qttest::probeAudio(m_path, &probed));
    ASSERT_EQ(probed.size(), 1u);
    m_packets = probed[0];
    ASSERT_GT(m_packets.size(), 2u);
  }
  std::string m_path;
  aktest::Pcm m_reference;
  std::vector<aktest::ProbedPacket> m_packets;
};

// One whole block per packet, so every block decodes by itself: the PCM
// is the reference's, frame count included.
TEST_P(QuickTimeAdpcmTest, PlaysAsTheReferenceDecodes) {
  const aktest::Played played = aktest::playFile(m_path, kQuickTimeSplitter, {kAdpcmDecoder});
  ASSERT_TRUE(played.ok) << played.error;
  ASSERT_EQ(played.streams.size(), 1u);
  const aktest::PlayedStream& stream = played.streams[0];
  EXPECT_EQ(stream.decoder, kAdpcmDecoder.name);
  EXPECT_EQ(stream.pcm.channels, GetParam().channels);
  EXPECT_EQ(stream.pcm.sampleRate, GetParam().rate);
  EXPECT_TRUE(aktest::pcmMatches(stream.pcm, m_reference));
}

// The packets start at the block that holds the time; the decoder drops
// what that block gives before the segment starts, so the audio begins
// with the next block and is the file's from there to the end.
TEST_P(QuickTimeAdpcmTest, SeekStartsAtTheBlockThatHoldsTheTime) {
  const REFERENCE_TIME t = 10000000;
  const int64_t rate = GetParam().rate;
  const int64_t perBlock = m_packets[0].duration;
  ASSERT_GT(perBlock, 0);
  const size_t holding = static_cast<size_t>(t * rate / 10000000 / perBlock);
  ASSERT_LT(holding + 1, m_packets.size());
  ASSERT_NE(static_cast<int64_t>(holding) * perBlock * 10000000, t * rate) << "the time starts a block";

  aktest::PlayOptions options;
  options.seek = true;
  options.seekTime = t;
  const aktest::Played played =
      aktest::playFile(m_path, kQuickTimeSplitter, {kAdpcmDecoder}, options);
  ASSERT_TRUE(played.ok) << played.error;
  const aktest::PlayedStream& stream = played.streams[0];
  ASSERT_FALSE(stream.samples.empty());
  EXPECT_EQ(stream.samples.front().start,
            qttest::sampleStart(m_packets[holding + 1].pts, rate) - t);
  aktest::PcmMatch match;
  match.lagMin = match.lagMax = static_cast<int64_t>(holding + 1) * perBlock;
  EXPECT_TRUE(aktest::pcmMatches(stream.pcm, m_reference, match));
}

const AdpcmCase kCases[] = {
    {"ms_mono_22k", 22050, 1, "adpcm_ms", false},
    {"ms_stereo_44k", 44100, 2, "adpcm_ms", false},
    {"ima_stereo_44k", 44100, 2, "adpcm_ima_wav", true},
    {"ima_mono_16k", 16000, 1, "adpcm_ima_wav", true},
};
AKTEST_NAMED_CASES(Files, QuickTimeAdpcmTest, kCases);

TEST(QuickTimeImaTest, QuickTimesOwnBlocksAreTakenByNoDecoder) {
  AKTEST_REQUIRE_TOOLS("ffmpeg");
  const std::string path =
      qttest::ffmpegFixture(qttest::tones(2, 44100, 1), "-c:a adpcm_ima_qt", "mov");
  ASSERT_FALSE(path.empty()) << aktest::lastToolOutput();
  aktest::GraphPlayback playback(path, kQuickTimeSplitter);
  ASSERT_EQ(playback.connectSource(), S_OK);
  std::string error;
  EXPECT_FALSE(playback.connectOutputs({kAdpcmDecoder}, &error));
}

}  // namespace
