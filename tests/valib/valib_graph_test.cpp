// The decoding graph over streams that ffmpeg makes: its PCM against
// ffmpeg's own decode (the same decoders: exact), against liba52 and libdca
// (within their measured rounding), and each channel's tone at its WAVE
// position.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "platform/valib/dvd_graph.h"
#include "tests/support/test_support.h"
#ifdef AK_HAVE_REFERENCE_DECODERS
#include "tests/valib/reference_decoders.h"
#endif
#include "tests/valib/valib_frames.h"

using namespace valib;
using namespace valibtest;

namespace {

enum class Repack { kNone, kBe14, kLe14 };
enum class Reference { kNone, kLiba52, kLibdca };

struct GraphCase {
  const char* name;
  // ffmpeg arguments between the source and the output file.
  const char* encode;
  // "stereo48", "stereo44", "mono32" or "tones51".
  const char* source;
  Repack repack;
  int format;
  int channels;
  int rate;
  Reference reference;
};

const GraphCase kGraphCases[] = {
    {"ac3_stereo_48k", "-c:a ac3 -b:a 192k -f ac3", "stereo48", Repack::kNone, kFormatAc3, 2, 48000,
     Reference::kLiba52},
    {"ac3_stereo_44k_alternating_sizes", "-c:a ac3 -b:a 192k -f ac3", "stereo44", Repack::kNone,
     kFormatAc3, 2, 44100, Reference::kLiba52},
    {"ac3_mono_32k", "-c:a ac3 -b:a 96k -f ac3", "mono32", Repack::kNone, kFormatAc3, 1, 32000,
     Reference::kLiba52},
    {"ac3_5_1", "-c:a ac3 -b:a 448k -f ac3", "tones51", Repack::kNone, kFormatAc3, 6, 48000,
     Reference::kLiba52},
    {"eac3_stereo", "-c:a eac3 -b:a 192k -f eac3", "stereo48", Repack::kNone, kFormatAc3, 2, 48000,
     Reference::kNone},
    {"dts_5_1", "-c:a dca -strict -2 -b:a 1536k -f dts", "tones51", Repack::kNone, kFormatDts, 6,
     48000, Reference::kLibdca},
    {"dts_stereo_44k", "-c:a dca -strict -2 -b:a 768k -f dts", "stereo44", Repack::kNone,
     kFormatDts, 2, 44100, Reference::kLibdca},
    {"dts_14_bit_big_endian", "-c:a dca -strict -2 -b:a 1536k -f dts", "tones51", Repack::kBe14,
     kFormatDts, 6, 48000, Reference::kNone},
    {"dts_14_bit_little_endian", "-c:a dca -strict -2 -b:a 1536k -f dts", "tones51", Repack::kLe14,
     kFormatDts, 6, 48000, Reference::kNone},
    {"dts_16_bit_little_endian", "-c:a dca -strict -2 -b:a 1536k -f spdif", "tones51",
     Repack::kNone, kFormatDts, 6, 48000, Reference::kNone},
    {"spdif_ac3", "-c:a ac3 -b:a 448k -f spdif", "tones51", Repack::kNone, kFormatSpdif, 6, 48000,
     Reference::kNone},
    {"spdif_dts", "-c:a dca -strict -2 -b:a 768k -f spdif", "stereo48", Repack::kNone,
     kFormatSpdif, 2, 48000, Reference::kNone},
};

// The 5.1 source's tones in WAVE order: FL, FR, FC, LFE, SL, SR.
const int kTones[6] = {300, 500, 700, 60, 1100, 1300};

class GraphTest : public ::testing::TestWithParam<GraphCase> {
 protected:
  static void SetUpTestSuite() {
    s_dir.reset(new aktest::TempDir);
    if (!aktest::haveTools({"ffmpeg"})) return;
    const std::string lavfi = "ffmpeg -v error -y -bitexact -f lavfi -i ";
    s_ready =
        aktest::run(lavfi + "sine=frequency=440:sample_rate=48000:duration=1.5 -ac 2 " +
                    s_dir->path("stereo48.wav")) &&
        aktest::run(lavfi + "sine=frequency=440:sample_rate=44100:duration=1.5 -ac 2 " +
                    s_dir->path("stereo44.wav")) &&
        aktest::run(lavfi + "sine=frequency=440:sample_rate=32000:duration=1.5 " +
                    s_dir->path("mono32.wav")) &&
        aktest::run(lavfi +
                    "\"aevalsrc=0.5*sin(2*PI*300*t)|0.5*sin(2*PI*500*t)|0.5*sin(2*PI*700*t)|"
                    "0.5*sin(2*PI*60*t)|0.5*sin(2*PI*1100*t)|0.5*sin(2*PI*1300*t):c=5.1:s=48000:"
                    "d=1\" " +
                    s_dir->path("tones51.wav"));
  }
  static void TearDownTestSuite() { s_dir.reset(); }

