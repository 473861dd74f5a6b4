// Real Ogg Vorbis files from oggenc, vorbiscomment, ffmpeg and oggz-chop:
// the splitter's packets against ffprobe's, the PCM through the graph with
// the host's Vorbis decoder against oggdec's, seeking, channel order, a
// simulated download and akdecode end to end.
//
// Times: a packet's start and stop are the times of the first sample its
// decode yields and of the sample after its last. ffprobe's pts + duration
// is the same end for every packet; its pts is our start for every packet
// but the first one of a run (the stream's, or the first after a sequence
// gap), which decodes to nothing: there ffprobe guesses a duration and we
// give start = stop. When the stream's first audio page is also its last,
// ffprobe counts forward from 0 with that guess: its times run late by the
// first packet's guessed duration, and it cannot time the last packet (we
// end it at the page's granule position, as oggdec does).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "framework/class_list.h"
#include "host/testhost/renderer_filter.h"
#include "host/vorbis/vorbis_decode_filter.h"
#include "splitters/ogg/ogg_container.h"
#include "splitters/ogg/ogg_splitter.h"
#include "tests/ogg/ogg_fixtures.h"
#include "tests/support/container_harness.h"
#include "tests/support/ffprobe.h"
#include "tests/support/graph_playback.h"
#include "tests/support/named_cases.h"
#include "tests/support/pcm_compare.h"
#include "tests/support/test_support.h"

