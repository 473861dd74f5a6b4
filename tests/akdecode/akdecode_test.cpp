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
#include "tests/aac/adts_builder.h"
#include "tests/support/named_cases.h"
#include "tests/support/pcm_compare.h"
#include "tests/support/reference_decoders.h"

namespace {

// Runs the decode tool through the shell and judges it by its exit code, its messages and the WAV
// file it writes. AkdecodeTest checks for the outside tools and supplies ADTS input and a
// directory for each test; the parameterized classes build on it, and runTool turns a command line
// into a Result. The codes expected here are 0 for success, 1 for bad arguments, 2 for no
// splitter, 3 for no decoder, and 4 when opening, reading, decoding or writing fails.
std::string tool() { return std::string(AK_AKDECODE_PATH); }

// The file the renderer's in-memory writer makes for this PCM.
std::vector<BYTE> inMemoryWav(const aktest::Pcm& pcm) {
  WAVEFORMATEXTENSIBLE ext = {};
  ext.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  ext.Format.nChannels = static_cast<WORD>(pcm.channels);
  ext.Format.nSamplesPerSec = static_cast<DWORD>(pcm.sampleRate);
  ext.Format.wBitsPerSample = 16;
  ext.Format.nBlockAlign = static_cast<WORD>(2 * pcm.channels);
  // 44,100 Hz stereo has 4-byte frames and gives 176,400.
  ext.Format.nAvgBytesPerSec = ext.Format.nSamplesPerSec * ext.Format.nBlockAlign;
  // The bytes that the extensible form adds to WAVEFORMATEX: 2 for the valid bits, 4 for the
  // channel mask and 16 for the GUID.
  ext.Format.cbSize = 22;
  ext.Samples.wValidBitsPerSample = 16;
  ext.dwChannelMask = pcm.channelMask;
  ext.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  std::vector<BYTE> format(sizeof(ext));
  std::memcpy(format.data(), &ext, sizeof(ext));
  return host::makeWavFile(format, aktest::pcmBytes(pcm));
}

struct Result {
  // Stays -1 when no exit line is found, which matches no expected code.
  int exitCode = -1;
  std::string output;
};

Result runTool(const std::string& arguments) {
  Result r;
  // The echo prints the tool's own status as the last line, after its standard output and error
  // text.
  const std::string command = "'" + tool() + "' " + arguments + " 2>&1; echo \"exit=$?\"";
  aktest::run(command, &r.output);
  // Searched from the end, so the same word in the tool's messages does no harm. stoi stops at the
  // line break after the number.
  const size_t at = r.output.rfind("exit=");
  if (at != std::string::npos) r.exitCode = std::stoi(r.output.substr(at + 5));
  return r;
}

class AkdecodeTest : public ::testing::Test {
 protected:
  void SetUp() override { AKTEST_REQUIRE_TOOLS("ffmpeg", "faad"); }
  // The cached ADTS file of the source.
  std::string adts(const aactest::AdtsSource& source) {
    const std::string path = aactest::adtsFixture(source);
    // EXPECT and not ASSERT, as ASSERT can only return from a void function. The callers therefore
    // test for an empty path themselves.
    EXPECT_FALSE(path.empty()) << aktest::lastToolOutput();
    return path;
  }
  aktest::TempDir m_dir;
};

struct DecodeCase {
  const char* name;
  aactest::AdtsSource source;
  // The text that has to follow "output: " in the tool's report.
  const char* format;
};

// Takes WithParamInterface because AkdecodeTest already derives from ::testing::Test;
// TestWithParam would add a second Test base.
class AkdecodeDecodeTest : public AkdecodeTest,
                           public ::testing::WithParamInterface<DecodeCase> {};

// Checks the report first (splitter, decoder, format, duration), then the audio against faad's
// decode of the same file, and last the whole output file against a WAV built from faad's PCM,
// header included.
TEST_P(AkdecodeDecodeTest, DecodesAsFaadDoes) {
  const DecodeCase& c = GetParam();
  const std::string in = adts(c.source);
  ASSERT_FALSE(in.empty());
  const std::string out = m_dir.path("out.wav");
  const Result r = runTool("--quiet '" + in + "' '" + out + "'");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find(std::string("splitter: ") + classInfo(kAACSplitterRow).text),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find(std::string("decoder: ") + classInfo(kAACDecoderRow).text),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find(std::string("output: ") + c.format), std::string::npos) << r.output;
  // Only the leading digits are matched, which leaves the exact seconds open.
  EXPECT_NE(r.output.find("duration: 0:0"), std::string::npos) << r.output;

  aktest::Pcm decoded, reference;
  ASSERT_TRUE(aktest::readPcm(out, &decoded));
  ASSERT_TRUE(aktest::decodeWithFaad(in, &reference)) << aktest::lastToolOutput();
  EXPECT_EQ(decoded.channelMask, reference.channelMask);
  EXPECT_TRUE(aktest::pcmMatches(decoded, reference));
  // The streamed file is the one the in-memory writer made.
  EXPECT_TRUE(aktest::readFile(out) == inMemoryWav(reference));
  EXPECT_NE(r.output.find("wrote " + std::to_string(decoded.frames()) + " frames"),
            std::string::npos)
      << r.output;
}

