// The AAC splitter in the host's graph: connection and its refusals, the
// output pin's answers, playback through the decoder compared with faad,
// seeking, and a source that is still downloading.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "framework/class_ids.h"
#include "framework/splitter_interfaces.h"
#include "tests/aac/aac_test_support.h"
#include "tests/aac/adts_builder.h"
#include "tests/support/graph_playback.h"
#include "tests/support/named_cases.h"
#include "tests/support/pcm_compare.h"
#include "tests/support/reference_decoders.h"

namespace {

using aactest::kAacDecoder;
using aactest::kAacSplitter;
using aktest::Bytes;
using aktest::GraphPlayback;

const int64_t kFrame44k = 232199;

// Two ADTS frames of LC stereo at 44.1 kHz, 107 bytes each.
Bytes twoFrames() { return aactest::adtsFrames(2); }

TEST(AacSplitterTest, ReportsNoClassId) {
  GraphPlayback playback(twoFrames(), kAacSplitter);
  CLSID clsid = CLSID_AACSplitter;
  EXPECT_EQ(playback.splitter()->GetClassID(&clsid), S_OK);
  EXPECT_TRUE(IsEqualGUID(clsid, GUID_NULL));
}

struct ConnectionCase {
  const char* name;
  Bytes bytes;
  bool connects;
};

class AacSplitterConnectionTest : public ::testing::TestWithParam<ConnectionCase> {};

TEST_P(AacSplitterConnectionTest, ConnectsOnlyToADTS) {
  const ConnectionCase& c = GetParam();
  GraphPlayback playback(c.bytes, kAacSplitter);
  EXPECT_EQ(SUCCEEDED(playback.connectSource()), c.connects);
  IPin* out = host::CGraph::findPin(playback.splitter(), PINDIR_OUTPUT);
  EXPECT_EQ(out != nullptr, c.connects);
  if (out) out->Release();
}

std::vector<ConnectionCase> connectionCases() {
  const Bytes frames = twoFrames();
  return {
      {"two_frames", frames, true},
      {"garbage_in_front", aktest::concat({0x00, 0x01}, frames), false},
      {"one_frame", Bytes(frames.begin(), frames.begin() + 107), false},
      {"empty", {}, false},
  };
}
AKTEST_NAMED_CASES(Inputs, AacSplitterConnectionTest, connectionCases());

TEST(AacSplitterTest, OutputPin) {
  GraphPlayback playback(twoFrames(), kAacSplitter);
  ASSERT_EQ(playback.connectSource(), S_OK);
  IPin* out = host::CGraph::findPin(playback.splitter(), PINDIR_OUTPUT);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(aktest::pinName(out), L"AACSplitterOutputPin");

  IGetAudioInfo* audio = nullptr;
  ASSERT_EQ(out->QueryInterface(IID_IGetAudioInfo, reinterpret_cast<void**>(&audio)), S_OK);
  LONG bitrate = 0;
  EXPECT_EQ(audio->GetBitrate(nullptr), E_POINTER);
  // The bitrate is the first frame's byte rate, and is answered unconnected.
  EXPECT_EQ(audio->GetBitrate(&bitrate), S_OK);
  EXPECT_EQ(bitrate, 44100 * 107 / 1024 * 8);
  WORD channels = 0;
  EXPECT_EQ(audio->GetChannels(&channels), E_FAIL);
  audio->Release();
  out->Release();
}

class AacSplitterFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AKTEST_REQUIRE_TOOLS("ffmpeg", "faad");
    m_path = aactest::adtsFixture(aactest::stereoSource(44100, 4));
    ASSERT_FALSE(m_path.empty()) << aktest::lastToolOutput();
    ASSERT_TRUE(aktest::decodeWithFaad(m_path, &m_reference)) << aktest::lastToolOutput();
  }
  std::string m_path;
  aktest::Pcm m_reference;
};

