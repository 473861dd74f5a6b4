// The encode tool end to end: WAVE files from ffmpeg in, the tool's exit
// code and messages, and the file it writes as ffprobe and ffmpeg read it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "tests/encoders/mp3_parse.h"
#include "tests/support/pcm_compare.h"
#include "tests/support/reference_decoders.h"

namespace {

using namespace aktest;
using namespace enctest;

// Runs the encode tool as a separate process and judges it only by what it leaves behind: exit
// code, stderr text and output file. Tests on the fixture start from a two-second stereo.wav that
// ffmpeg makes in a temporary directory, and may add other inputs with makeWav. runTool starts the
// tool and returns a Result; files that were written are then read back through ffprobe, an ffmpeg
// decode or the MP3 parsers. Each run in a directory reuses the same stderr.txt, so the text is
// copied into the Result before the next run replaces it.
struct Result {
  int exitCode = -1;
  std::string stderrText;
};

// The arguments reach the shell unchanged, so callers put single quotes around paths and around
// values with spaces. A shell that cannot find the tool gives its own code 127, while a status
// that is no normal exit becomes -1; neither can pass for the 0, 1 or 2 the tests expect.
Result runTool(const TempDir& dir, const std::string& arguments) {
  const std::string errors = dir.path("stderr.txt");
  const std::string command = std::string(AKENCODE_PATH) + " " + arguments + " 2>'" + errors + "'";
  const int status = std::system(command.c_str());
  Result result;
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  const std::vector<uint8_t> text = readFile(errors);
  result.stderrText.assign(text.begin(), text.end());
  return result;
}

// The extra options stand after -i, so ffmpeg applies them to the output: channel count, rate or
// sample format. Without a rate option the file holds 2 s at 44100 Hz, which is 88200 sample
// frames.
bool makeWav(const std::string& path, const std::string& extra) {
  return run("ffmpeg -v error -y -bitexact -f lavfi -i sine=frequency=440:sample_rate=44100:duration=2 " +
             extra + " -fflags +bitexact '" + path + "'");
}

class AkEncode : public ::testing::Test {
 protected:
  // Both a skip and a failed assertion here keep the test body from running, so the tests can rely
  // on stereo.wav being there.
  void SetUp() override {
    if (!haveTools({"ffmpeg", "ffprobe"}))
      GTEST_SKIP() << "ffmpeg/ffprobe are not installed (Debian package ffmpeg)";
    ASSERT_TRUE(makeWav(dir.path("stereo.wav"), "-ac 2"));
  }
  // GoogleTest builds a new fixture for each test, so the directory is new too and no output
  // carries over from one test to the next.
  TempDir dir;
};

TEST_F(AkEncode, WritesAGaplessTaggedMp3) {
  const std::string mp3 = dir.path("out.mp3");
  // The title carries a two-byte UTF-8 letter to show that it gets through the command line and
  // the tag intact. The escape \xAD ends where it should because the t after it is no hex digit.
  Result r = runTool(dir, "--title 'T\xC3\xADtulo' --artist 'An Artist' --album 'The Album' "
                          "--tag TCON=Rock '" + dir.path("stereo.wav") + "' '" + mp3 + "'");
  ASSERT_EQ(r.exitCode, 0) << r.stderrText;
  EXPECT_EQ(r.stderrText, "");  // no progress when stderr is no terminal
  std::string tags;
  ASSERT_TRUE(run("ffprobe -v error -show_entries format_tags=title,artist,album,genre -of "
                  "default=noprint_wrappers=1 '" + mp3 + "'", &tags));
  EXPECT_NE(tags.find("TAG:title=T\xC3\xADtulo\n"), std::string::npos) << tags;
  EXPECT_NE(tags.find("TAG:artist=An Artist\n"), std::string::npos) << tags;
  EXPECT_NE(tags.find("TAG:album=The Album\n"), std::string::npos) << tags;
  // TCON is the ID3v2 genre frame, so a tag given by its raw frame name has to come out under
  // ffprobe's name for it.
  EXPECT_NE(tags.find("TAG:genre=Rock\n"), std::string::npos) << tags;
  Pcm decoded, input;
  ASSERT_TRUE(decodeWithFfmpeg(mp3, &decoded));
  Wav wav;
  ASSERT_TRUE(readWav(dir.path("stereo.wav"), &wav));
  ASSERT_TRUE(pcmFromWav(wav, &input));
  // The input has 2 bytes per sample: 88200 frames of stereo are 352800 bytes or 176400 samples.
  // MP3 codes whole frames and adds delay and padding, so the counts agree only if the file tells
  // the decoder how much to trim.
  EXPECT_EQ(decoded.samples.size(), wav.pcm.size() / 2);
  EXPECT_GT(snrDb(atWidth(input, 16), decoded), 20.0);
  const std::vector<uint8_t> bytes = readFile(mp3);
  InfoTag tag;
  ASSERT_TRUE(parseInfoTag(bytes, id3v2Size(bytes), &tag));
  // The byte count in the info tag covers the MP3 stream alone, so the ID3v2 tag in front is
  // subtracted from the file size.
  EXPECT_EQ(tag.bytes, bytes.size() - id3v2Size(bytes));
  EXPECT_FALSE(hasId3v1(bytes));
}

TEST_F(AkEncode, BitrateAndVbrOptionsReachTheEncoder) {
  const std::string cbr = dir.path("cbr.mp3"), vbr = dir.path("vbr.mp3");
  ASSERT_EQ(runTool(dir, "--bitrate 192 '" + dir.path("stereo.wav") + "' '" + cbr + "'").exitCode, 0);
  ASSERT_EQ(runTool(dir, "--vbr 2 '" + dir.path("stereo.wav") + "' '" + vbr + "'").exitCode, 0);
  const std::vector<uint8_t> c = readFile(cbr), v = readFile(vbr);
  InfoTag tag;
  // No tag options were given, so the stream is expected at offset 0, with no ID3v2 tag to step
  // over.
  ASSERT_TRUE(parseInfoTag(c, 0, &tag));
  EXPECT_FALSE(tag.xing);
  // at() throws if there are fewer than two frames, which GoogleTest reports as a failure instead
  // of reading past the end.
  EXPECT_EQ(audioFrames(c, 0).at(1).header.bitrateKbps, 192);
  ASSERT_TRUE(parseInfoTag(v, 0, &tag));
  EXPECT_TRUE(tag.xing);
  EXPECT_EQ(tag.vbrMethod, 4);
}

TEST_F(AkEncode, FoldsSixChannels) {
  ASSERT_TRUE(makeWav(dir.path("six.wav"), "-ac 6"));
  const std::string mp3 = dir.path("six.mp3");
  Result r = runTool(dir, "'" + dir.path("six.wav") + "' '" + mp3 + "'");
  ASSERT_EQ(r.exitCode, 0) << r.stderrText;
  Pcm decoded;
  ASSERT_TRUE(decodeWithFfmpeg(mp3, &decoded));
  // Two samples for each of the 88200 input frames: six channels went in, stereo came out, and the
  // length is unchanged.
  EXPECT_EQ(decoded.samples.size(), 2u * 88200u);
}

// Exit code 2 stands for a command line that cannot be understood: a value that is no number, a
// tag without a value, a missing file name. Exit code 1 stands for a readable request that the
// format, the encoder or the file system turns down.
TEST_F(AkEncode, RefusalsAreReportedAndLeaveNoOutput) {
  ASSERT_TRUE(makeWav(dir.path("deep.wav"), "-ac 2 -c:a pcm_s24le"));
  ASSERT_TRUE(makeWav(dir.path("float.wav"), "-ac 2 -c:a pcm_f32le"));
  // The trailing space separates the input from the output path that the loop appends.
  const std::string in = "'" + dir.path("stereo.wav") + "' ";
  struct Case {
    std::string arguments;
    std::string output;
    int exitCode;
    std::string message;
  };
  // The extension of the output picks the encoder, so the same option can be refused for different
  // reasons: --level 5 does not apply to MP3 at all, while --level 9 is out of FLAC's range. Each
  // row that names an output has its own, so a file left by one row cannot be blamed on another.
  const Case cases[] = {
      {"--vbr 12 " + in, "a.mp3", 1, "akencode: the MP3 encoder refuses --vbr 12 (0 to 9)\n"},
      {"--level 5 " + in, "b.mp3", 1, "akencode: --level does not apply to MP3 output"},
      {"--bitrate 128 --vbr 2 " + in, "c.mp3", 1, "--bitrate and --vbr exclude each other"},
      {"--bitrate 128 " + in, "d.flac", 1, "akencode: --bitrate and --vbr do not apply to FLAC"},
      {"--level 9 " + in, "d2.flac", 1, "akencode: the FLAC encoder refuses --level 9 (0 to 8)"},
      {"'" + dir.path("float.wav") + "' ", "d3.flac", 1, "akencode: the input is not integer PCM"},
      {"--level 1234 " + in, "e.ape", 1, "akencode: the APE encoder refuses this input"},
      {"--bitrate 128 " + in, "e2.ape", 1, "akencode: --bitrate and --vbr do not apply to APE output"},
      {in, "f.ogg", 1, "akencode: unknown output format \".ogg\""},
      {"'" + dir.path("deep.wav") + "' ", "g.mp3", 1,
       "akencode: the MP3 encoder refuses this input (2 channels, 24 bits, 44100 Hz)"},
      {"'" + dir.path("float.wav") + "' ", "h.mp3", 1, "akencode: the input is not integer PCM"},
      {"'" + dir.path("missing.wav") + "' ", "i.mp3", 1, "akencode: cannot open"},
      {"--bitrate fast " + in, "j.mp3", 2, "akencode: --bitrate needs a number, not \"fast\""},
      {"--tag NOVALUE " + in, "k.mp3", 2, "akencode: --tag needs NAME=VALUE"},
      {"--bitrate 100 " + in, "l.mp3", 1,
       "akencode: --bitrate 100 is no MP3 bit rate at 44100 Hz; give one of 32, 40, 48, 56, 64, "
       "80, 96, 112, 128, 160, 192, 224, 256, 320 kbit/s"},
      {"--bitrate 144 " + in, "m.mp3", 1, "akencode: --bitrate 144 is no MP3 bit rate at 44100 Hz"},
      {"--bitrate 1000 " + in, "n.mp3", 1, "akencode: --bitrate 1000 is no MP3 bit rate"},
      // The encoder made before the output fails to open is released (a
      // leak under LeakSanitizer otherwise).
      {in, "missing-dir/o.mp3", 1, "akencode: cannot create"},
      {in, "", 2, "akencode: give one input and one output file"},
  };
  for (const Case& c : cases) {
    const std::string output = c.output.empty() ? "" : "'" + dir.path(c.output) + "'";
    Result r = runTool(dir, c.arguments + output);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.arguments << output;
    // The message is searched for as a part of stderr, so a row may give just the start or the
    // telling words.
    EXPECT_NE(r.stderrText.find(c.message), std::string::npos) << r.stderrText;
    if (!c.output.empty()) {
      EXPECT_TRUE(readFile(dir.path(c.output)).empty()) << c.output;
    }
  }
}

// MP3 has a separate bit rate table for low sample rates. 144 is accepted here but refused at
// 44100 Hz in the table above; 192 is the other way round.
TEST_F(AkEncode, LowRatesTakeTheirOwnBitRates) {
  ASSERT_TRUE(makeWav(dir.path("low.wav"), "-ac 1 -ar 22050"));
  const std::string in = "'" + dir.path("low.wav") + "' ";
  EXPECT_EQ(runTool(dir, "--bitrate 144 " + in + "'" + dir.path("a.mp3") + "'").exitCode, 0);
  const Result r = runTool(dir, "--bitrate 192 " + in + "'" + dir.path("b.mp3") + "'");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.stderrText.find("is no MP3 bit rate at 22050 Hz; give one of 8, 16, 24,"),
            std::string::npos)
      << r.stderrText;
}

