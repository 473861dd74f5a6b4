// Real RealMedia files through the server's graph: the splitter's packets
// against ffprobe's (AC-3 mono, stereo and 5.1 from ffmpeg, 14.4 from ffmpeg
// made realistic, a file cut short, streams whose headers the test
// reordered, AAC built from real access units), the PCM of 14.4 against
// ffmpeg and of AAC against faad, and seeking with and without an index.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "decoders/aac/aac_decode_filter.h"
#include "decoders/realaudio/realaudio_decoder.h"
#include "framework/class_list.h"
#include "platform/registry.h"
#include "splitters/realmedia/realmedia_splitter.h"
#include "tests/realaudio_codecs/codec_folder.h"
#include "tests/realmedia/rm_files.h"
#include "tests/support/ffprobe.h"
#include "tests/support/fixtures.h"
#include "tests/support/graph_playback.h"
#include "tests/support/named_cases.h"
#include "tests/support/pcm_compare.h"
#include "tests/support/reference_decoders.h"

namespace {

using rmtest::Bytes;

const aktest::FilterMaker kSplitter{classInfo(kRealMediaSplitterRow).text,
                                  CRealMediaSplitter::CreateInstance};
const aktest::FilterMaker kAacDecoder{classInfo(kAACDecoderRow).text,
                                  CAacDecodeFilter::CreateInstance};
const aktest::FilterMaker kRealAudioDecoder{classInfo(kRealAudioDecoderRow).text,
                                  CRealAudioDecoder::CreateInstance};

// The codec folder where the decoder looks (under Wine the suite registers
// it; every suite registers the same value).
class RealMediaFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExW(HKEY_CLASSES_ROOT, L"Software\\RealNetworks\\Preferences\\DT_Codecs",
                              0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
    const std::wstring folder = ratest::wideCodecFolder();
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                   static_cast<DWORD>((folder.size() + 1) * sizeof(WCHAR)));
    RegCloseKey(key);
  }
};

// A file the test wrote from bytes, kept beside the fixtures.
std::string writeFixture(const Bytes& bytes, const std::string& name) {
  const std::string path = aktest::fixtureDirectory() + "/rm-" +
                           aktest::hashHex(bytes.data(), bytes.size()) + "-" + name;
  if (aktest::readFile(path) != bytes && !aktest::writeFile(path, bytes)) return std::string();
  return path;
}

// The ffmpeg fixture of a signal and its AC-3 bit rate, as RealMedia.
std::string ac3File(int channels, int bitrate, double seconds = 2) {
  aktest::Signal signal;
  signal.sampleRate = 48000;
  signal.channels = channels;
  signal.seconds = seconds;
  return aktest::makeFixture(
      signal,
      "ffmpeg -v error -y -i {in} -c:a ac3 -b:a " + std::to_string(bitrate) + "k -f rm {out}",
      "rm");
}

// ffmpeg's 14.4 file with the fields a real one has.
std::string lpcFile(double seconds = 2) {
  aktest::Signal signal;
  signal.sampleRate = 8000;
  signal.channels = 1;
  signal.seconds = seconds;
  const std::string made =
      aktest::makeFixture(signal, "ffmpeg -v error -y -i {in} -c:a real_144 -f rm {out}", "rm");
  if (made.empty()) return made;
  Bytes bytes = aktest::readFile(made);
  if (!rmtest::makeLpcRealistic(&bytes)) return std::string();
  return writeFixture(bytes, "lpc.rm");
}

// The ffmpeg decode of a file made realistic: the same frames under
// ffmpeg's own "lpcJ" code.
bool lpcReference(const std::string& path, aktest::Pcm* pcm) {
  Bytes bytes = aktest::readFile(path);
  const size_t code = rmtest::findChunk(bytes, "14_4");
  if (code >= bytes.size()) return false;
  std::memcpy(&bytes[code], "lpcJ", 4);
  const std::string ffmpegs = writeFixture(bytes, "lpcJ.rm");
  return !ffmpegs.empty() && aktest::decodeWithFfmpeg(ffmpegs, pcm);
}

