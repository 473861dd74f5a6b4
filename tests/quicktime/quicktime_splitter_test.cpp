// The MP4/QuickTime splitter in the host's graph: connection and refusals,
// the output pins, playback through the AAC decoder compared with faad,
// channel order, seeking, two tracks and a downloading source.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "framework/class_ids.h"
#include "framework/splitter_interfaces.h"
#include "decoders/dts/dts_decoder.h"
#include "framework/class_list.h"
#include "splitters/quicktime/quicktime_splitter.h"
#include "tests/aac/aac_test_support.h"
#include "tests/isobmff/mp4_builder.h"
#include "tests/quicktime/quicktime_test_support.h"
#include "tests/support/named_cases.h"
#include "tests/support/pcm_compare.h"
#include "tests/support/reference_decoders.h"

namespace {

using aactest::kAacDecoder;
using aktest::Bytes;
using aktest::GraphPlayback;
using qttest::kQuickTimeSplitter;

aktest::Signal signal(int channels, int rate, double seconds = 3) {
  return qttest::tones(channels, rate, seconds);
}

// faad's decode of the n-th audio track; through an ADTS copy where faad
// cannot read the file itself (a QuickTime 'wave' box, audio after video).
bool faadReference(const std::string& path, int track, bool viaAdts, aktest::Pcm* pcm) {
  if (!viaAdts && track == 0) return aktest::decodeWithFaad(path, pcm);
  const std::string adts = aktest::makeFixtureFrom(
      path, "ffmpeg -nostdin -v error -y -i {in} -map 0:a:" + std::to_string(track) + " -c copy -f adts {out}",
      "aac");
  return !adts.empty() && aktest::decodeWithFaad(adts, pcm);
}

struct AacCase {
  const char* name;
  aktest::Signal signal;
  std::string arguments;
  const char* extension;
  bool faadViaAdts;
};

void PrintTo(const AacCase& c, std::ostream* os) { *os << c.name; }

std::vector<AacCase> aacCases() {
  return {
      {"stereo_44k", signal(2, 44100), "-c:a aac -b:a 128k", "m4a", false},
      {"mono_8k", signal(1, 8000), "-c:a aac -b:a 24k", "m4a", false},
      {"surround_51_48k", signal(6, 48000), "-c:a aac -b:a 320k", "m4a", false},
      {"stereo_96k", signal(2, 96000), "-c:a aac -b:a 192k", "m4a", false},
      {"mov", signal(2, 44100), "-c:a aac", "mov", true},
      {"faststart", signal(2, 22050), "-c:a aac -movflags +faststart", "m4a", false},
      {"after_a_video_track", signal(2, 44100),
       "-f lavfi -i testsrc=size=64x48:rate=10:duration=3 -map 1:v -map 0:a -c:v mpeg4 -c:a aac",
       "mp4", true},
  };
}

class QuickTimeAacTest : public ::testing::TestWithParam<AacCase> {
 protected:
  void SetUp() override {
    AKTEST_REQUIRE_TOOLS("ffmpeg", "ffprobe", "faad");
    m_path = qttest::ffmpegFixture(GetParam().signal, GetParam().arguments, GetParam().extension);
    ASSERT_FALSE(m_path.empty()) << aktest::lastToolOutput();
    ASSERT_TRUE(faadReference(m_path, 0, GetParam().faadViaAdts, &m_reference)) << aktest::lastToolOutput();
  }
  std::string m_path;
  aktest::Pcm m_reference;
};

// Both decode with FAAD2 from the first frame, priming included (edit
// lists are not applied), and both lose the first frame's output.
TEST_P(QuickTimeAacTest, PlaysAsFaadDecodes) {
  const aktest::Signal& s = GetParam().signal;
  const aktest::Played played = aktest::playFile(m_path, kQuickTimeSplitter, {kAacDecoder});
  ASSERT_TRUE(played.ok) << played.error;
  ASSERT_EQ(played.streams.size(), 1u);
  const aktest::PlayedStream& stream = played.streams[0];
  // FAAD2 puts mono out as two channels (parametric stereo may be hidden
  // in any mono stream), as the faad tool does.
  const int channels = s.channels == 1 ? 2 : s.channels;
  EXPECT_EQ(stream.pcm.sampleRate, s.sampleRate);
  EXPECT_EQ(stream.pcm.channels, channels);
  EXPECT_TRUE(aktest::pcmMatches(stream.pcm, m_reference));
  EXPECT_EQ(stream.endOfStreams, 1);
  // More than two channels come in WAVE order with its mask.
  if (s.channels > 2) {
    EXPECT_EQ(stream.pcm.channelMask, s.mask());
  }
  for (int c = 0; c < channels; ++c)
    EXPECT_EQ(aktest::dominantFrequency(stream.pcm, c, aktest::toneFrequencies(s.channels)),
              s.tone(c % s.channels))
        << "channel " << c;
}

TEST_P(QuickTimeAacTest, PinAnnouncesTheConfigsRateAndChannels) {
  const aktest::Signal& s = GetParam().signal;
  GraphPlayback playback(m_path, kQuickTimeSplitter);
  ASSERT_EQ(playback.connectSource(), S_OK);
  ASSERT_TRUE(playback.connectOutputs({kAacDecoder}));
  IGetAudioInfo* audio = nullptr;
  ASSERT_EQ(playback.splitterPin(0)->QueryInterface(IID_IGetAudioInfo, reinterpret_cast<void**>(&audio)), S_OK);
  WORD channels = 0, tag = 0;
  DWORD rate = 0;
  EXPECT_EQ(audio->GetChannels(&channels), S_OK);
  EXPECT_EQ(audio->GetFormatTag(&tag), S_OK);
  EXPECT_EQ(audio->GetSampleRate(&rate), S_OK);
  EXPECT_EQ(channels, s.channels);
  EXPECT_EQ(tag, 0xFF);
  EXPECT_EQ(rate, static_cast<DWORD>(s.sampleRate));
  audio->Release();
}

AKTEST_NAMED_CASES(Files, QuickTimeAacTest, aacCases());

class QuickTimeSplitterFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AKTEST_REQUIRE_TOOLS("ffmpeg", "ffprobe", "faad");
    m_path = qttest::ffmpegFixture(signal(2, 44100, 4), "-c:a aac -b:a 128k", "m4a");
    ASSERT_FALSE(m_path.empty()) << aktest::lastToolOutput();
    ASSERT_TRUE(aktest::decodeWithFaad(m_path, &m_reference)) << aktest::lastToolOutput();
  }
  std::string m_path;
  aktest::Pcm m_reference;
};