TEST_F(AacSplitterFileTest, PlaysAsFaadDecodes) {
  GraphPlayback playback(m_path, kAacSplitter);
  ASSERT_EQ(playback.connectSource(), S_OK);
  ASSERT_TRUE(playback.connectOutputs({kAacDecoder}));
  EXPECT_NEAR(static_cast<double>(playback.duration()), 4e7, 0.05e7);
  ASSERT_TRUE(playback.playToEnd(20000));
  EXPECT_TRUE(aktest::pcmMatches(playback.stream(0).pcm, m_reference));
  EXPECT_EQ(playback.renderer(0)->endOfStreams(), 1);

  IGetAudioInfo* audio = nullptr;
  ASSERT_EQ(playback.splitterPin(0)->QueryInterface(IID_IGetAudioInfo,
                                                    reinterpret_cast<void**>(&audio)),
            S_OK);
  WORD channels = 0, tag = 0;
  DWORD rate = 0;
  EXPECT_EQ(audio->GetChannels(&channels), S_OK);
  EXPECT_EQ(audio->GetFormatTag(&tag), S_OK);
  EXPECT_EQ(audio->GetSampleRate(&rate), S_OK);
  EXPECT_EQ(channels, 2);
  EXPECT_EQ(tag, 0xFF);
  EXPECT_EQ(rate, 44100u);
  audio->Release();
}

// One damaged header late in the file: the duration estimate it spoils is
// no stop position, so everything before it plays as it should and the
// audio behind it plays too.
TEST_F(AacSplitterFileTest, ABogusFrameLengthLateInTheFileDoesNotEndPlayback) {
  Bytes file = aktest::readFile(m_path);
  const std::vector<size_t> starts = aactest::adtsFrameStarts(file);
  ASSERT_GT(starts.size(), 150u);
  const size_t damaged = starts.size() - 40;
  aactest::setAdtsField(&file, starts[damaged], aactest::kAdtsFrameLength, 8191);
  GraphPlayback playback(file, kAacSplitter);
  ASSERT_EQ(playback.connectSource(), S_OK);
  ASSERT_TRUE(playback.connectOutputs({kAacDecoder}));
  ASSERT_TRUE(playback.playToEnd(20000));
  const aktest::Pcm played = playback.stream(0).pcm;
  // faad drops the first frame's output, as the decoder does.
  const int64_t before = static_cast<int64_t>(damaged - 1) * 1024;
  EXPECT_TRUE(aktest::pcmMatches(played.slice(0, before), m_reference.slice(0, before)));
  // The frames the bogus length swallows are lost; the last one plays.
  const int64_t swallowed = 8191 / static_cast<int64_t>(starts[1] - starts[0]) + 2;
  EXPECT_GE(played.frames(), m_reference.frames() - swallowed * 1024);
  const aktest::Pcm lastFrame = played.slice(played.frames() - 1024, 1024);
  EXPECT_GT(aktest::snrDb(m_reference.slice(m_reference.frames() - 1024, 1024), lastFrame), 30.0);
}

// Frequency indexes damaged from some frame on: the decoder plays every
// frame, and the packet times keep the stream's own rate.
TEST_F(AacSplitterFileTest, ADamagedFrequencyIndexDoesNotMoveTheTimes) {
  Bytes file = aktest::readFile(m_path);
  const std::vector<size_t> starts = aactest::adtsFrameStarts(file);
  ASSERT_GT(starts.size(), 100u);
  for (size_t i = starts.size() / 2; i < starts.size(); ++i)
    aactest::setAdtsField(&file, starts[i], aactest::kAdtsFrequencyIndex, 3);
  GraphPlayback playback(file, kAacSplitter);
  ASSERT_EQ(playback.connectSource(), S_OK);
  ASSERT_TRUE(playback.connectOutputs({}));
  ASSERT_TRUE(playback.playToEnd(20000));
  const aktest::PlayedStream packets = playback.stream(0);
  ASSERT_EQ(packets.samples.size(), starts.size());
  for (size_t i = 0; i < packets.samples.size(); ++i)
    ASSERT_EQ(packets.samples[i].start, static_cast<REFERENCE_TIME>(i) * 232199) << i;

  GraphPlayback decoded(file, kAacSplitter);
  ASSERT_EQ(decoded.connectSource(), S_OK);
  ASSERT_TRUE(decoded.connectOutputs({kAacDecoder}));
  ASSERT_TRUE(decoded.playToEnd(20000));
  EXPECT_TRUE(aktest::pcmMatches(decoded.stream(0).pcm, m_reference));
}