  static std::unique_ptr<aktest::TempDir> s_dir;
  static bool s_ready;
};

std::unique_ptr<aktest::TempDir> GraphTest::s_dir;
bool GraphTest::s_ready = false;

std::vector<int16_t> samplesOf(const std::vector<BYTE>& bytes) {
  std::vector<int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

// Decodes the stream through a fresh graph, fed in pieces of `piece` bytes.
std::vector<BYTE> decode(DVDGraph& graph, int format, const Bytes& stream, size_t piece) {
  graph.setInput(Speakers(format, 0, 0));
  std::vector<BYTE> pcm;
  Chunk out;
  for (size_t at = 0; at < stream.size(); at += piece) {
    Chunk in;
    in.set(graph.input(), stream.data() + at, std::min(piece, stream.size() - at));
    graph.process(in);
    while (graph.getChunk(&out)) pcm.insert(pcm.end(), out.data, out.data + out.size);
  }
  graph.flush();
  while (graph.getChunk(&out)) pcm.insert(pcm.end(), out.data, out.data + out.size);
  EXPECT_TRUE(graph.isEmpty());
  return pcm;
}

// The power of `frequency` in one channel over the middle half of the
// stream (Goertzel).
double powerAt(const std::vector<int16_t>& samples, int channel, int channels, int rate,
               double frequency) {
  const size_t frames = samples.size() / static_cast<size_t>(channels);
  const double coefficient = 2 * std::cos(2 * M_PI * frequency / rate);
  double s1 = 0, s2 = 0;
  for (size_t i = frames / 4; i < frames * 3 / 4; ++i) {
    const double s0 = samples[i * static_cast<size_t>(channels) + static_cast<size_t>(channel)] +
                      coefficient * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - coefficient * s1 * s2;
}

// Which of the source's tones is the strongest in a channel.
int strongestTone(const std::vector<int16_t>& samples, int channel, int channels, int rate) {
  int best = 0;
  double bestPower = -1;
  for (int tone : kTones) {
    const double power = powerAt(samples, channel, channels, rate, tone);
    if (power > bestPower) {
      bestPower = power;
      best = tone;
    }
  }
  return best;
}

#ifdef AK_HAVE_REFERENCE_DECODERS
// How a reference decode agrees with ours: the least-squares gain that
// takes the reference to our samples, and what differs once it is applied.
struct Agreement {
  double gain = 0;
  int maxDifference = 0;
  double rms = 0;
};

// One channel of `channels`.
Agreement agreement(const std::vector<int16_t>& ours, const std::vector<int16_t>& reference,
                    int channel, int channels) {
  Agreement a;
  const size_t n = std::min(ours.size(), reference.size());
  const size_t step = static_cast<size_t>(channels);
  double cross = 0, power = 0;
  for (size_t i = static_cast<size_t>(channel); i < n; i += step) {
    cross += static_cast<double>(ours[i]) * reference[i];
    power += static_cast<double>(reference[i]) * reference[i];
  }
  a.gain = power > 0 ? cross / power : 1;
  double sum = 0;
  size_t count = 0;
  for (size_t i = static_cast<size_t>(channel); i < n; i += step, ++count) {
    const double d = std::fabs(ours[i] - std::lround(reference[i] * a.gain));
    a.maxDifference = std::max(a.maxDifference, static_cast<int>(d));
    sum += d * d;
  }
  a.rms = count ? std::sqrt(sum / static_cast<double>(count)) : 0;
  return a;
}
#endif

TEST_P(GraphTest, DecodesAsFfmpegDoes) {
  const GraphCase& c = GetParam();
  if (!s_ready) GTEST_SKIP() << "ffmpeg is not installed";
  const std::string file = s_dir->path(std::string(c.name) + ".bin");
  ASSERT_TRUE(aktest::run("ffmpeg -v error -y -i " + s_dir->path(std::string(c.source) + ".wav") +
                          " " + c.encode + " " + file));
  Bytes stream = aktest::readFile(file);
  ASSERT_FALSE(stream.empty());
  ASSERT_TRUE(aktest::run("ffmpeg -v error -y -i " + file + " -f s16le " + file + ".pcm"));
  const std::vector<BYTE> expected = aktest::readFile(file + ".pcm");
  if (c.repack != Repack::kNone) {
    Bytes repacked;
    for (const Bytes& frame : splitDtsFrames(stream))
      append(repacked, toForm(frame, c.repack == Repack::kBe14 ? Form::kBe14 : Form::kLe14));
    ASSERT_GT(repacked.size(), stream.size());
    stream = repacked;
  }

  DVDGraph graph;
  const std::vector<BYTE> pcm = decode(graph, c.format, stream, 1000);
  EXPECT_EQ(graph.output().format, kFormatPcm16);
  EXPECT_EQ(countSpeakers(graph.output().mask), c.channels);
  EXPECT_EQ(graph.output().sampleRate, c.rate);
  ASSERT_EQ(pcm.size(), expected.size());
  EXPECT_TRUE(pcm == expected);
  // Whole in one piece, after the graph has been used: the same.
  EXPECT_TRUE(decode(graph, c.format, stream, stream.size()) == pcm);

  const std::vector<int16_t> samples = samplesOf(pcm);
  if (std::string(c.source) == "tones51") {
    for (int channel = 0; channel < 6; ++channel)
      EXPECT_EQ(strongestTone(samples, channel, 6, c.rate), kTones[channel]) << "channel " << channel;
  }
#ifdef AK_HAVE_REFERENCE_DECODERS
  if (c.reference == Reference::kNone) return;
  ReferencePcm reference;
  const bool liba52 = c.reference == Reference::kLiba52;
  ASSERT_TRUE(liba52 ? decodeWithLiba52(stream, &reference) : decodeWithLibdca(stream, &reference));
  EXPECT_EQ(reference.channels, c.channels);
  EXPECT_EQ(reference.sampleRate, c.rate);
  EXPECT_EQ(reference.samples.size(), samples.size());
  // Measured over these fixtures. liba52 and libavcodec dither the
  // mantissas that carry no bits with generators of their own: up to 33
  // apart on loud 5.1, RMS under 1.2. libdca's synthesis filter comes out
  // 0.12 to 0.14 % quieter than libavcodec's; with that gain applied the
  // two agree within 1 mid-stream and up to 30 where the filters start and
  // stop, RMS under 1.5.
  const int maxDifference = liba52 ? 40 : 32;
  const double maxRms = liba52 ? 1.5 : 2.0;
  for (int channel = 0; channel < c.channels; ++channel) {
    const Agreement a = agreement(samples, reference.samples, channel, c.channels);
    EXPECT_GE(a.gain, 0.999) << "channel " << channel;
    EXPECT_LE(a.gain, 1.0015) << "channel " << channel;
    EXPECT_LE(a.maxDifference, maxDifference) << "channel " << channel;
    EXPECT_LT(a.rms, maxRms) << "channel " << channel;
    RecordProperty("max_difference_" + std::to_string(channel), a.maxDifference);
  }
#endif
}

INSTANTIATE_TEST_SUITE_P(Ffmpeg, GraphTest, ::testing::ValuesIn(kGraphCases),
                         [](const ::testing::TestParamInfo<GraphCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(GraphStateTest, DecodesNothingBeforeAnInputFormat) {
  DVDGraph graph;
  const Bytes frame = ac3Frame(0, 16, 2, false);
  Chunk in;
  in.set(Speakers(kFormatAc3, 0, 0), frame.data(), frame.size());
  EXPECT_FALSE(graph.process(in));
  EXPECT_FALSE(graph.setInput(Speakers(kFormatPcm16, 0, 0)));
  EXPECT_FALSE(graph.process(in));
  EXPECT_TRUE(graph.isEmpty());
  Chunk out;
  EXPECT_FALSE(graph.getChunk(&out));
  EXPECT_EQ(graph.output().format, kFormatUnknown);
}

TEST(GraphStateTest, DamagedFramesDecodeToNothingOrWhatTheyHold) {
  // Hand-made frames carry a valid header over a payload no decoder can
  // use: the graph survives them.
  DVDGraph graph;
  for (int format : {kFormatAc3, kFormatDts, kFormatSpdif}) {
    ASSERT_TRUE(graph.setInput(Speakers(format, 0, 0)));
    Bytes stream;
    for (int i = 0; i < 4; ++i) {
      append(stream, format == kFormatAc3   ? ac3Frame(0, 16, 7, true)
                     : format == kFormatDts ? dtsFrame(1024, 16, 9, 13, 2)
                                            : spdifBurst(1, ac3Frame(0, 16, 2, false), 6144, true));
    }
    Chunk in;
    in.set(graph.input(), stream.data(), stream.size());
    EXPECT_TRUE(graph.process(in));
    graph.flush();
    Chunk out;
    while (graph.getChunk(&out)) EXPECT_EQ(out.speakers.format, kFormatPcm16);
    graph.reset();
    EXPECT_TRUE(graph.isEmpty());
  }
}

}  // namespace