TEST_F(QuickTimeSplitterFileTest, OutputPinAndFilter) {
  GraphPlayback playback(m_path, kQuickTimeSplitter);
  CLSID clsid = GUID_NULL;
  EXPECT_EQ(playback.splitter()->GetClassID(&clsid), S_OK);
  EXPECT_TRUE(IsEqualGUID(clsid, CLSID_QuickTimeSplitter));
  ASSERT_EQ(playback.connectSource(), S_OK);
  ASSERT_TRUE(playback.connectOutputs({kAacDecoder}));
  ASSERT_EQ(playback.streamCount(), 1u);
  PIN_INFO info;
  ASSERT_EQ(playback.splitterPin(0)->QueryPinInfo(&info), S_OK);
  EXPECT_EQ(std::wstring(info.achName), L"QuickTimeSplitterOutputPin");
  if (info.pFilter) info.pFilter->Release();
  // The duration reaches the end of the last packet, priming included.
  EXPECT_GT(playback.duration(), 40000000);
  EXPECT_LT(playback.duration(), 40000000 + 2 * 232199);
}

TEST_F(QuickTimeSplitterFileTest, DownloadingSourcePlaysTheSame) {
  const LONGLONG length = static_cast<LONGLONG>(aktest::readFile(m_path).size());
  aktest::PlayOptions options;
  options.source.downloadInitial = 4096;
  options.source.downloadStep = length / 50 + 1;
  options.source.downloadIntervalMs = 2;
  const aktest::Played played = aktest::playFile(m_path, kQuickTimeSplitter, {kAacDecoder}, options);
  ASSERT_TRUE(played.ok) << played.error;
  EXPECT_TRUE(aktest::pcmMatches(played.streams[0].pcm, m_reference));
}

