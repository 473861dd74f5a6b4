// The decode tool end to end: real files made by ffmpeg, decoded to WAV
// through the server and compared with faad; seeking, a simulated
// download, and the refusals with their exit codes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/class_list.h"
#include "host/testhost/renderer_filter.h"
#include "tests/aac/aac_test_support.h"

namespace {

std::string tool() { return std::string(AK_AKDECODE_PATH); }

// The file the renderer's in-memory writer makes for these samples.
std::vector<BYTE> inMemoryWav(const aactest::Wav& wav) {
  WAVEFORMATEXTENSIBLE ext = {};
  ext.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  ext.Format.nChannels = static_cast<WORD>(wav.channels);
  ext.Format.nSamplesPerSec = static_cast<DWORD>(wav.sampleRate);
  ext.Format.wBitsPerSample = 16;
  ext.Format.nBlockAlign = static_cast<WORD>(2 * wav.channels);
  ext.Format.nAvgBytesPerSec = ext.Format.nSamplesPerSec * ext.Format.nBlockAlign;
  ext.Format.cbSize = 22;
  ext.Samples.wValidBitsPerSample = 16;
  ext.dwChannelMask = wav.channelMask;
  ext.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  std::vector<BYTE> format(sizeof(ext));
  std::memcpy(format.data(), &ext, sizeof(ext));
  std::vector<BYTE> pcm;
  for (int16_t v : wav.samples) {
    pcm.push_back(static_cast<BYTE>(v & 0xFF));
    pcm.push_back(static_cast<BYTE>((v >> 8) & 0xFF));
  }
  return host::makeWavFile(format, pcm);
}

struct Result {
  int exitCode = -1;
  std::string output;
};

Result runTool(const std::string& arguments) {
  Result r;
  const std::string command = "'" + tool() + "' " + arguments + " 2>&1; echo \"exit=$?\"";
  aktest::run(command, &r.output);
  const size_t at = r.output.rfind("exit=");
  if (at != std::string::npos) r.exitCode = std::stoi(r.output.substr(at + 5));
  return r;
}

class AkdecodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!aktest::haveTools({"ffmpeg", "faad"})) GTEST_SKIP() << "ffmpeg and faad needed";
  }
  aktest::TempDir m_dir;
};

TEST_F(AkdecodeTest, DecodesAsFaadDoes) {
  const struct {
    const char* name;
    aactest::AdtsSource source;
    const char* format;
  } cases[] = {
      {"stereo", aactest::stereoSource(44100, 3), "44100 Hz, 2 channels, 16 bits"},
      {"surround", aactest::surround51Source(48000, 2), "48000 Hz, 6 channels, 16 bits"},
  };
  for (const auto& c : cases) {
    const std::string in = m_dir.path(std::string(c.name) + ".aac");
    const std::string out = m_dir.path(std::string(c.name) + ".wav");
    ASSERT_TRUE(aactest::makeAdts(c.source, in));
    const Result r = runTool("--quiet '" + in + "' '" + out + "'");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find(std::string("splitter: ") + classInfo(kAACSplitterRow).text),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find(std::string("decoder: ") + classInfo(kAACDecoderRow).text),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find(std::string("output: ") + c.format), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("duration: 0:0"), std::string::npos) << r.output;

    aactest::Wav decoded, reference;
    ASSERT_TRUE(aactest::readWav(out, &decoded));
    ASSERT_TRUE(aactest::decodeWithFaad(in, &reference));
    EXPECT_EQ(decoded.channels, reference.channels);
    EXPECT_EQ(decoded.sampleRate, reference.sampleRate);
    EXPECT_EQ(decoded.channelMask, reference.channelMask);
    EXPECT_TRUE(decoded.samples == reference.samples) << c.name;
    // The streamed file is the one the in-memory writer made.
    EXPECT_TRUE(aktest::readFile(out) == inMemoryWav(reference)) << c.name;
    const size_t frames = decoded.samples.size() / static_cast<size_t>(decoded.channels);
    EXPECT_NE(r.output.find("wrote " + std::to_string(frames) + " frames"), std::string::npos)
        << r.output;
  }
}

