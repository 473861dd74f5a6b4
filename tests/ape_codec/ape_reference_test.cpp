// The codec library against the independent tools: JMAC makes streams at
// every level from deterministic signals and ffmpeg decodes them; our
// decompressor gives ffmpeg's PCM (and, where ffmpeg itself reports a CRC
// mismatch, the source), and ffmpeg decodes our compressor's streams to
// exactly their input with no CRC complaint and reads our APEv2 tags.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "platform/ape/ape_compress.h"
#include "platform/ape/ape_tag.h"
#include "tests/ape_codec/codec_test_support.h"
#include "tests/support/test_support.h"

namespace {

// Runs the codec in both directions for six PCM shapes at five compression levels, with files on
// disk as the meeting point between processes. A fixture owns one temporary directory for the
// suite and skips its tests when a tool is absent. Each parameterized test generates its own
// source PCM, then either has JMAC encode it and compares two decoders, or encodes it in memory
// and lets ffmpeg decode the file. A separate plain test checks tags and needs only ffprobe, so it
// still runs where Java is missing.
struct Variant {
  const char* name;
  int rate;
  int channels;
  int bits;
};

// The names become parts of file names in the shared directory and the suffixes of test names, so
// they must stay unique and use only letters, digits and underscores.
const Variant kVariants[] = {
    {"mono8_8k", 8000, 1, 8},       {"stereo8_22k", 22050, 2, 8},   {"mono16_48k", 48000, 1, 16},
    {"stereo16_44k", 44100, 2, 16}, {"stereo24_96k", 96000, 2, 24}, {"mono24_44k", 44100, 1, 24},
};

// Anything other than 8 or 16 falls through to 24-bit, so a new width in the table needs its own
// case here. 8-bit PCM is unsigned, as in WAVE files.
const char* rawFormat(int bits) { return bits == 8 ? "u8" : bits == 16 ? "s16le" : "s24le"; }

class ReferenceTest : public ::testing::TestWithParam<Variant> {
 protected:
  static void SetUpTestSuite() {
    s_dir = new aktest::TempDir;
    // Checked once per suite; the directory is made first and regardless, so the teardown has the
    // same thing to delete whether or not the tests were skipped.
    s_tools = aktest::haveTools({"ffmpeg", "ffprobe", "java"}) && aktest::run("test -f /usr/share/java/jmac.jar");
  }
  static void TearDownTestSuite() {
    delete s_dir;
    s_dir = nullptr;
  }
  void SetUp() override {
    if (!s_tools) GTEST_SKIP() << "needs ffmpeg, java and JMAC";
  }

  // The variant's source PCM: a tone with pink noise, loud enough to clip.
  std::vector<uint8_t> source(const Variant& v) {
    const std::string path = s_dir->path(std::string(v.name) + ".raw");
    // The fixed noise seed and -bitexact keep the signal repeatable, and -y lets the second test
    // overwrite the raw file the first one left. Two seconds of stereo16_44k come to 2 * 44100 * 4
    // = 352800 bytes.
    const std::string command = "ffmpeg -v error -y -bitexact -f lavfi -i sine=frequency=440:sample_rate=" +
                                std::to_string(v.rate) + ":duration=2 -f lavfi -i anoisesrc=d=2:c=pink:r=" +
                                std::to_string(v.rate) +
                                ":a=0.5:seed=3 -filter_complex \"[0][1]amix=inputs=2:normalize=0,volume=1.5\" -ac " +
                                std::to_string(v.channels) + " -f " + rawFormat(v.bits) + " " + path;
    // A failed command is recorded but does not stop the caller, which is why both tests assert
    // that the result is not empty.
    EXPECT_TRUE(aktest::run(command));
    return aktest::readFile(path);
  }

  // ffmpeg's decode of `path` in the file's width; *crcErrors counts the
  // frames it reported with a CRC mismatch.
  std::vector<uint8_t> ffmpegDecode(const std::string& path, int bits, int* crcErrors) {
    const std::string out = path + ".pcm", log = path + ".log";
    // The CRC option stands before -i so that it applies to the decoder of the input. Error
    // messages go to the log, the only place where a mismatch can be counted.
    EXPECT_TRUE(aktest::run("ffmpeg -v error -y -err_detect crccheck -i " + path + " -f " + rawFormat(bits) + " " +
                            out + " 2> " + log));
    std::string text;
    aktest::run("cat " + log, &text);
    *crcErrors = 0;
    for (size_t at = text.find("CRC mismatch"); at != std::string::npos; at = text.find("CRC mismatch", at + 1))
      ++*crcErrors;
    return aktest::readFile(out);
  }

