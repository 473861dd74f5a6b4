// ADPCM carried in ASF files by ffmpeg, played through the ASF splitter and
// the ADPCM decoder: Microsoft ADPCM equals ffmpeg's decode of the file, IMA
// ADPCM sox's decode of the same blocks copied into a WAVE file.
#include <gtest/gtest.h>

#include <string>

#include "splitters/asf/asf_splitter.h"
#include "framework/class_list.h"
#include "tests/adpcm/adpcm_test_support.h"
#include "tests/support/fixtures.h"
#include "tests/support/graph_playback.h"
#include "tests/support/named_cases.h"
#include "tests/support/pcm_compare.h"
#include "tests/support/reference_decoders.h"

namespace {

const aktest::FilterMaker kAsfSplitter{classInfo(kAsfSplitterRow).text,
                                       CAsfSplitter::CreateInstance};

struct AsfCase {
  const char* name;
  int rate;
  int channels;
  const char* codec;
  bool ima;
};

void PrintTo(const AsfCase& c, std::ostream* os) { *os << c.name; }

class AdpcmInAsfTest : public ::testing::TestWithParam<AsfCase> {};

TEST_P(AdpcmInAsfTest, PlaysAsTheReferenceDecodes) {
  AKTEST_REQUIRE_TOOLS("ffmpeg", "sox");
  const AsfCase& c = GetParam();
  aktest::Signal signal;
  signal.sampleRate = c.rate;
  signal.channels = c.channels;
  signal.seconds = 1.5;
  const std::string asf = aktest::makeFixture(
      signal, std::string("ffmpeg -v error -y -i {in} -c:a ") + c.codec + " -f asf {out}", "asf");
  ASSERT_FALSE(asf.empty()) << aktest::lastToolOutput();
  aktest::Pcm reference;
  if (c.ima) {
    const std::string wav =
        aktest::makeFixtureFrom(asf, "ffmpeg -v error -y -i {in} -c copy {out}", "wav");
    ASSERT_FALSE(wav.empty()) << aktest::lastToolOutput();
    ASSERT_TRUE(aktest::decodeWithTool("sox {in} -e signed -b 16 {out}", wav, &reference))
        << aktest::lastToolOutput();
  } else {
    ASSERT_TRUE(aktest::decodeWithFfmpeg(asf, &reference)) << aktest::lastToolOutput();
  }
  const aktest::Played played = aktest::playFile(asf, kAsfSplitter, {adpcmtest::kAdpcmDecoder});
  ASSERT_TRUE(played.ok) << played.error;
  ASSERT_EQ(played.streams.size(), 1u);
  EXPECT_EQ(played.streams[0].decoder, adpcmtest::kAdpcmDecoder.name);
  EXPECT_TRUE(aktest::pcmMatches(played.streams[0].pcm, reference));
}

const AsfCase kCases[] = {
    {"ms_stereo_44k", 44100, 2, "adpcm_ms", false},
    {"ms_mono_11k", 11025, 1, "adpcm_ms", false},
    {"ima_stereo_48k", 48000, 2, "adpcm_ima_wav", true},
    {"ima_mono_22k", 22050, 1, "adpcm_ima_wav", true},
};
AKTEST_NAMED_CASES(Files, AdpcmInAsfTest, kCases);

}  // namespace