struct SeekCase {
  const char* name;
  REFERENCE_TIME time;
};

class QuickTimeSeekTest : public QuickTimeSplitterFileTest,
                          public ::testing::WithParamInterface<SeekCase> {};

// The packets start at the sample that holds the time and go on to the
// end: none lost, none repeated; the decoded audio is faad's from there.
TEST_P(QuickTimeSeekTest, StartsAtTheSampleThatHoldsTheTime) {
  const REFERENCE_TIME t = GetParam().time;
  std::vector<std::vector<aktest::ProbedPacket>> probed;
  ASSERT_TRUE(qttest::probeAudio(m_path, &probed));
  const std::vector<aktest::ProbedPacket>& reference = probed[0];
  const size_t first = static_cast<size_t>(t / 10000 * 44100 / 1000 / 1024);
  {
    aktest::PlayOptions options;
    options.seek = true;
    options.seekTime = t;
    const aktest::Played packets = aktest::playFile(m_path, kQuickTimeSplitter, {}, options);
    ASSERT_TRUE(packets.ok) << packets.error;
    const aktest::PlayedStream& played = packets.streams[0];
    ASSERT_FALSE(played.segments.empty());
    EXPECT_EQ(played.segments.back().start, t);
    ASSERT_EQ(played.samples.size(), reference.size() - first);
    EXPECT_EQ(played.samples.front().start, qttest::sampleStart(reference[first].pts, 44100) - t);
    EXPECT_TRUE(played.samples.front().discontinuity);
    for (size_t i = 0; i < played.samples.size(); ++i)
      ASSERT_EQ(played.sampleBytes(i), reference[first + i].data) << i;
  }

  aktest::PlayOptions options;
  options.seek = true;
  options.seekTime = t;
  const aktest::Played played = aktest::playFile(m_path, kQuickTimeSplitter, {kAacDecoder}, options);
  ASSERT_TRUE(played.ok) << played.error;
  const aktest::PlayedStream& stream = played.streams[0];
  ASSERT_FALSE(stream.samples.empty());
  // The decoder skips the packet that starts before the segment, and FAAD2
  // gives nothing for the first frame it decodes: the audio starts within
  // two frames of the time.
  EXPECT_GE(stream.samples.front().start, 0);
  EXPECT_LE(stream.samples.front().start, 2 * 232200);
  // faad's audio from that frame on, within a unit or two: FAAD2 starts
  // afresh there, without the frames before.
  const int64_t frame = static_cast<int64_t>(first) + (first > 0 ? 1 : 0);
  EXPECT_TRUE(aktest::pcmMatches(stream.pcm, m_reference, aktest::afterSeekToFrame(frame, 1024, 2)))
      << "seek to " << t;
}

const SeekCase kSeekCases[] = {
    {"start", 0},
    {"one_second", 10000000},
    {"two_and_a_half_seconds", 25000000},
    {"inside_the_third_frame", 2 * 232199 + 50000},
};
AKTEST_NAMED_CASES(Times, QuickTimeSeekTest, kSeekCases);

TEST(QuickTimeSplitterTest, TwoAudioTracksPlayOnTwoPins) {
  AKTEST_REQUIRE_TOOLS("ffmpeg", "ffprobe", "faad");
  // The second track above 24 kHz: faad reads it through an ADTS copy,
  // whose config lacks the file's "no SBR" signal, and FAAD2 would double
  // a lower rate.
  const std::string second = aktest::signalWav(signal(1, 48000, 2));
  const std::string path = qttest::ffmpegFixture(
      signal(2, 44100, 2), "-i '" + second + "' -map 0:a -map 1:a -c:a aac", "m4a");
  ASSERT_FALSE(path.empty()) << aktest::lastToolOutput();
  const aktest::Played played = aktest::playFile(path, kQuickTimeSplitter, {kAacDecoder});
  ASSERT_TRUE(played.ok) << played.error;
  ASSERT_EQ(played.streams.size(), 2u);
  for (int t = 0; t < 2; ++t) {
    aktest::Pcm reference;
    ASSERT_TRUE(faadReference(path, t, true, &reference)) << aktest::lastToolOutput();
    EXPECT_TRUE(aktest::pcmMatches(played.streams[static_cast<size_t>(t)].pcm, reference)) << "track " << t;
  }
  EXPECT_EQ(played.streams[1].pcm.sampleRate, 48000);
}