// The output named as the input, directly or through a link, is refused
// before anything is written.
TEST_F(AkEncode, RefusesToWriteOverItsInput) {
  // The tool makes this MP3 first, so that the input has an extension that is also valid for
  // output. It is no WAVE file, yet the message expected below is about the two names being one
  // file, so that check must not wait for the input to be parsed.
  const std::string mp3 = dir.path("in.mp3");
  ASSERT_EQ(runTool(dir, "'" + dir.path("stereo.wav") + "' '" + mp3 + "'").exitCode, 0);
  ASSERT_TRUE(run("ln -s '" + mp3 + "' '" + dir.path("link.mp3") + "'"));
  const std::vector<uint8_t> bytes = readFile(mp3);
  for (const std::string& output : {mp3, dir.path("link.mp3")}) {
    const Result r = runTool(dir, "'" + mp3 + "' '" + output + "'");
    EXPECT_EQ(r.exitCode, 1) << r.stderrText;
    EXPECT_NE(r.stderrText.find("is the input file"), std::string::npos) << r.stderrText;
    // Opening the file for writing would already have emptied it, so equal bytes show that the
    // refusal came first.
    EXPECT_EQ(readFile(mp3), bytes);
  }
}

// Stands outside the fixture because it needs no ffmpeg and so runs where the others are skipped.
// The chunk claims 0x7FFFFFFF bytes while 4 follow its header.
TEST(AkEncodeWav, ADamagedHeaderIsRefused) {
  TempDir dir;
  // RIFF/WAVE with a format chunk that claims more bytes than the file has.
  const std::vector<uint8_t> bad = {'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E',
                                    'f', 'm', 't', ' ', 0xFF, 0xFF, 0xFF, 0x7F, 1, 0, 2, 0};
  ASSERT_TRUE(writeFile(dir.path("bad.wav"), bad));
  Result r = runTool(dir, "'" + dir.path("bad.wav") + "' '" + dir.path("bad.mp3") + "'");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.stderrText.find("damaged format chunk"), std::string::npos) << r.stderrText;
}

}  // namespace