// Our packets of stream `stream` against ffprobe's packets of a stream:
// bytes, count and times (ffprobe's milliseconds from the first packet).
void expectPacketsEqual(const aktest::PlayedStream& ours,
                        const std::vector<aktest::ProbedPacket>& probed, size_t firstProbed = 0,
                        int64_t origin = aktest::kNoValue) {
  ASSERT_GE(probed.size(), firstProbed);
  ASSERT_EQ(probed.size() - firstProbed, ours.samples.size());
  if (origin == aktest::kNoValue && !probed.empty()) origin = probed[0].pts;
  for (size_t i = 0; i < ours.samples.size(); ++i) {
    const aktest::ProbedPacket& p = probed[firstProbed + i];
    ASSERT_EQ(p.data, ours.sampleBytes(i)) << "packet " << i;
    ASSERT_TRUE(ours.samples[i].hasTime);
    EXPECT_EQ((p.pts - origin) * 10000, ours.samples[i].start) << "packet " << i;
  }
}

struct PacketCase {
  const char* name;
  std::string (*file)();
  int channels;
};

class RealMediaPacketsTest : public RealMediaFilesTest,
                             public ::testing::WithParamInterface<PacketCase> {};

// AC-3 packets come out with their words swapped back, as ffprobe lists the
// frames; 14.4 packets as they are.
TEST_P(RealMediaPacketsTest, EqualFfprobe) {
  AKTEST_REQUIRE_TOOLS("ffmpeg", "ffprobe");
  const PacketCase& c = GetParam();
  const std::string path = c.file();
  ASSERT_FALSE(path.empty()) << aktest::lastToolOutput();
  std::vector<aktest::ProbedPacket> probed;
  ASSERT_TRUE(aktest::probePackets(path, &probed)) << aktest::lastToolOutput();
  const aktest::Played played = aktest::playFile(path, kSplitter, {});
  ASSERT_TRUE(played.ok) << played.error;
  ASSERT_EQ(1u, played.streams.size());
  expectPacketsEqual(played.streams[0], probed);
  WAVEFORMATEX format;
  std::memcpy(&format, played.streams[0].offered.Format(), sizeof(format));
  EXPECT_EQ(c.channels, format.nChannels);
}

const PacketCase kPacketCases[] = {
    {"ac3_mono", [] { return ac3File(1, 96); }, 1},
    {"ac3_stereo", [] { return ac3File(2, 96); }, 2},
    {"ac3_5_1", [] { return ac3File(6, 448); }, 6},
    {"lpc", [] { return lpcFile(); }, 1},
};
AKTEST_NAMED_CASES(Files, RealMediaPacketsTest, kPacketCases);

TEST_F(RealMediaFilesTest, CutShortFileGivesItsWholePackets) {
  AKTEST_REQUIRE_TOOLS("ffmpeg", "ffprobe");
  const std::string whole = ac3File(2, 96);
  ASSERT_FALSE(whole.empty()) << aktest::lastToolOutput();
  Bytes bytes = aktest::readFile(whole);
  bytes.resize(bytes.size() * 3 / 5);
  const std::string cut = writeFixture(bytes, "cut.rm");
  std::vector<aktest::ProbedPacket> probed;
  ASSERT_TRUE(aktest::probePackets(cut, &probed)) << aktest::lastToolOutput();
  const aktest::Played played = aktest::playFile(cut, kSplitter, {});
  ASSERT_TRUE(played.ok) << played.error;
  ASSERT_EQ(1u, played.streams.size());
  // ffprobe also lists the cut packet's first bytes; ours ends before it.
  if (!probed.empty() && probed.back().data.size() != 384) probed.pop_back();
  expectPacketsEqual(played.streams[0], probed);
  EXPECT_GT(played.streams[0].samples.size(), 10u);
}

