// ffmpeg's WMA files played through the whole graph, ASF splitter and WMA
// decoder: the PCM equals ffmpeg's own decode to 16-bit PCM sample for
// sample, the last frames included (the same library decodes behind the
// decoder object), whole, from a downloading source and after seeks.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "decoders/wma/wma_decoder.h"
#include "framework/class_list.h"
#include "tests/asf/asf_test_support.h"
#include "tests/support/fixtures.h"
#include "tests/support/graph_playback.h"
#include "tests/support/named_cases.h"
#include "tests/support/pcm_compare.h"
#include "tests/support/reference_decoders.h"

namespace {

using asftest::WmaSpec;

const aktest::FilterMaker kWmaDecoder{classInfo(kWmaDecoderRow).text, CWmaDecoder::CreateInstance};

class AsfWmaPlaybackTest : public ::testing::TestWithParam<WmaSpec> {
 protected:
  void SetUp() override {
    AKTEST_REQUIRE_TOOLS("ffmpeg");
    m_path = asftest::makeWmaFile(GetParam());
    ASSERT_FALSE(m_path.empty()) << aktest::lastToolOutput();
    ASSERT_TRUE(aktest::decodeWithFfmpeg(m_path, &m_reference, 16, "-map 0:a"))
        << aktest::lastToolOutput();
  }
  std::string m_path;
  aktest::Pcm m_reference;
};

TEST_P(AsfWmaPlaybackTest, PlaysAsFfmpegDecodes) {
  const aktest::Played played = aktest::playFile(m_path, asftest::kAsfSplitter, {kWmaDecoder});
  ASSERT_TRUE(played.ok) << played.error;
  ASSERT_EQ(played.streams.size(), 1u);
  EXPECT_EQ(played.streams[0].decoder, kWmaDecoder.name);
  EXPECT_TRUE(aktest::pcmMatches(played.streams[0].pcm, m_reference));
}

TEST_P(AsfWmaPlaybackTest, PlaysTheSameWhileDownloading) {
  const LONGLONG length = static_cast<LONGLONG>(aktest::readFile(m_path).size());
  aktest::PlayOptions options;
  options.source = aktest::akdecodeDownload(length);
  const aktest::Played played =
      aktest::playFile(m_path, asftest::kAsfSplitter, {kWmaDecoder}, options);
  ASSERT_TRUE(played.ok) << played.error;
  EXPECT_TRUE(aktest::pcmMatches(played.streams[0].pcm, m_reference));
}

// After a seek the first sample lies at or before the target, no further
// back than a data packet's span; the audio from there is the file's audio
// where the first sample's time puts it in the whole decode, within the
// millisecond the send times are rounded to, once the decoder has had two
// frames to settle.
TEST_P(AsfWmaPlaybackTest, SeeksPlayTheFilesAudioFromThere) {
  const REFERENCE_TIME t = static_cast<REFERENCE_TIME>(GetParam().seconds * 0.5 * 1e7);
  aktest::PlayOptions options;
  options.seek = true;
  options.seekTime = t;
  const aktest::Played played =
      aktest::playFile(m_path, asftest::kAsfSplitter, {kWmaDecoder}, options);
  ASSERT_TRUE(played.ok) << played.error;
  const aktest::PlayedStream& stream = played.streams[0];
  ASSERT_FALSE(stream.samples.empty());
  const REFERENCE_TIME first = stream.samples.front().start + t;
  EXPECT_LE(first, t);
  EXPECT_GT(first, t - 5000000);
  const int64_t rate = m_reference.sampleRate;
  const int64_t at = first * rate / 10000000;
  const int64_t settle = 4096;
  const int64_t millisecond = rate / 1000 + 1;
  aktest::PcmMatch match;
  // wmav1 and wmav2 fill bands with noise from a generator that runs on
  // from frame to frame: a decode that starts elsewhere draws other noise
  // (measured: at most 51 on the 16 kHz mono file).
  match.tolerance = 64;
  match.lagMin = at + settle - millisecond;
  match.lagMax = at + settle + millisecond;
  match.frames = std::min<int64_t>(stream.pcm.frames(), m_reference.frames() - at) - settle -
                 2 * millisecond;
  ASSERT_GT(match.frames, 0);
  EXPECT_TRUE(aktest::pcmMatches(stream.pcm.slice(settle, stream.pcm.frames() - settle),
                                 m_reference, match));
}

const WmaSpec kFiles[] = {
    {"wmav2_stereo_44k", "wmav2", 44100, 2, 64, 0, false, 2, "wma", 0},
    {"wmav2_mono_8k", "wmav2", 8000, 1, 24, 0, false, 2, "wma", 0},
    {"wmav1_stereo_22k", "wmav1", 22050, 2, 32, 0, false, 2, "asf", 0},
    {"wmav2_stereo_48k_packet_100", "wmav2", 48000, 2, 128, 100, false, 1.5, "wma", 0},
    {"wmav1_mono_16k_packet_256", "wmav1", 16000, 1, 32, 256, false, 2, "asf", 0},
    {"video_first", "wmav2", 32000, 2, 48, 0, true, 2, "asf", 0},
};
AKTEST_NAMED_CASES(Files, AsfWmaPlaybackTest, kFiles);

}  // namespace