TEST_F(AkdecodeTest, DownloadDecodesTheSame) {
  const std::string in = m_dir.path("in.aac");
  ASSERT_TRUE(aactest::makeAdts(aactest::stereoSource(44100, 3), in));
  const Result plain = runTool("--quiet '" + in + "' '" + m_dir.path("plain.wav") + "'");
  const Result download =
      runTool("--quiet --download '" + in + "' '" + m_dir.path("download.wav") + "'");
  ASSERT_EQ(plain.exitCode, 0) << plain.output;
  ASSERT_EQ(download.exitCode, 0) << download.output;
  EXPECT_EQ(aktest::readFile(m_dir.path("plain.wav")), aktest::readFile(m_dir.path("download.wav")));
}

TEST_F(AkdecodeTest, SeekDropsWhatLiesBefore) {
  const std::string in = m_dir.path("in.aac");
  ASSERT_TRUE(aactest::makeAdts(aactest::stereoSource(44100, 4), in));
  ASSERT_EQ(runTool("--quiet '" + in + "' '" + m_dir.path("all.wav") + "'").exitCode, 0);
  const Result r = runTool("--quiet --seek 1.5 '" + in + "' '" + m_dir.path("seek.wav") + "'");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  aactest::Wav all, seeked;
  ASSERT_TRUE(aactest::readWav(m_dir.path("all.wav"), &all));
  ASSERT_TRUE(aactest::readWav(m_dir.path("seek.wav"), &seeked));
  // 1.5 s is within frame 64 of 1,024 samples; the rest of the file follows.
  const size_t frame = 2 * 1024;
  const size_t skipped = all.samples.size() - seeked.samples.size();
  EXPECT_LE(skipped / frame, 65u);
  EXPECT_GE(skipped / frame, 63u);
}

TEST_F(AkdecodeTest, AFailedWriteIsAnError) {
  const std::string in = m_dir.path("in.aac");
  ASSERT_TRUE(aactest::makeAdts(aactest::stereoSource(44100, 1), in));
  const struct {
    std::string output;
    const char* message;
  } cases[] = {
      {"/dev/full", "cannot write /dev/full: "},
      {m_dir.path("missing/out.wav"), "cannot write "},
  };
  for (const auto& c : cases) {
    if (c.output == "/dev/full" && !aktest::run("test -w /dev/full")) continue;
    const Result r = runTool("--quiet '" + in + "' '" + c.output + "'");
    EXPECT_EQ(r.exitCode, 4) << r.output;
    EXPECT_NE(r.output.find(std::string("akdecode: ") + c.message), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("wrote "), std::string::npos) << r.output;
  }
}

TEST_F(AkdecodeTest, RefusesWithAClearMessage) {
  // Random bytes: no splitter. An SSR stream (profile 2): the splitter
  // takes it but FAAD2 does not.
  std::vector<BYTE> noise;
  uint32_t state = 1;
  for (int i = 0; i < 4000; ++i) {
    state = state * 1664525u + 1013904223u;
    noise.push_back(static_cast<BYTE>(state >> 24));
  }
  ASSERT_TRUE(aktest::writeFile(m_dir.path("noise.bin"), noise));
  std::vector<BYTE> ssr;
  for (int f = 0; f < 4; ++f) {
    const BYTE header[] = {0xFF, 0xF1, 0x90, 0x80, 0x0D, 0x7F, 0xFC};
    ssr.insert(ssr.end(), header, header + 7);
    ssr.insert(ssr.end(), 100, 0x21);
  }
  ASSERT_TRUE(aktest::writeFile(m_dir.path("ssr.aac"), ssr));

  const struct {
    std::string arguments;
    int exitCode;
    const char* message;
  } cases[] = {
      {"'" + m_dir.path("noise.bin") + "' '" + m_dir.path("a.wav") + "'", 2, "no splitter accepts"},
      {"'" + m_dir.path("ssr.aac") + "' '" + m_dir.path("b.wav") + "'", 3, "no decoder accepts"},
      {"'" + m_dir.path("missing.aac") + "' '" + m_dir.path("c.wav") + "'", 4, "cannot open"},
      {"only-one-file", 1, "usage:"},
      {"--seek x in.aac out.wav", 1, "--seek needs"},
      {"--frobnicate in.aac out.wav", 1, "unknown option"},
  };
  for (const auto& c : cases) {
    const Result r = runTool(c.arguments);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.arguments << "\n" << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
  }
}

}  // namespace