// A video stream and content tags beside the audio: one track, the audio's
// packets as ffprobe lists them, the video's dropped.
TEST_F(RealMediaFilesTest, VideoAndTagsBesideTheAudio) {
  AKTEST_REQUIRE_TOOLS("ffmpeg", "ffprobe");
  const std::string path = aktest::makeFile(
      "ffmpeg -v error -y -bitexact -f lavfi -i testsrc=size=160x128:rate=10:duration=2 "
      "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 -map 0 -map 1 -c:v rv10 "
      "-c:a ac3 -b:a 96k -metadata title=Tone -metadata author=Maker -f rm {out}",
      "rm");
  ASSERT_FALSE(path.empty()) << aktest::lastToolOutput();
  std::vector<aktest::ProbedPacket> audio;
  ASSERT_TRUE(aktest::probePackets(path, &audio, 1)) << aktest::lastToolOutput();
  const aktest::Played played = aktest::playFile(path, kSplitter, {});
  ASSERT_TRUE(played.ok) << played.error;
  ASSERT_EQ(1u, played.streams.size());
  // The file's first packet, the video's, is at 0 ms too.
  expectPacketsEqual(played.streams[0], audio, 0, 0);
  EXPECT_GT(audio.size(), 50u);
}

uint16_t streamByPayload(uint16_t payloadLength) { return payloadLength == 20 ? 1 : 0; }

// AC-3 (stream 0) and 14.4 (stream 1) with the 14.4 header first: each
// packet reaches the pin of its own stream.
TEST_F(RealMediaFilesTest, ReorderedStreamHeadersKeepPacketsWithTheirStreams) {
  AKTEST_REQUIRE_TOOLS("ffmpeg", "ffprobe");
  const std::string made = aktest::makeFile(
      "ffmpeg -v error -y -bitexact -f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 "
      "-f lavfi -i sine=frequency=660:sample_rate=8000:duration=1 -map 0 -map 1 "
      "-c:a:0 ac3 -b:a:0 96k -c:a:1 real_144 -f rm {out}",
      "rm");
  ASSERT_FALSE(made.empty()) << aktest::lastToolOutput();
  Bytes bytes = aktest::readFile(made);
  // ffmpeg numbers every packet 1; the payload says which stream it is.
  ASSERT_TRUE(rmtest::renumberAndSwapStreams(&bytes, streamByPayload));
  ASSERT_TRUE(rmtest::makeLpcRealistic(&bytes, 1));
  const std::string path = writeFixture(bytes, "reordered.rm");
  std::vector<aktest::ProbedStream> streams;
  ASSERT_TRUE(aktest::probeStreams(path, &streams)) << aktest::lastToolOutput();
  ASSERT_EQ(2u, streams.size());

  const aktest::Played played = aktest::playFile(path, kSplitter, {});
  ASSERT_TRUE(played.ok) << played.error;
  ASSERT_EQ(2u, played.streams.size());
  size_t packets = 0;
  for (const aktest::PlayedStream& stream : played.streams) {
    WAVEFORMATEX format;
    std::memcpy(&format, stream.offered.Format(), sizeof(format));
    const bool ac3 = format.wFormatTag == 0x2000;
    // ffprobe's streams are in header order: 14.4 first.
    std::vector<aktest::ProbedPacket> probed;
    ASSERT_TRUE(aktest::probePackets(path, &probed, ac3 ? 1 : 0)) << aktest::lastToolOutput();
    for (size_t i = 0; i < stream.samples.size(); ++i)
      EXPECT_EQ(ac3 ? 384u : 20u, stream.sampleBytes(i).size());
    ASSERT_EQ(probed.size(), stream.samples.size());
    for (size_t i = 0; i < probed.size(); ++i) ASSERT_EQ(probed[i].data, stream.sampleBytes(i));
    packets += probed.size();
  }
  EXPECT_GT(packets, 60u);
}

