// The APE classes end to end: JMAC's files through akdecode (the server's
// graph) against ffmpeg's decode, with tags around them, seeking and a cut
// file; our files through akencode against ffmpeg and ffprobe.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ape/ape_tag.h"
#include "tests/ape_codec/codec_test_support.h"
#include "tests/support/test_support.h"

namespace {

// One signal layout and the JMAC level to compress it with. The level is the digit from 1 to 5
// that follows "c" on JMAC's command line, not the thousands that akencode takes.
struct Variant {
  const char* name;
  int rate, channels, bits, level;
};

const Variant kVariants[] = {
    {"stereo16_fast", 44100, 2, 16, 1},   {"stereo16_normal", 44100, 2, 16, 2},
    {"stereo16_high", 44100, 2, 16, 3},   {"stereo16_extrahigh", 44100, 2, 16, 4},
    {"stereo16_insane", 44100, 2, 16, 5}, {"mono8_8k_normal", 8000, 1, 8, 2},
    {"stereo24_96k_high", 96000, 2, 24, 3}, {"mono24_48k_insane", 48000, 1, 24, 5},
};

// Raw sample layouts as WAVE stores them: 8-bit samples are unsigned, wider ones signed and
// little-endian. Every depth other than 8 and 16 is taken as 24.
const char* rawFormat(int bits) { return bits == 8 ? "u8" : bits == 16 ? "s16le" : "s24le"; }

struct ToolRun {
  int exitCode = -1;
  std::string output;
};

ToolRun runTool(const std::string& path, const std::string& arguments) {
  ToolRun r;
  // The shell prints the tool's exit status after its output, so one captured string carries both.
  // The redirect binds to the tool alone and brings its error text along.
  aktest::run("'" + path + "' " + arguments + " 2>&1; echo \"exit=$?\"", &r.output);
  // The marker is searched from the end because the tool's own text might contain "exit=" too.
  // Output ending in "exit=0" gives 0, and without a marker the code stays at -1, which no check
  // for 0 accepts.
  const size_t at = r.output.rfind("exit=");
  if (at != std::string::npos) r.exitCode = std::stoi(r.output.substr(at + 5));
  return r;
}

class ApePlaybackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!aktest::haveTools({"ffmpeg", "ffprobe", "java"}) || !aktest::run("test -f /usr/share/java/jmac.jar"))
      GTEST_SKIP() << "needs ffmpeg, java and JMAC";
  }

  // Source PCM and a plain WAVE file of it for JMAC.
  std::vector<uint8_t> source(const Variant& v, const std::string& wav, double seconds = 3) {
    const std::string raw = wav + ".raw";
    const std::string rate = std::to_string(v.rate), d = std::to_string(seconds);
    // The noise seed is fixed, so each run gets the same signal. The two inputs are summed without
    // rescaling, then spread over or kept in the wanted number of channels and written as
    // headerless samples.
    EXPECT_TRUE(aktest::run("ffmpeg -v error -y -bitexact -f lavfi -i sine=frequency=440:sample_rate=" + rate +
                            ":duration=" + d + " -f lavfi -i anoisesrc=d=" + d + ":c=pink:r=" + rate +
                            ":a=0.4:seed=3 -filter_complex \"[0][1]amix=inputs=2:normalize=0\" -ac " +
                            std::to_string(v.channels) + " -f " + rawFormat(v.bits) + " " + raw));
    std::vector<uint8_t> pcm = aktest::readFile(raw);
    // The WAVE file is built here from the raw samples, so the returned PCM and JMAC's input are
    // the same bytes.
    EXPECT_TRUE(aktest::writeFile(wav, apetest::plainWav(pcm, v.rate, v.channels, v.bits)));
    return pcm;
  }

  std::string jmac(const std::string& wav, int level) {
    // The level is part of the name: "a.wav" at level 2 becomes "a.wav2.ape".
    const std::string ape = wav + std::to_string(level) + ".ape";
    EXPECT_TRUE(aktest::run("java -jar /usr/share/java/jmac.jar c" + std::to_string(level) + " " + wav + " " +
                            ape + " > /dev/null 2>&1"));
    return ape;
  }

  std::vector<uint8_t> ffmpegPcm(const std::string& path, int bits) {
    const std::string out = path + ".ff";
    // The output layout is chosen by the same function as the source's, so the two byte vectors
    // can be compared directly.
    EXPECT_TRUE(aktest::run("ffmpeg -v error -y -i " + path + " -f " + rawFormat(bits) + " " + out));
    return aktest::readFile(out);
  }

  // akdecode's WAVE output: the splitter's PCM as the graph plays it.
  std::vector<uint8_t> played(const std::string& path, const std::string& options = "") {
    const std::string wav = path + ".played.wav";
    // The options go in front of the two paths. A failing tool is reported with its output, and
    // the WAVE file is then read anyway, so a caller may see empty PCM after the first failure.
    const ToolRun r = runTool(AK_AKDECODE_PATH, options + " " + path + " " + wav);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    aktest::Wav decoded;
    EXPECT_TRUE(aktest::readWav(wav, &decoded));
    return decoded.pcm;
  }

  aktest::TempDir m_dir;
};