struct ConnectionCase {
  const char* name;
  Bytes file;
  bool connects;
  size_t pins;
};

class QuickTimeConnectionTest : public ::testing::TestWithParam<ConnectionCase> {};

TEST_P(QuickTimeConnectionTest, ConnectsOnlyWithAnAudioTrack) {
  const ConnectionCase& c = GetParam();
  GraphPlayback playback(c.file, kQuickTimeSplitter);
  EXPECT_EQ(SUCCEEDED(playback.connectSource()), c.connects);
  IPin* pin = host::CGraph::findPin(playback.splitter(), PINDIR_OUTPUT);
  EXPECT_EQ(pin != nullptr, c.pins > 0);
  if (pin) pin->Release();
}

mp4test::SimpleFile audioFile() {
  mp4test::SimpleFile file;
  mp4test::SimpleTrack track;
  track.samples = mp4test::numberedSamples(8);
  file.tracks.push_back(track);
  return file;
}

std::vector<ConnectionCase> connectionCases() {
  mp4test::SimpleFile noType = audioFile();
  noType.fileType = false;
  mp4test::SimpleFile video = audioFile();
  video.tracks[0].handler = "vide";
  mp4test::SimpleFile typeBehind = audioFile();
  typeBehind.fileType = false;
  return {
      {"audio_track", mp4test::buildFile(audioFile()), true, 1},
      {"no_file_type", mp4test::buildFile(noType), false, 0},
      {"file_type_after_movie", mp4test::concat({mp4test::buildFile(typeBehind), mp4test::ftyp()}), false, 0},
      {"video_only", mp4test::buildFile(video), false, 0},
      {"empty", {}, false, 0},
  };
}
AKTEST_NAMED_CASES(Files, QuickTimeConnectionTest, connectionCases());

// AC-3 tracks carry wave-format tag 0x2000, which neither the AAC nor the
// DTS/AC-3 decoder takes; their packets go out as they are.
TEST(QuickTimeSplitterTest, AcThreeTypeIsTakenByNoDecoder) {
  AKTEST_REQUIRE_TOOLS("ffmpeg", "ffprobe");
  const aktest::FilterMaker dts{classInfo(kDtsDecoderRow).text, CDtsDecoder::CreateInstance};
  for (const char* extension : {"mp4", "mov"}) {
    const std::string path = qttest::ffmpegFixture(signal(2, 48000, 1), "-c:a ac3", extension);
    ASSERT_FALSE(path.empty()) << aktest::lastToolOutput();
    GraphPlayback decoded(path, kQuickTimeSplitter);
    ASSERT_EQ(decoded.connectSource(), S_OK);
    std::string error;
    EXPECT_FALSE(decoded.connectOutputs({kAacDecoder, dts}, &error)) << extension;
    std::vector<std::vector<aktest::ProbedPacket>> probed;
    ASSERT_TRUE(qttest::probeAudio(path, &probed));
    const aktest::Played packets = aktest::playFile(path, kQuickTimeSplitter, {});
    ASSERT_TRUE(packets.ok) << packets.error;
    ASSERT_EQ(packets.streams[0].samples.size(), probed[0].size()) << extension;
    for (size_t i = 0; i < probed[0].size(); ++i)
      ASSERT_EQ(packets.streams[0].sampleBytes(i), probed[0][i].data) << extension << " " << i;
  }
}

TEST(QuickTimeSplitterTest, CreateInstanceAnswersItsResult) {
  HRESULT hr = E_FAIL;
  CUnknown* splitter = CQuickTimeSplitter::CreateInstance(nullptr, &hr);
  ASSERT_NE(splitter, nullptr);
  EXPECT_EQ(hr, S_OK);
  splitter->NonDelegatingAddRef();
  splitter->NonDelegatingRelease();
}

}  // namespace