// AC-3 has no decoder in this system: the splitter connects, and no
// decoder takes its pin.
TEST_F(RealMediaFilesTest, Ac3FindsNoDecoder) {
  AKTEST_REQUIRE_TOOLS("ffmpeg");
  const std::string path = ac3File(2, 96);
  ASSERT_FALSE(path.empty());
  aktest::GraphPlayback graph(path, kSplitter);
  ASSERT_TRUE(graph.ok());
  ASSERT_EQ(S_OK, graph.connectSource());
  std::string error;
  EXPECT_FALSE(graph.connectOutputs({kAacDecoder, kRealAudioDecoder}, &error));
}

TEST_F(RealMediaFilesTest, LpcPcmEqualsFfmpeg) {
  AKTEST_REQUIRE_TOOLS("ffmpeg");
  const std::string path = lpcFile();
  ASSERT_FALSE(path.empty()) << aktest::lastToolOutput();
  aktest::Pcm reference;
  ASSERT_TRUE(lpcReference(path, &reference)) << aktest::lastToolOutput();
  const aktest::Played played = aktest::playFile(path, kSplitter, {kAacDecoder, kRealAudioDecoder});
  ASSERT_TRUE(played.ok) << played.error;
  ASSERT_EQ(1u, played.streams.size());
  EXPECT_EQ("RealAudioDecoder", played.streams[0].decoder);
  EXPECT_TRUE(aktest::pcmMatches(played.streams[0].pcm, reference));
}

// AAC in RealMedia, built from the access units of an ffmpeg ADTS file.
struct AacFile {
  std::string adts;
  std::string rm;
  rmtest::AacRealMedia built;
};

bool aacFile(int channels, int sampleRate, AacFile* out) {
  aktest::Signal signal;
  signal.channels = channels;
  signal.sampleRate = sampleRate;
  signal.seconds = 2;
  out->adts = aktest::makeFixture(
      signal, "ffmpeg -v error -y -i {in} -c:a aac -b:a 128k -f adts {out}", "aac");
  if (out->adts.empty() || !rmtest::buildAacRealMedia(aktest::readFile(out->adts), &out->built))
    return false;
  out->rm = writeFixture(out->built.file, "aac.rm");
  return !out->rm.empty();
}

struct AacCase {
  const char* name;
  int channels;
  int sampleRate;
};

class RealMediaAacTest : public RealMediaFilesTest,
                         public ::testing::WithParamInterface<AacCase> {};

// One sample per access unit: the bytes ffprobe lists, the first unit of
// each packet at the packet's time and the others 1,024 samples apart.
TEST_P(RealMediaAacTest, AccessUnitsEqualFfprobe) {
  AKTEST_REQUIRE_TOOLS("ffmpeg", "ffprobe");
  const AacCase& c = GetParam();
  AacFile file;
  ASSERT_TRUE(aacFile(c.channels, c.sampleRate, &file)) << aktest::lastToolOutput();
  std::vector<aktest::ProbedPacket> probed;
  ASSERT_TRUE(aktest::probePackets(file.rm, &probed)) << aktest::lastToolOutput();
  const aktest::Played played = aktest::playFile(file.rm, kSplitter, {});
  ASSERT_TRUE(played.ok) << played.error;
  ASSERT_EQ(1u, played.streams.size());
  const aktest::PlayedStream& units = played.streams[0];
  ASSERT_EQ(file.built.accessUnits.size(), units.samples.size());
  ASSERT_EQ(probed.size(), units.samples.size());
  const REFERENCE_TIME duration = 10240000000LL / c.sampleRate;
  size_t packet = 0;
  REFERENCE_TIME packetStart = 0;
  for (size_t i = 0; i < units.samples.size(); ++i) {
    ASSERT_EQ(probed[i].data, units.sampleBytes(i)) << "unit " << i;
    if (packet < file.built.packetFirstUnits.size() && file.built.packetFirstUnits[packet] == i) {
      packetStart = probed[i].pts * 10000;
      ++packet;
    }
    const size_t first = file.built.packetFirstUnits[packet - 1];
    EXPECT_EQ(packetStart + static_cast<REFERENCE_TIME>(i - first) * duration,
              units.samples[i].start)
        << "unit " << i;
  }
}

