// Round trips through independent tools: WAVE files made by ffmpeg, encoded
// here, decoded by ffmpeg to exactly the input's length and compared.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "tests/encoders/encoder_fixture.h"
#include "tests/encoders/mp3_parse.h"
#include "tests/support/pcm_compare.h"
#include "tests/support/reference_decoders.h"

namespace {

using namespace aktest;
using namespace enctest;

// Two tones per channel, different in each channel, so that a shift, a swap
// or noise in place of the input all show in the ratio.
std::string makeWav(const TempDir& dir, int channels, int bits) {
  const std::string path = dir.path("in.wav");
  const char* expressions[] = {"0.4*sin(2*PI*440*t)+0.3*sin(2*PI*3700*t)",
                               "0.4*sin(2*PI*660*t)+0.3*sin(2*PI*2900*t)", "0"};
  std::string expr = expressions[0];
  // Channels past the second get the expression "0", so a third channel is silent.
  for (int c = 1; c < channels; ++c) expr += std::string("|") + expressions[c < 3 ? c : 2];
  const std::string command = "ffmpeg -v error -y -bitexact -f lavfi -i 'aevalsrc=" + expr +
                              ":s=44100:d=2' -c:a " + (bits == 8 ? "pcm_u8" : "pcm_s16le") +
                              " -fflags +bitexact '" + path + "'";
  // An empty path tells the caller that ffmpeg failed.
  return run(command) ? path : std::string();
}

// Start, the feeding and Finish must run in this order, and the sink's bytes are written out only
// after Finish, when the stream is complete. The first step to fail ends the encode and leaves no
// file written.
bool encodeFile(const Wav& wav, int chunk, const std::string& out) {
  EncoderRef encoder;
  RecordingSink sink;
  if (encoder->Start(&sink, &wav.format) != 0) return false;
  if (!feed(encoder.encoder, wav.pcm, chunk)) return false;
  if (encoder->Finish() != 0) return false;
  return writeFile(out, sink.bytes());
}

typedef std::tuple<int, int, int> RoundTrip;  // channels, bits, chunk (0: random)

class Mp3RoundTrip : public ::testing::TestWithParam<RoundTrip> {
 protected:
  // A skip raised in SetUp keeps the test body from running, so the body may take ffmpeg for
  // granted.
  void SetUp() override {
    if (!haveTools({"ffmpeg"})) GTEST_SKIP() << "ffmpeg is not installed (Debian package ffmpeg)";
  }
};

TEST_P(Mp3RoundTrip, DecodesToTheInputsLengthAndSignal) {
  const int channels = std::get<0>(GetParam());
  const int bits = std::get<1>(GetParam());
  const int chunk = std::get<2>(GetParam());
  TempDir dir;
  const std::string in = makeWav(dir, channels, bits);
  ASSERT_FALSE(in.empty());
  Wav wav;
  ASSERT_TRUE(readWav(in, &wav));
  ASSERT_EQ(wav.format.nChannels, channels);
  ASSERT_EQ(wav.format.wBitsPerSample, bits);
  const std::string mp3 = dir.path("out.mp3");
  ASSERT_TRUE(encodeFile(wav, chunk, mp3));

  Pcm decoded, input;
  ASSERT_TRUE(decodeWithFfmpeg(mp3, &decoded));
  ASSERT_TRUE(pcmFromWav(wav, &input));
  // The ratio is taken between sample values, so 8-bit input must first be brought to the 16-bit
  // scale of the decoded signal.
  input = atWidth(input, 16);
  // Gapless through the info-tag frame: not one sample more or less.
  ASSERT_EQ(decoded.samples.size(), input.samples.size());
  const double aligned = snrDb(input, decoded, 0);
  EXPECT_GT(aligned, 20.0);
  // The match must be best with no shift at all: reading the decoded signal one sample or 1105
  // samples off, either way, has to cost more than 6 dB. This catches a stream of the right length
  // whose content has moved, which the size check above cannot see.
  for (int lag : {-1, 1, -1105, 1105}) EXPECT_GT(aligned, snrDb(input, decoded, lag) + 6) << lag;
}

// GoogleTest wants unique names made of letters, digits and underscores, so chunk 0 is spelled
// out: (1, 8, 0) becomes Mono8Bit_RandomChunks and (2, 16, 4097) becomes Stereo16Bit_Chunk4097.
std::string roundTripName(const ::testing::TestParamInfo<RoundTrip>& info) {
  const int chunk = std::get<2>(info.param);
  return std::string(std::get<0>(info.param) == 1 ? "Mono" : "Stereo") +
         std::to_string(std::get<1>(info.param)) + "Bit_" +
         (chunk == 0 ? std::string("RandomChunks") : "Chunk" + std::to_string(chunk));
}

// Combine runs the full product, 2 * 2 * 4 = 16 cases. The fixed chunk sizes are all odd, so they
// do not line up with even-sized sample blocks.
INSTANTIATE_TEST_SUITE_P(Table, Mp3RoundTrip,
                         ::testing::Combine(::testing::Values(1, 2), ::testing::Values(8, 16),
                                            ::testing::Values(1, 3, 4097, 0)),
                         roundTripName);

TEST(Mp3RoundTripFolding, ASilentThirdChannelLeavesTheOthersAsTheyWere) {
  if (!haveTools({"ffmpeg"})) GTEST_SKIP() << "ffmpeg is not installed (Debian package ffmpeg)";
  TempDir dir;
  const std::string in = makeWav(dir, 3, 16);
  ASSERT_FALSE(in.empty());
  Wav wav;
  ASSERT_TRUE(readWav(in, &wav));
  ASSERT_EQ(wav.format.nChannels, 3);
  const std::string mp3 = dir.path("out.mp3");
  ASSERT_TRUE(encodeFile(wav, 0, mp3));
  Pcm decoded, input;
  ASSERT_TRUE(decodeWithFfmpeg(mp3, &decoded));
  ASSERT_TRUE(pcmFromWav(wav, &input));
  // The first two channels of the input are what the stereo stream must hold.
  Pcm expected = input;
  expected.channels = 2;
  expected.samples.clear();
  // Takes the first two samples of each group of three, so a b 0 c d 0 becomes a b c d; the i + 2
  // bound keeps an incomplete last group out.
  for (size_t i = 0; i + 2 < input.samples.size(); i += 3) {
    expected.samples.push_back(input.samples[i]);
    expected.samples.push_back(input.samples[i + 1]);
  }
  ASSERT_EQ(decoded.samples.size(), expected.samples.size());
  // The ratio also guards the level: had folding halved the two channels, the error would be half
  // the signal and the ratio only about 6 dB.
  EXPECT_GT(snrDb(expected, decoded), 20.0);
}

TEST(Mp3Tags, FfprobeReadsTheTextTags) {
  if (!haveTools({"ffprobe", "ffmpeg"}))
    GTEST_SKIP() << "ffmpeg/ffprobe are not installed (Debian package ffmpeg)";
  TempDir dir;
  const std::string in = makeWav(dir, 2, 16);
  Wav wav;
  ASSERT_TRUE(readWav(in, &wav));
  EncoderRef encoder;
  RecordingSink sink;
  // The tags are set before Start because they are expected in the ID3v2 block that leads the
  // stream.
  encoder->SetTitle(L"Caf\u00E9 Song");
  encoder->SetArtist(L"The Artist");
  encoder->SetAlbum(L"An Album");
  encoder->SetTag(L"TCON", L"Jazz");
  // Setting the title again must replace the first one; the search below looks for the second text
  // only.
  encoder->SetTitle(L"Caf\u00E9 Song 2");
  ASSERT_EQ(encoder->Start(&sink, &wav.format), 0);
  ASSERT_TRUE(feed(encoder.encoder, wav.pcm, 0));
  ASSERT_EQ(encoder->Finish(), 0);
  const std::string mp3 = dir.path("tags.mp3");
  ASSERT_TRUE(writeFile(mp3, sink.bytes()));
  std::string text;
  ASSERT_TRUE(run("ffprobe -v error -show_entries format_tags=title,artist,album,genre -of "
                  "default=noprint_wrappers=1 '" + mp3 + "'", &text));
  // The newline in the searched text pins the end of the value, so a longer title would not pass.
  // C3 A9 is the UTF-8 form of the e-acute given as a wide character above.
  EXPECT_NE(text.find("TAG:title=Caf\xC3\xA9 Song 2\n"), std::string::npos) << text;
  EXPECT_NE(text.find("TAG:artist=The Artist\n"), std::string::npos) << text;
  EXPECT_NE(text.find("TAG:album=An Album\n"), std::string::npos) << text;
  EXPECT_NE(text.find("TAG:genre=Jazz\n"), std::string::npos) << text;
  const std::vector<uint8_t>& bytes = sink.bytes();
  InfoTag tag;
  // The info-tag frame is expected right behind the ID3v2 tag, so the tag's size serves as the
  // frame's offset.
  ASSERT_TRUE(parseInfoTag(bytes, id3v2Size(bytes), &tag));
  // The byte count in the info tag covers the stream from that frame to the end, without the ID3v2
  // tag in front.
  EXPECT_EQ(tag.bytes, bytes.size() - id3v2Size(bytes));
  EXPECT_FALSE(hasId3v1(bytes));
  Pcm decoded;
  ASSERT_TRUE(decodeWithFfmpeg(mp3, &decoded));
  // The WAVE data is counted in bytes and the decoded samples are 16-bit values of both channels,
  // hence the division by 2.
  EXPECT_EQ(decoded.samples.size(), wav.pcm.size() / 2);
}

TEST(Mp3RoundTripLame, LameDecodesToTheInputsLength) {
  if (!haveTools({"lame", "ffmpeg"}))
    GTEST_SKIP() << "lame/ffmpeg are not installed (Debian packages lame, ffmpeg)";
  TempDir dir;
  const std::string in = makeWav(dir, 2, 16);
  Wav wav;
  ASSERT_TRUE(readWav(in, &wav));
  const std::string mp3 = dir.path("out.mp3");
  ASSERT_TRUE(encodeFile(wav, 4097, mp3));
  // With -t lame writes bare samples without a WAVE header, so the file size can be compared
  // directly with the input's data size.
  ASSERT_TRUE(run("lame --quiet --decode -t '" + mp3 + "' '" + dir.path("dec.raw") + "'"));
  EXPECT_EQ(readFile(dir.path("dec.raw")).size(), wav.pcm.size());
}

}  // namespace