  static aktest::TempDir* s_dir;
  static bool s_tools;
};
aktest::TempDir* ReferenceTest::s_dir = nullptr;
bool ReferenceTest::s_tools = false;

TEST_P(ReferenceTest, OurDecodeOfJmacStreamsIsFfmpegs) {
  const Variant& v = GetParam();
  const std::vector<uint8_t> pcm = source(v);
  ASSERT_FALSE(pcm.empty());
  const std::string wav = s_dir->path(std::string(v.name) + ".wav");
  ASSERT_TRUE(aktest::writeFile(wav, apetest::plainWav(pcm, v.rate, v.channels, v.bits)));
  for (int level = 1; level <= 5; ++level) {
    SCOPED_TRACE("level " + std::to_string(level * 1000));
    const std::string ape = s_dir->path(std::string(v.name) + std::to_string(level) + ".ape");
    // JMAC takes the level as a single digit, so c3 here is what the trace calls level 3000.
    ASSERT_TRUE(aktest::run("java -jar /usr/share/java/jmac.jar c" + std::to_string(level) + " " + wav + " " + ape +
                            " > /dev/null 2>&1"));
    int crcErrors = 0;
    const std::vector<uint8_t> reference = ffmpegDecode(ape, v.bits, &crcErrors);
    apetest::Decoded ours = apetest::decode(aktest::readFile(ape));
    ASSERT_EQ(ours.createError, 0);
    EXPECT_TRUE(ours.errors.empty());
    if (crcErrors == 0) {
      EXPECT_TRUE(ours.pcm == reference);
    } else {
      // ffmpeg rounds the long filters' sums in 64 bits where this encoder
      // wrapped them in 32; the check picks the encoder's way.
      EXPECT_TRUE(ours.pcm == pcm);
      // Confirms that the reported mismatch was a real difference in ffmpeg's output, which is
      // what justifies not using it as the reference.
      EXPECT_FALSE(reference == pcm);
    }
  }
}

TEST_P(ReferenceTest, FfmpegDecodesOurStreamsToTheInput) {
  const Variant& v = GetParam();
  const std::vector<uint8_t> pcm = source(v);
  ASSERT_FALSE(pcm.empty());
  const WAVEFORMATEX format = apetest::pcmFormat(v.channels, v.bits, v.rate);
  for (int level = 1000; level <= 5000; level += 1000) {
    SCOPED_TRACE("level " + std::to_string(level));
    // The odd chunk sizes cut through sample blocks: with 4-byte blocks the first 7 bytes end 3
    // bytes into the second block, so the compressor has to carry the remainder into the next
    // call.
    const std::vector<uint8_t> stream = apetest::encode(pcm, format, level, {7, 1 << 16, 12345, 3});
    ASSERT_FALSE(stream.empty());
    const std::string ape = s_dir->path(std::string(v.name) + "_ours" + std::to_string(level) + ".ape");
    ASSERT_TRUE(aktest::writeFile(ape, stream));
    int crcErrors = -1;
    EXPECT_TRUE(ffmpegDecode(ape, v.bits, &crcErrors) == pcm);
    // Must follow the decode above, which fills in the count.
    EXPECT_EQ(crcErrors, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Jmac, ReferenceTest, ::testing::ValuesIn(kVariants),
                         [](const ::testing::TestParamInfo<Variant>& i) { return std::string(i.param.name); });

TEST(ReferenceTagTest, FfprobeReadsOurApeTag) {
  if (!aktest::haveTools({"ffprobe"})) GTEST_SKIP() << "needs ffprobe";
  aktest::TempDir dir;
  const std::vector<uint8_t> pcm = apetest::makePcm(2, 16, 20000, 1);
  apetest::MemoryIO io;
  CAPECompress compressor;
  const WAVEFORMATEX format = apetest::pcmFormat(2, 16, 44100);
  ASSERT_EQ(compressor.StartEx(&io, &format), 0);
  std::vector<uint8_t> copy(pcm);
  ASSERT_EQ(compressor.AddData(copy.data(), int(copy.size())), 0);
  ASSERT_EQ(compressor.Finish(nullptr, 0, 0), 0);
  // The tag works on the same memory stream as the compressor, after Finish, so the saved file
  // holds the complete audio as well as the tag.
  CAPETag tag(&io, FALSE);
  ASSERT_EQ(tag.SetFieldString(L"Title", L"Caf\u00e9"), 0);
  ASSERT_EQ(tag.SetFieldString(L"Artist", L"Somebody"), 0);
  ASSERT_EQ(tag.Save(), 0);
  const std::string path = dir.path("tagged.ape");
  ASSERT_TRUE(aktest::writeFile(path, io.bytes()));
  std::string out;
  ASSERT_TRUE(aktest::run("ffprobe -v error -show_entries format_tags -of flat " + path, &out));
  // U+00E9 is the two bytes C3 A9 in UTF-8, so this also proves that the wide string was converted
  // rather than cut to one byte.
  EXPECT_NE(out.find("format.tags.Title=\"Caf\xC3\xA9\""), std::string::npos) << out;
  EXPECT_NE(out.find("format.tags.Artist=\"Somebody\""), std::string::npos) << out;
}

}  // namespace