// Through the AAC decoder (and through the RealAudio decoder's AAC library)
// the PCM equals faad's decode of the same access units.
TEST_P(RealMediaAacTest, PcmEqualsFaad) {
  AKTEST_REQUIRE_TOOLS("ffmpeg", "faad");
  const AacCase& c = GetParam();
  AacFile file;
  ASSERT_TRUE(aacFile(c.channels, c.sampleRate, &file)) << aktest::lastToolOutput();
  aktest::Pcm reference;
  ASSERT_TRUE(aktest::decodeWithFaad(file.adts, &reference)) << aktest::lastToolOutput();
  for (const aktest::FilterMaker& decoder : {kAacDecoder, kRealAudioDecoder}) {
    const aktest::Played played = aktest::playFile(file.rm, kSplitter, {decoder});
    ASSERT_TRUE(played.ok) << decoder.name << ": " << played.error;
    ASSERT_EQ(1u, played.streams.size());
    EXPECT_EQ(decoder.name, played.streams[0].decoder);
    aktest::Pcm expected = reference;
    // faad writes mono as two equal channels; the RealAudio decoder keeps
    // the stream's one.
    if (played.streams[0].pcm.channels == 1 && expected.channels == 2) {
      aktest::Pcm mono = expected;
      mono.channels = 1;
      mono.channelMask = 0;
      mono.samples.clear();
      for (size_t i = 0; i < expected.samples.size(); i += 2)
        mono.samples.push_back(expected.samples[i]);
      expected = mono;
    }
    aktest::PcmMatch match;
    match.sameFormat = false;
    EXPECT_TRUE(aktest::pcmMatches(played.streams[0].pcm, expected, match)) << decoder.name;
    EXPECT_EQ(expected.channels, played.streams[0].pcm.channels) << decoder.name;
    // Every channel carries the tone of its speaker, in WAVE order.
    const std::vector<double> tones = aktest::toneFrequencies(c.channels);
    std::vector<double> order;
    for (int ch = 0; ch < played.streams[0].pcm.channels; ++ch)
      order.push_back(tones[static_cast<size_t>(ch) % tones.size()]);
    EXPECT_EQ(order, aktest::dominantFrequencies(played.streams[0].pcm, tones)) << decoder.name;
  }
}

const AacCase kAacCases[] = {
    {"stereo_44100", 2, 44100},
    {"mono_48000", 1, 48000},
    {"surround_5_1_48000", 6, 48000},
};
AKTEST_NAMED_CASES(Files, RealMediaAacTest, kAacCases);

struct SeekCase {
  const char* name;
  bool index;
  REFERENCE_TIME target;
  bool download;
};

class RealMediaSeekingTest : public RealMediaFilesTest,
                             public ::testing::WithParamInterface<SeekCase> {};

// After a seek the first packet is the key frame at or before the target,
// and the packets from there are the file's, none lost or repeated.
TEST_P(RealMediaSeekingTest, LandsOnTheKeyFrame) {
  AKTEST_REQUIRE_TOOLS("ffmpeg", "ffprobe");
  const SeekCase& c = GetParam();
  std::string path = lpcFile(4);
  ASSERT_FALSE(path.empty()) << aktest::lastToolOutput();
  if (c.index) {
    Bytes bytes = aktest::readFile(path);
    // An entry every fifth packet: key frames 100 ms apart.
    ASSERT_TRUE(rmtest::insertIndex(&bytes, 0, 5));
    path = writeFixture(bytes, "indexed.rm");
  }
  std::vector<aktest::ProbedPacket> probed;
  ASSERT_TRUE(aktest::probePackets(path, &probed)) << aktest::lastToolOutput();
  aktest::PlayOptions options;
  options.seek = true;
  options.seekTime = c.target;
  if (c.download) options.source = aktest::akdecodeDownload(aktest::readFile(path).size());
  const aktest::Played played = aktest::playFile(path, kSplitter, {}, options);
  ASSERT_TRUE(played.ok) << played.error;
  ASSERT_EQ(1u, played.streams.size());
  // Every 14.4 packet is a key frame; the index knows every fifth. While
  // downloading, a scan knows only the key frames that have arrived.
  const REFERENCE_TIME step = c.index ? 1000000 : 200000;
  ASSERT_FALSE(played.streams[0].samples.empty());
  // Times after a seek count from the segment start, the seek target.
  const REFERENCE_TIME landed = c.target + played.streams[0].samples[0].start;
  if (c.index || !c.download) {
    EXPECT_EQ(c.target / step * step, landed);
  } else {
    EXPECT_LE(landed, c.target);
    EXPECT_EQ(0, landed % step);
  }
  const size_t first = static_cast<size_t>(landed / 200000);
  ASSERT_EQ(probed.size() - first, played.streams[0].samples.size());
  for (size_t i = 0; i < played.streams[0].samples.size(); ++i)
    ASSERT_EQ(probed[first + i].data, played.streams[0].sampleBytes(i)) << "packet " << i;
}