namespace {

const aktest::FilterMaker kOggSplitter{classInfo(kOggSplitterRow).text,
                                       COggSplitterFilter::CreateInstance};
const aktest::FilterMaker kVorbisDecoder{"VorbisDecoder", host::CVorbisDecodeFilter::CreateInstance};

struct OggFile {
  std::string path;
  // The signal of its audio, for the reference's channel order.
  aktest::Signal tones;
  // The file whose decode the splitter's first link plays (the file itself
  // but for a chained file).
  std::string firstLink;
};

using FileMaker = OggFile (*)();

OggFile plain(const aktest::Signal& s, int quality) {
  const std::string path = oggtest::encoded(s, quality);
  return {path, s, path};
}

OggFile qualityLow() { return plain(oggtest::signal(2, 44100, 2), -1); }
OggFile qualityMiddle() { return plain(oggtest::signal(2, 44100, 2), 3); }
OggFile qualityHigh() { return plain(oggtest::signal(2, 44100, 2), 10); }
OggFile mono8k() { return plain(oggtest::signal(1, 8000, 2), 3); }
OggFile six48k() { return plain(oggtest::signal(6, 48000, 1.5), 3); }
OggFile eight96k() { return plain(oggtest::signal(8, 96000, 1), 3); }
OggFile bigComment() {
  const aktest::Signal s = oggtest::signal(2, 44100, 2);
  const std::string path = oggtest::withBigComment(oggtest::encoded(s));
  return {path, s, path};
}
OggFile audioVideo() {
  const std::string path = oggtest::audioVideo();
  aktest::Signal s = oggtest::signal(2, 44100, 3);
  return {path, s, path};
}
OggFile chainedLinks() {
  const aktest::Signal s = oggtest::signal(2, 44100, 2);
  const std::string first = oggtest::encoded(s, 3, 1111);
  // The second link fills far more than the last 64 KiB.
  const std::string second = oggtest::encoded(oggtest::signal(2, 44100, 30), 3, 2222);
  return {oggtest::chained(first, second), s, first};
}
OggFile cutShort() {
  const aktest::Signal s = oggtest::signal(2, 44100, 4);
  const std::string path = oggtest::cutInsideAPage(oggtest::encoded(s));
  return {path, s, path};
}
OggFile sequenceGap() {
  const aktest::Signal s = oggtest::signal(2, 44100, 8);
  const std::string path = oggtest::withSequenceGap(oggtest::encoded(s));
  return {path, s, path};
}
OggFile skeleton() {
  const aktest::Signal s = oggtest::signal(2, 44100, 2);
  const std::string path = oggtest::withSkeleton(oggtest::encoded(s));
  return {path, s, path};
}

struct FileCase {
  const char* name;
  FileMaker make;
};

const FileCase kFiles[] = {
    {"quality_minus_1", qualityLow},    {"quality_3", qualityMiddle},
    {"quality_10", qualityHigh},        {"mono_8k", mono8k},
    {"six_channels_48k", six48k},       {"eight_channels_96k", eight96k},
    {"comment_above_64k", bigComment},  {"theora_and_vorbis", audioVideo},
    {"chained", chainedLinks},          {"cut_inside_a_page", cutShort},
    {"sequence_gap", sequenceGap},      {"skeleton", skeleton},
};

class OggFileTest : public ::testing::TestWithParam<FileCase> {
 protected:
  void SetUp() override {
    AKTEST_REQUIRE_TOOLS("oggenc", "oggdec", "vorbiscomment", "oggz-chop", "ffmpeg", "ffprobe");
    m_file = GetParam().make();
    ASSERT_FALSE(m_file.path.empty()) << aktest::lastToolOutput();
  }
  OggFile m_file;
};

// The granule position of the first page of the file's first Vorbis
// stream that has one past 0, and whether that page ends the stream.
bool firstAudioPageIsLast(const aktest::Bytes& file, int64_t* granule) {
  uint32_t serial = 0;
  bool found = false;
  for (size_t at = 0; at + 27 <= file.size();) {
    const BYTE* p = file.data() + at;
    size_t body = 0;
    if (at + 27 + p[26] > file.size()) break;
    for (int i = 0; i < p[26]; ++i) body += p[27 + i];
    const BYTE* data = p + 27 + p[26];
    uint32_t pageSerial;
    std::memcpy(&pageSerial, p + 14, 4);
    if (!found && (p[5] & 2) && body >= 7 && data[0] == 1 && std::memcmp(data + 1, "vorbis", 6) == 0) {
      serial = pageSerial;
      found = true;
    }
    int64_t position;
    std::memcpy(&position, p + 6, 8);
    if (found && pageSerial == serial && position > 0) {
      *granule = position;
      return (p[5] & 4) != 0;
    }
    at += 27 + p[26] + body;
  }
  return false;
}

// A stream time as the sample position it was made from (times are
// positions x 10^7 / rate, truncated toward zero).
int64_t positionOf(REFERENCE_TIME time, int64_t rate) {
  const __int128 scaled = static_cast<__int128>(time < 0 ? -time : time) * rate;
  const int64_t position = static_cast<int64_t>((scaled + 9999999) / 10000000);
  return time < 0 ? -position : position;
}

TEST_P(OggFileTest, PacketsEqualFfprobes) {
  aktest::ContainerUnderTest<COggContainer> c(m_file.path);
  ASSERT_TRUE(c->open());
  const TrackList tracks = aktest::tracksOf(*c);
  ASSERT_EQ(tracks.size(), 1u);
  const int64_t rate = static_cast<CAudioTrack*>(tracks[0].get())->m_sampleRate;
  ASSERT_TRUE(c->seek(0));
  std::vector<MediaPacketPtr> audio;
  int headers = 0;
  for (const MediaPacketPtr& p : aktest::readAllPackets(*c)) {
    if (p->m_data.m_size > 0 && (p->m_data.m_data[0] & 1))
      ++headers;
    else
      audio.push_back(p);
  }
  EXPECT_EQ(headers, 3);

  std::vector<aktest::ProbedPacket> probed;
  ASSERT_TRUE(aktest::probePackets(m_file.path, &probed)) << aktest::lastToolOutput();
  std::vector<aktest::ProbedPacket> probedAudio;
  for (const aktest::ProbedPacket& p : probed)
    if (p.codecType == "audio") probedAudio.push_back(p);
  // ffprobe goes on into the next link of a chained file; the splitter
  // plays the first.
  if (m_file.firstLink != m_file.path && probedAudio.size() > audio.size())
    probedAudio.resize(audio.size());
  ASSERT_EQ(audio.size(), probedAudio.size());
  ASSERT_EQ(probedAudio[0].timeBase.den, rate);

  int64_t lastGranule = 0;
  const bool onePage = firstAudioPageIsLast(aktest::readFile(m_file.path), &lastGranule);
  const int64_t late = onePage ? probedAudio[0].duration : 0;
  int wrongBytes = 0, wrongStops = 0, wrongStarts = 0, backwards = 0;
  REFERENCE_TIME previous = INT64_MIN;
  for (size_t i = 0; i < audio.size(); ++i) {
    const aktest::ProbedPacket& ref = probedAudio[i];
    const CMediaPacket& p = *audio[i];
    if (aktest::packetBytes(p) != ref.data) wrongBytes += 1;
    const bool last = i + 1 == audio.size();
    const int64_t stop = onePage && last ? lastGranule : ref.pts + ref.duration - late;
    if (positionOf(p.m_stop, rate) != stop) wrongStops += 1;
    const bool runStart = i == 0 || p.m_discontinuity;
    if (!(runStart && p.m_start == p.m_stop) && positionOf(p.m_start, rate) != ref.pts - late)
      wrongStarts += 1;
    if (p.m_start < previous) backwards += 1;
    previous = p.m_start;
    if (wrongBytes + wrongStops + wrongStarts == 1 && (wrongStops || wrongStarts))
      ADD_FAILURE() << "first wrong time at packet " << i << ": " << p.m_start << "-" << p.m_stop
                    << " against pts " << ref.pts << " duration " << ref.duration;
  }
  EXPECT_EQ(wrongBytes, 0);
  EXPECT_EQ(wrongStops, 0);
  EXPECT_EQ(wrongStarts, 0);
  EXPECT_EQ(backwards, 0);
}

TEST_P(OggFileTest, PlaysOggdecsPcm) {
  aktest::Pcm reference;
  ASSERT_TRUE(oggtest::oggdecPcm(m_file.firstLink, m_file.tones, &reference)) << aktest::lastToolOutput();
  const aktest::Played played = aktest::playFile(m_file.path, kOggSplitter, {kVorbisDecoder});
  ASSERT_TRUE(played.ok) << played.error;
  ASSERT_EQ(played.streams.size(), 1u);
  const aktest::Pcm& pcm = played.streams[0].pcm;
  EXPECT_TRUE(aktest::pcmMatches(pcm, reference));
  EXPECT_EQ(pcm.bits, 16);
}

AKTEST_NAMED_CASES(Files, OggFileTest, kFiles);

class OggSeekTest : public ::testing::Test {
 protected:
  void SetUp() override { AKTEST_REQUIRE_TOOLS("oggenc", "oggdec"); }
};

// After a seek the first sample stands at the seek time (within a unit of
// 100 ns, where the time of a sample is truncated) and the audio from there
// is oggdec's to the end.
void expectPlaysFrom(const std::string& file, const aktest::Pcm& reference, REFERENCE_TIME time,
                     const aktest::SourceSetup& source = aktest::SourceSetup()) {
  aktest::PlayOptions options;
  options.seek = true;
  options.seekTime = time;
  options.source = source;
  const aktest::Played played = aktest::playFile(file, kOggSplitter, {kVorbisDecoder}, options);
  ASSERT_TRUE(played.ok) << played.error;
  const aktest::PlayedStream& s = played.streams[0];
  ASSERT_FALSE(s.samples.empty()) << time;
  const REFERENCE_TIME first = s.samples.front().start;
  EXPECT_GE(first, -1) << time;
  EXPECT_LT(first, 10000000LL / reference.sampleRate + 1) << time;
  const int64_t frame = std::llround(static_cast<double>(time + first) * reference.sampleRate / 1e7);
  EXPECT_TRUE(aktest::pcmMatches(s.pcm, reference.slice(frame, reference.frames() - frame)))
      << "seek to " << time;
}

TEST_F(OggSeekTest, PlaysTheFilesAudioFromTheSeekTime) {
  for (int channels : {2, 6}) {
    const aktest::Signal s = oggtest::signal(channels, 44100, 8);
    const std::string file = oggtest::encoded(s);
    ASSERT_FALSE(file.empty()) << aktest::lastToolOutput();
    aktest::Pcm reference;
    ASSERT_TRUE(oggtest::oggdecPcm(file, s, &reference));
    // Into the first audio page, the middle, the last page and its end.
    for (REFERENCE_TIME t : {REFERENCE_TIME(300000), REFERENCE_TIME(33000000), REFERENCE_TIME(22222222),
                             REFERENCE_TIME(79000000), REFERENCE_TIME(79990000)})
      expectPlaysFrom(file, reference, t);
  }
}

TEST_F(OggSeekTest, PlaysAndSeeksWhileDownloading) {
  const aktest::Signal s = oggtest::signal(2, 44100, 6);
  const std::string file = oggtest::encoded(s, 5);
  ASSERT_FALSE(file.empty()) << aktest::lastToolOutput();
  aktest::Pcm reference;
  ASSERT_TRUE(oggtest::oggdecPcm(file, s, &reference));
  const aktest::SourceSetup download =
      aktest::akdecodeDownload(static_cast<LONGLONG>(aktest::readFile(file).size()));
  aktest::PlayOptions options;
  options.source = download;
  const aktest::Played played = aktest::playFile(file, kOggSplitter, {kVorbisDecoder}, options);
  ASSERT_TRUE(played.ok) << played.error;
  EXPECT_TRUE(aktest::pcmMatches(played.streams[0].pcm, reference));
  expectPlaysFrom(file, reference, 41000000, download);
}

TEST(OggChannelOrderTest, EveryToneLandsInItsWaveChannel) {
  AKTEST_REQUIRE_TOOLS("oggenc");
  for (int channels : {3, 4, 5, 6, 8}) {
    const aktest::Signal s = oggtest::signal(channels, 48000, 1);
    const std::string file = oggtest::encoded(s);
    ASSERT_FALSE(file.empty()) << aktest::lastToolOutput();
    const aktest::Played played = aktest::playFile(file, kOggSplitter, {kVorbisDecoder});
    ASSERT_TRUE(played.ok) << played.error;
    const aktest::Pcm& pcm = played.streams[0].pcm;
    ASSERT_EQ(pcm.channels, channels);
    EXPECT_EQ(pcm.channelMask, s.mask()) << channels;
    for (int c = 0; c < channels; ++c)
      EXPECT_EQ(aktest::dominantFrequency(pcm, c, aktest::toneFrequencies(channels)), s.tone(c))
          << channels << " channels, channel " << c;
  }
}

TEST(OggAkdecodeTest, DecodesToOggdecsPcm) {
  AKTEST_REQUIRE_TOOLS("oggenc", "oggdec");
  const aktest::Signal s = oggtest::signal(2, 44100, 3);
  const std::string file = oggtest::encoded(s, 4);
  ASSERT_FALSE(file.empty());
  aktest::Pcm reference;
  ASSERT_TRUE(oggtest::oggdecPcm(file, s, &reference));
  aktest::TempDir dir;
  const std::string out = dir.path("out.wav");
  std::string output;
  ASSERT_TRUE(aktest::run("'" + std::string(AK_AKDECODE_PATH) + "' --quiet '" + file + "' '" + out + "'",
                          &output))
      << output;
  EXPECT_NE(output.find("splitter: OggSplitter"), std::string::npos) << output;
  EXPECT_NE(output.find("Vorbis, 44100 Hz, 2 channels"), std::string::npos) << output;
  aktest::Pcm decoded;
  ASSERT_TRUE(aktest::readPcm(out, &decoded));
  EXPECT_TRUE(aktest::pcmMatches(decoded, reference));
}

}  // namespace