const DecodeCase kDecodeCases[] = {
    {"stereo", aactest::stereoSource(44100, 3), "44100 Hz, 2 channels, 16 bits"},
    {"surround", aactest::surround51Source(48000, 2), "48000 Hz, 6 channels, 16 bits"},
};
AKTEST_NAMED_CASES(Files, AkdecodeDecodeTest, kDecodeCases);

TEST_F(AkdecodeTest, DownloadDecodesTheSame) {
  const std::string in = adts(aactest::stereoSource(44100, 3));
  ASSERT_FALSE(in.empty());
  const Result plain = runTool("--quiet '" + in + "' '" + m_dir.path("plain.wav") + "'");
  const Result download =
      runTool("--quiet --download '" + in + "' '" + m_dir.path("download.wav") + "'");
  ASSERT_EQ(plain.exitCode, 0) << plain.output;
  ASSERT_EQ(download.exitCode, 0) << download.output;
  // Whole files are compared, so the headers have to agree as well as the samples.
  EXPECT_EQ(aktest::readFile(m_dir.path("plain.wav")), aktest::readFile(m_dir.path("download.wav")));
}

TEST_F(AkdecodeTest, SeekDropsWhatLiesBefore) {
  const std::string in = adts(aactest::stereoSource(44100, 4));
  ASSERT_FALSE(in.empty());
  ASSERT_EQ(runTool("--quiet '" + in + "' '" + m_dir.path("all.wav") + "'").exitCode, 0);
  const Result r = runTool("--quiet --seek 1.5 '" + in + "' '" + m_dir.path("seek.wav") + "'");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  aktest::Pcm all, seeked;
  ASSERT_TRUE(aktest::readPcm(m_dir.path("all.wav"), &all));
  ASSERT_TRUE(aktest::readPcm(m_dir.path("seek.wav"), &seeked));
  // 1.5 s is within frame 64 of 1,024 samples; the rest of the file follows.
  const int64_t skipped = all.frames() - seeked.frames();
  // 1.5 s x 44,100 / 1,024 = 64.6, so 64 whole frames are expected to be missing; one frame either
  // way is accepted.
  EXPECT_LE(skipped / 1024, 65);
  EXPECT_GE(skipped / 1024, 63);
}

struct WriteFailureCase {
  const char* name;
  std::string output;  // a path, or a file name inside the test's directory
  bool inDirectory;
  const char* message;
};

class AkdecodeWriteFailureTest : public AkdecodeTest,
                                 public ::testing::WithParamInterface<WriteFailureCase> {};

TEST_P(AkdecodeWriteFailureTest, IsAnError) {
  const WriteFailureCase& c = GetParam();
  // The device takes an open but fails each write for lack of space; where it does not exist the
  // case says nothing about the tool.
  if (c.output == "/dev/full" && !aktest::run("test -w /dev/full"))
    GTEST_SKIP() << "no /dev/full";
  const std::string in = adts(aactest::stereoSource(44100, 1));
  ASSERT_FALSE(in.empty());
  const std::string output = c.inDirectory ? m_dir.path(c.output) : c.output;
  const Result r = runTool("--quiet '" + in + "' '" + output + "'");
  EXPECT_EQ(r.exitCode, 4) << r.output;
  EXPECT_NE(r.output.find(std::string("akdecode: ") + c.message), std::string::npos) << r.output;
  // A failed write must not be followed by the line that reports success.
  EXPECT_EQ(r.output.find("wrote "), std::string::npos) << r.output;
}

// The first output opens and then fails on writing; the second cannot be created at all.
const WriteFailureCase kWriteFailureCases[] = {
    {"full_device", "/dev/full", false, "cannot write /dev/full: "},
    {"missing_directory", "missing/out.wav", true, "cannot write "},
};
AKTEST_NAMED_CASES(Outputs, AkdecodeWriteFailureTest, kWriteFailureCases);

struct RefusalCase {
  const char* name;
  // With {dir}/ standing for the test's directory.
  std::string arguments;
  int exitCode;
  const char* message;
};

class AkdecodeRefusalTest : public AkdecodeTest,
                            public ::testing::WithParamInterface<RefusalCase> {
 protected:
  void SetUp() override {
    AkdecodeTest::SetUp();
    // A skip in the base SetUp returns only from that function, so without this check the files
    // would be made for a test that is not going to run.
    if (IsSkipped()) return;
    // Random bytes: no splitter. An SSR stream (profile 2): the splitter
    // takes it but FAAD2 does not.
    std::vector<BYTE> noise;
    // A fixed start value gives the same noise in each run. The top byte is taken because the low
    // bits of such a generator repeat after short periods.
    uint32_t state = 1;
    for (int i = 0; i < 4000; ++i) {
      state = state * 1664525u + 1013904223u;
      noise.push_back(static_cast<BYTE>(state >> 24));
    }
    ASSERT_TRUE(aktest::writeFile(m_dir.path("noise.bin"), noise));
    aactest::AdtsFrameSpec ssr;
    ssr.profile = 2;
    ASSERT_TRUE(aktest::writeFile(m_dir.path("ssr.aac"), aactest::adtsFrames(4, ssr)));
    // LC frames whose payload FAAD2 refuses every time.
    ASSERT_TRUE(aktest::writeFile(m_dir.path("refused.aac"), aactest::adtsFrames(20)));
  }
};