const SeekCase kSeekCases[] = {
    {"scanned", false, 23300000, false},
    {"indexed", true, 23300000, false},
    {"indexed_on_an_entry", true, 20000000, false},
    {"scanned_downloading", false, 23300000, true},
    {"indexed_downloading", true, 23300000, true},
};
AKTEST_NAMED_CASES(Targets, RealMediaSeekingTest, kSeekCases);

}  // namespace

namespace {

struct ToolResult {
  int exitCode = -1;
  std::string output;
};

ToolResult akdecode(const std::string& arguments) {
  ToolResult r;
  aktest::run("'" + std::string(AK_AKDECODE_PATH) + "' " + arguments + " 2>&1; echo \"exit=$?\"",
              &r.output);
  const size_t at = r.output.rfind("exit=");
  if (at != std::string::npos) r.exitCode = std::stoi(r.output.substr(at + 5));
  return r;
}

// The decode tool plays RealMedia as it plays every format: 14.4 to the
// same PCM as ffmpeg (also while downloading, and from a seek), AC-3 to a
// clear refusal.
TEST_F(RealMediaFilesTest, AkdecodePlaysLpcAndRefusesAc3) {
  AKTEST_REQUIRE_TOOLS("ffmpeg");
  const std::string lpc = lpcFile();
  ASSERT_FALSE(lpc.empty()) << aktest::lastToolOutput();
  aktest::Pcm reference;
  ASSERT_TRUE(lpcReference(lpc, &reference));
  aktest::TempDir dir;
  for (const char* options : {"", "--download "}) {
    const ToolResult played =
        akdecode(std::string("--quiet ") + options + lpc + " " + dir.path("lpc.wav"));
    ASSERT_EQ(0, played.exitCode) << played.output;
    aktest::Pcm pcm;
    ASSERT_TRUE(aktest::readPcm(dir.path("lpc.wav"), &pcm));
    EXPECT_TRUE(aktest::pcmMatches(pcm, reference)) << options;
  }
  // Every 14.4 packet is a key frame: a seek to 1 s leaves out exactly one
  // second. The codec starts afresh there, so only the count is the
  // continuous decode's.
  for (const char* options : {"", "--download "}) {
    const ToolResult played = akdecode(std::string("--quiet --seek 1 ") + options + lpc + " " +
                                       dir.path("seek.wav"));
    ASSERT_EQ(0, played.exitCode) << played.output;
    aktest::Pcm pcm;
    ASSERT_TRUE(aktest::readPcm(dir.path("seek.wav"), &pcm));
    EXPECT_EQ(reference.frames() - 8000, pcm.frames()) << options;
  }

  const std::string ac3 = ac3File(2, 96);
  const ToolResult refused = akdecode(ac3 + " " + dir.path("ac3.wav"));
  EXPECT_EQ(3, refused.exitCode) << refused.output;
  EXPECT_NE(std::string::npos, refused.output.find("no decoder accepts the stream (tag 0x2000"))
      << refused.output;
}

}  // namespace