TEST_F(ApePlaybackTest, GraphPlaysJmacFilesAsFfmpegDecodesThem) {
  for (const Variant& v : kVariants) {
    SCOPED_TRACE(v.name);
    const std::string wav = m_dir.path(std::string(v.name) + ".wav");
    const std::vector<uint8_t> pcm = source(v, wav);
    const std::string ape = jmac(wav, v.level);
    const std::vector<uint8_t> reference = ffmpegPcm(ape, v.bits);
    // ffmpeg's decode is checked against the source first. If this fails, the file or the
    // reference is at fault; if only the next line fails, the graph is.
    EXPECT_TRUE(reference == pcm);
    EXPECT_TRUE(played(ape) == reference);
  }
}

TEST_F(ApePlaybackTest, TagsAroundTheStreamSeekingAndACutFile) {
  const Variant v = {"tagged", 44100, 2, 16, 2};
  const std::string wav = m_dir.path("tagged.wav");
  const std::vector<uint8_t> pcm = source(v, wav, 5);
  // A ten-byte ID3v2.3 header announcing 30 bytes of body, which follow as zeros. The APE stream
  // therefore starts at byte 40, and the player has to find it there.
  std::vector<uint8_t> file = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 30};
  file.insert(file.end(), 30, 0);
  const std::vector<uint8_t> stream = aktest::readFile(jmac(wav, 2));
  file.insert(file.end(), stream.begin(), stream.end());
  // The tag is written to the file image in memory, and the result goes to disk afterwards.
  apetest::MemoryIO io(file);
  CAPETag tag(&io, FALSE);
  ASSERT_EQ(tag.SetFieldString(L"Title", L"Around"), 0);
  ASSERT_EQ(tag.Save(), 0);
  const std::string tagged = m_dir.path("tagged.ape");
  ASSERT_TRUE(aktest::writeFile(tagged, io.bytes()));
  EXPECT_TRUE(played(tagged) == pcm);

  // The first sample after --seek is the one that holds the time.
  const std::vector<uint8_t> after = played(tagged, "--seek 1.5");
  // 1.5 s at 44100 Hz is block 66150, and a 16-bit stereo block takes 4 bytes, so exactly 264600
  // bytes are missing from the front.
  ASSERT_EQ(after.size(), pcm.size() - size_t(66150) * 4);
  EXPECT_TRUE(std::equal(after.begin(), after.end(), pcm.begin() + 66150 * 4));
  // Through the simulated download too.
  EXPECT_TRUE(played(tagged, "--download") == pcm);

  // Cut inside the last frame: exact up to the damage.
  std::vector<uint8_t> cut(stream.begin(), stream.end() - 60000);
  const std::string cutPath = m_dir.path("cut.ape");
  ASSERT_TRUE(aktest::writeFile(cutPath, cut));
  const std::vector<uint8_t> partial = played(cutPath);
  // Five seconds are 220500 blocks: two full frames of 73728 and a last one of 73044. Output
  // beyond two frames shows that the damaged frame's intact beginning is played as well, not
  // dropped whole.
  EXPECT_GT(partial.size(), size_t(2 * 73728) * 4);
  EXPECT_LT(partial.size(), pcm.size());
  EXPECT_TRUE(std::equal(partial.begin(), partial.end(), pcm.begin()));
}

TEST_F(ApePlaybackTest, AkencodeWritesWhatFfmpegDecodesExactly) {
  const Variant v = {"encoded", 44100, 2, 16, 3};
  const std::string wav = m_dir.path("encoded.wav");
  const std::vector<uint8_t> pcm = source(v, wav);
  // The empty entry leaves the level to akencode's default. All rounds write to the same path, so
  // each one replaces the file before it.
  for (const char* level : {"", "--level 1000 ", "--level 3000 ", "--level 5000 "}) {
    SCOPED_TRACE(level);
    const std::string ape = m_dir.path("encoded.ape");
    const ToolRun r = runTool(AK_AKENCODE_PATH, std::string(level) + "--title \"Some Title\" " + wav + " " + ape);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    std::string log;
    // The crccheck option makes ffmpeg verify the frames' checksums, and its complaints land in
    // the log through the redirect. The samples are compared separately below.
    aktest::run("ffmpeg -v error -err_detect crccheck -i " + ape + " -f s16le -y " + ape + ".raw 2>&1", &log);
    EXPECT_EQ(log.find("CRC"), std::string::npos) << log;
    EXPECT_TRUE(aktest::readFile(ape + ".raw") == pcm);
    std::string tags;
    aktest::run("ffprobe -v error -show_entries format_tags -of flat " + ape, &tags);
    EXPECT_NE(tags.find("format.tags.Title=\"Some Title\""), std::string::npos) << tags;
    EXPECT_TRUE(played(ape) == pcm);
  }
  // 1234 is a number but not a level the encoder knows, so the tool must end with a nonzero
  // status.
  const ToolRun refused = runTool(AK_AKENCODE_PATH, "--level 1234 " + wav + " " + m_dir.path("refused.ape"));
  EXPECT_NE(refused.exitCode, 0);
}

}  // namespace