TEST_F(AacSplitterFileTest, DownloadingSourcePlaysTheSame) {
  const LONGLONG length = static_cast<LONGLONG>(aktest::readFile(m_path).size());
  // Reads past what has arrived wait for it, the container's open too.
  aktest::SourceSetup setup;
  setup.downloadInitial = 4096;
  setup.downloadStep = length / 50 + 1;
  setup.downloadIntervalMs = 2;
  GraphPlayback playback(m_path, kAacSplitter, setup);
  ASSERT_EQ(playback.connectSource(), S_OK);
  ASSERT_TRUE(playback.connectOutputs({kAacDecoder}));
  ASSERT_TRUE(playback.playToEnd(20000));
  playback.source()->stopDownloadThread();
  EXPECT_TRUE(aktest::pcmMatches(playback.stream(0).pcm, m_reference));
}

struct SeekCase {
  const char* name;
  REFERENCE_TIME time;
};

class AacSplitterSeekTest : public AacSplitterFileTest,
                            public ::testing::WithParamInterface<SeekCase> {};

// After a seek the packets start at the seek time, and the decoded audio is
// the file's audio from there, within one frame.
TEST_P(AacSplitterSeekTest, StartsAtTheSeekTime) {
  const REFERENCE_TIME t = GetParam().time;
  {
    GraphPlayback packets(m_path, kAacSplitter);
    ASSERT_EQ(packets.connectSource(), S_OK);
    ASSERT_TRUE(packets.connectOutputs({}));
    ASSERT_TRUE(packets.seek(t));
    ASSERT_TRUE(packets.playToEnd(20000));
    const aktest::PlayedStream played = packets.stream(0);
    ASSERT_FALSE(played.segments.empty());
    EXPECT_EQ(played.segments.back().start, t);
    ASSERT_FALSE(played.samples.empty());
    EXPECT_EQ(played.samples.front().start, 0);
    EXPECT_TRUE(played.samples.front().discontinuity);
  }

  aktest::PlayOptions options;
  options.seek = true;
  options.seekTime = t;
  options.timeoutMs = 20000;
  const aktest::Played played = aktest::playFile(m_path, kAacSplitter, {kAacDecoder}, options);
  ASSERT_TRUE(played.ok) << played.error;
  const aktest::PlayedStream& stream = played.streams[0];
  ASSERT_FALSE(stream.samples.empty());
  // FAAD2 gives nothing for the first frame it decodes.
  EXPECT_EQ(stream.samples.front().start, kFrame44k);

  // The audio is faad's from a whole frame within one frame of the seek
  // point. It is not bit-exact: FAAD2 starts afresh there, without the
  // frames before, and differs from the continuous decode by a unit or so.
  const int64_t expectedFrame = t / kFrame44k;
  EXPECT_TRUE(
      aktest::pcmMatches(stream.pcm, m_reference, aktest::afterSeekToFrame(expectedFrame, 1024, 2)))
      << "seek to " << t;
}

const SeekCase kSeekCases[] = {
    {"start", 0},
    {"one_second", 10000000},
    {"two_and_a_half_seconds", 25000000},
    {"inside_the_third_frame", 2 * kFrame44k + 5},
};
AKTEST_NAMED_CASES(Times, AacSplitterSeekTest, kSeekCases);

}  // namespace