TEST_P(AkdecodeRefusalTest, GivesAClearMessage) {
  const RefusalCase& c = GetParam();
  std::string arguments = c.arguments;
  // Replaces the placeholder together with its slash, six characters, so m_dir.path("") has to
  // supply the slash. The search starts over after each replacement until none is left.
  for (size_t at = arguments.find("{dir}/"); at != std::string::npos;
       at = arguments.find("{dir}/"))
    arguments.replace(at, 6, m_dir.path(""));
  const Result r = runTool(arguments);
  EXPECT_EQ(r.exitCode, c.exitCode) << arguments << "\n" << r.output;
  EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
}

// The argument cases name files that do not exist; code 1 instead of 4 shows that the arguments
// are judged before the input is opened.
const RefusalCase kRefusalCases[] = {
    {"no_splitter", "'{dir}/noise.bin' '{dir}/a.wav'", 2, "no splitter accepts"},
    {"no_decoder", "'{dir}/ssr.aac' '{dir}/b.wav'", 3, "no decoder accepts"},
    {"missing_input", "'{dir}/missing.aac' '{dir}/c.wav'", 4, "cannot open"},
    {"one_file", "only-one-file", 1, "usage:"},
    {"bad_seek", "--seek x in.aac out.wav", 1, "--seek needs"},
    {"unknown_option", "--frobnicate in.aac out.wav", 1, "unknown option"},
    {"nothing_decodes", "'{dir}/refused.aac' '{dir}/d.wav'", 4, "no audio was decoded"},
};
AKTEST_NAMED_CASES(Arguments, AkdecodeRefusalTest, kRefusalCases);

// The output named as the input, directly or through a link, is refused
// before anything is written.
TEST_F(AkdecodeTest, RefusesToWriteOverItsInput) {
  const std::string source = adts(aactest::stereoSource(44100, 1));
  ASSERT_FALSE(source.empty());
  // Works on a copy, because the fixture is cached and other tests read it.
  const std::string in = m_dir.path("in.aac");
  const std::vector<BYTE> bytes = aktest::readFile(source);
  ASSERT_TRUE(aktest::writeFile(in, bytes));
  ASSERT_TRUE(aktest::run("ln -s '" + in + "' '" + m_dir.path("link.aac") + "'"));
  // The same path, a symbolic link and a spelling with "./": comparing the names as text would
  // catch only the first.
  for (const std::string& output : {in, m_dir.path("link.aac"), m_dir.path("./in.aac")}) {
    const Result r = runTool("--quiet '" + in + "' '" + output + "'");
    EXPECT_EQ(r.exitCode, 4) << r.output;
    EXPECT_NE(r.output.find("is the input file"), std::string::npos) << r.output;
    // Read again after each attempt, as a tool that opened its output first would already have
    // emptied the input.
    EXPECT_EQ(aktest::readFile(in), bytes) << output;
  }
}

// A file that shrinks while it plays: the reads past its new end fail,
// which the tool reports instead of ending quietly.
TEST_F(AkdecodeTest, AReadErrorInTheMiddleIsAnError) {
  const std::string source = adts(aactest::stereoSource(44100, 10));
  ASSERT_FALSE(source.empty());
  const std::string in = m_dir.path("shrinking.aac");
  ASSERT_TRUE(aktest::writeFile(in, aktest::readFile(source)));
  // Measured on the copy, which is the file that gets cut.
  const size_t half = aktest::readFile(in).size() / 2;
  // The simulated download keeps the tool reading for about a second; the
  // file is cut as soon as the tool holds it open.
  const std::string command =
      "'" + tool() + "' --quiet --download '" + in + "' '" + m_dir.path("out.wav") +
      "' > '" + m_dir.path("log.txt") + "' 2>&1 & pid=$!; " +
      "for i in $(seq 3000); do ls -l /proc/$pid/fd 2>/dev/null | grep -q shrinking.aac && break; " +
      "sleep 0.002; done; truncate -s " + std::to_string(half) + " '" + in + "'; wait $pid; " +
      "echo \"exit=$?\"; cat '" + m_dir.path("log.txt") + "'";
  // The script looks at the tool's open files up to 3,000 times, 2 ms apart, and cuts the file
  // after that in any case. The wait makes $? the tool's exit code and not that of truncate; the
  // log is printed last so that both arrive in one string.
  std::string output;
  aktest::run(command, &output);
  EXPECT_NE(output.find("exit=4"), std::string::npos) << output;
  // The position is left open, since it depends on how far the tool had read when the file was
  // cut.
  EXPECT_NE(output.find("failed: read error at byte "), std::string::npos) << output;
}

}  // namespace
