// akdecode on MP4/QuickTime files: AAC plays as faad decodes it, Microsoft
// ADPCM as ffmpeg does, two tracks give two WAV files, and types no decoder
// of the server takes (MP3, ALAC, PCM codes, 'ima4') are refused as any
// undecodable file is. (akdecode hands a file holding AC-3 to the DTS/AC-3
// splitter, which comes first and finds the frames inside it; the splitter
// suite holds the QuickTime splitter's AC-3 type against the decoders.)
#include <gtest/gtest.h>

#include <string>

#include "framework/class_list.h"
#include "tests/quicktime/quicktime_test_support.h"
#include "tests/support/named_cases.h"
#include "tests/support/pcm_compare.h"
#include "tests/support/reference_decoders.h"

namespace {

struct Result {
  int exitCode = -1;
  std::string output;
};

Result akdecode(const std::string& arguments) {
  Result r;
  aktest::run("'" + std::string(AK_AKDECODE_PATH) + "' " + arguments + " 2>&1; echo \"exit=$?\"",
              &r.output);
  const size_t at = r.output.rfind("exit=");
  if (at != std::string::npos) r.exitCode = std::stoi(r.output.substr(at + 5));
  return r;
}

aktest::Signal signal(int channels, int rate, double seconds = 2) {
  return qttest::tones(channels, rate, seconds);
}

std::string quoted(const std::string& path) { return "'" + path + "'"; }

class QuickTimeAkdecodeTest : public ::testing::Test {
 protected:
  void SetUp() override { AKTEST_REQUIRE_TOOLS("ffmpeg", "faad"); }
  aktest::TempDir m_dir;
};

TEST_F(QuickTimeAkdecodeTest, PlaysAacAsFaadDecodes) {
  const std::string in = qttest::ffmpegFixture(signal(6, 48000), "-c:a aac -b:a 320k", "m4a");
  ASSERT_FALSE(in.empty()) << aktest::lastToolOutput();
  const std::string out = m_dir.path("out.wav");
  const Result r = akdecode("--quiet " + quoted(in) + " " + quoted(out));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find(std::string("splitter: ") + classInfo(kQuickTimeSplitterRow).text),
            std::string::npos) << r.output;
  EXPECT_NE(r.output.find("output: 48000 Hz, 6 channels, 16 bits"), std::string::npos) << r.output;
  aktest::Pcm decoded, reference;
  ASSERT_TRUE(aktest::readPcm(out, &decoded));
  ASSERT_TRUE(aktest::decodeWithFaad(in, &reference)) << aktest::lastToolOutput();
  EXPECT_TRUE(aktest::pcmMatches(decoded, reference));
  EXPECT_EQ(decoded.channelMask, 0x3Fu);

  // Seeking, and a source still downloading, play too.
  EXPECT_EQ(akdecode("--quiet --seek 1.2 " + quoted(in) + " " + quoted(m_dir.path("seek.wav"))).exitCode, 0);
  const Result download = akdecode("--quiet --download " + quoted(in) + " " + quoted(m_dir.path("download.wav")));
  ASSERT_EQ(download.exitCode, 0) << download.output;
  EXPECT_EQ(aktest::readFile(out), aktest::readFile(m_dir.path("download.wav")));
}

// Microsoft ADPCM in a QuickTime file goes to the ADPCM decoder and plays
// as ffmpeg decodes it.
TEST_F(QuickTimeAkdecodeTest, PlaysMicrosoftAdpcmAsFfmpegDecodes) {
  const std::string in = qttest::ffmpegFixture(signal(2, 22050), "-c:a adpcm_ms", "mov");
  ASSERT_FALSE(in.empty()) << aktest::lastToolOutput();
  const std::string out = m_dir.path("out.wav");
  const Result r = akdecode("--quiet " + quoted(in) + " " + quoted(out));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find(std::string("decoder: ") + classInfo(kAdpcmDecoderRow).text),
            std::string::npos) << r.output;
  aktest::Pcm decoded, reference;
  ASSERT_TRUE(aktest::readPcm(out, &decoded));
  ASSERT_TRUE(aktest::decodeWithFfmpeg(in, &reference)) << aktest::lastToolOutput();
  EXPECT_TRUE(aktest::pcmMatches(decoded, reference));
}

TEST_F(QuickTimeAkdecodeTest, TwoTracksGiveTwoFiles) {
  const std::string second = aktest::signalWav(signal(1, 48000));
  const std::string in = qttest::ffmpegFixture(
      signal(2, 44100), "-i " + quoted(second) + " -map 0:a -map 1:a -c:a aac", "m4a");
  ASSERT_FALSE(in.empty()) << aktest::lastToolOutput();
  const Result r = akdecode("--quiet " + quoted(in) + " " + quoted(m_dir.path("out.wav")));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  aktest::Pcm first, other;
  ASSERT_TRUE(aktest::readPcm(m_dir.path("out.wav"), &first));
  ASSERT_TRUE(aktest::readPcm(m_dir.path("out-2.wav"), &other));
  EXPECT_EQ(first.sampleRate, 44100);
  EXPECT_EQ(other.sampleRate, 48000);
}

struct UndecodableCase {
  const char* name;
  aktest::Signal signal;
  std::string arguments;
  const char* extension;
  const char* format;  // as akdecode describes the stream
};

void PrintTo(const UndecodableCase& c, std::ostream* os) { *os << c.name; }

class QuickTimeUndecodableTest : public QuickTimeAkdecodeTest,
                                 public ::testing::WithParamInterface<UndecodableCase> {};

TEST_P(QuickTimeUndecodableTest, SaysNoDecoderTakesIt) {
  const UndecodableCase& c = GetParam();
  const std::string in = qttest::ffmpegFixture(c.signal, c.arguments, c.extension);
  ASSERT_FALSE(in.empty()) << aktest::lastToolOutput();
  const Result r = akdecode("--quiet " + quoted(in) + " " + quoted(m_dir.path("out.wav")));
  EXPECT_EQ(r.exitCode, 3) << r.output;
  EXPECT_NE(r.output.find(std::string("akdecode: no decoder accepts the stream (") + c.format),
            std::string::npos) << r.output;
}

const UndecodableCase kUndecodable[] = {
    {"mp3", signal(2, 44100), "-c:a libmp3lame", "mp4", "tag 0x0055, 44100 Hz, 2 channels"},
    {"alac", signal(2, 44100), "-c:a alac", "m4a", "tag 0x6C61, 44100 Hz, 2 channels"},
    {"pcm_twos", signal(2, 44100), "-c:a pcm_s16be", "mov", "tag 0x7774, 44100 Hz, 2 channels"},
    {"quicktime_ima", signal(2, 44100), "-c:a adpcm_ima_qt", "mov", "tag 0x6D69, 44100 Hz, 2 channels"},
};
AKTEST_NAMED_CASES(Types, QuickTimeUndecodableTest, kUndecodable);

}  // namespace
