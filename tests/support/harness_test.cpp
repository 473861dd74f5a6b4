// The format harness itself: byte and bit writers, ffprobe's output read
// back as the file's bytes, the signal's WAVE file as real tools read it,
// PCM comparison and its messages, and seeded mutations.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/byte_writer.h"
#include "tests/support/ffprobe.h"
#include "tests/support/fixtures.h"
#include "tests/support/mutations.h"
#include "tests/support/named_cases.h"
#include "tests/support/pcm_compare.h"
#include "tests/support/reference_decoders.h"

namespace {

using aktest::Bytes;

// Checks the test helpers against results worked out by hand and against real command-line tools.
// The byte, bit, parser, comparison and mutation tests use small literal inputs, so a failure
// points at one helper. The signal tests render one signal to a WAVE file and compare several
// independent readings of it with the same computed samples. Tests that need ffmpeg, ffprobe or
// flac are skipped where those do not run.
TEST(ByteWriterTest, WritesFieldsInBothOrders) {
  aktest::ByteWriter w;
  // u8 keeps only the low byte, so 0x1FF is written as 0xFF. The same 24-bit value goes out as 1,
  // 2, 3 and then as 3, 2, 1.
  w.fourcc("RIFF").le32(0x11223344).be16(0xABCD).be24(0x010203).le24(0x010203).u8(0x1FF);
  // A code shorter than four characters is padded with spaces.
  w.be64(0x0102030405060708ULL).fourcc("ab");
  EXPECT_EQ(w.data(), (Bytes{'R', 'I', 'F', 'F', 0x44, 0x33, 0x22, 0x11, 0xAB, 0xCD, 1, 2, 3, 3,
                             2, 1, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8, 'a', 'b', ' ', ' '}));
  // Offset 4 is the 32-bit value right after "RIFF", overwritten in place with its low byte first.
  w.patchLE(4, 0xA0B0C0D0, 4);
  EXPECT_EQ(Bytes(w.data().begin() + 4, w.data().begin() + 8), (Bytes{0xD0, 0xC0, 0xB0, 0xA0}));
}

TEST(ByteWriterTest, PatchesOutsideTheArrayWriteNothing) {
  Bytes b(6, 0);
  // Four bytes from offset 4 would end at 8 in an array of 6.
  EXPECT_FALSE(aktest::patchBE(&b, 4, 0xFFFFFFFF, 4));
  EXPECT_FALSE(aktest::patchLE(&b, 7, 1, 1));
  // Five bits from bit 4 of byte 5 would end one bit past the array, at bit 49 of 48.
  EXPECT_FALSE(aktest::patchBits(&b, 5, 4, 5, 0x1F));
  EXPECT_EQ(b, Bytes(6, 0));
  // Bytes 2 to 5 end exactly at the array's end, which is still allowed.
  EXPECT_TRUE(aktest::patchBE(&b, 2, 0xFFFFFFFF, 4));
  EXPECT_EQ(b, (Bytes{0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(BitWriterTest, PacksMsbFirstAndPatchesBack) {
  aktest::BitWriter w;
  // Each call gives a width and then a value. The widths on this line add up to 26 bits, and the
  // next 4 put the 13-bit length at bit 30. The total is 56 bits, or 7 bytes.
  w.bits(12, 0xFFF).bits(1, 0).bits(2, 0).flag(true).bits(2, 1).bits(4, 4).bits(1, 0).bits(3, 2);
  w.bits(4, 0).bits(13, 347).bits(11, 0x7FF).bits(2, 0);
  // The first header ffmpeg writes for a 128 kbit/s stereo ADTS stream.
  Bytes header = w.bytes();
  EXPECT_EQ(header, (Bytes{0xFF, 0xF1, 0x50, 0x80, 0x2B, 0x7F, 0xFC}));
  EXPECT_EQ(aktest::readBits(header, 0, 30, 13), 347u);
  // 8191 is the largest value 13 bits hold. The reads below show that the length changed while
  // fields before and after it kept their values.
  ASSERT_TRUE(aktest::patchBits(&header, 0, 30, 13, 8191));
  EXPECT_EQ(aktest::readBits(header, 0, 30, 13), 8191u);
  EXPECT_EQ(aktest::readBits(header, 0, 23, 3), 2u);
  EXPECT_EQ(aktest::readBits(header, 0, 43, 11), 0x7FFu);
  aktest::BitWriter odd;
  // 101 is padded with zeros to 10100000, and the last half-filled byte is padded the same way, so
  // both bytes are 0xA0.
  odd.bits(3, 5).align().bits(4, 0xA);
  EXPECT_EQ(odd.bytes(), (Bytes{0xA0, 0xA0}));
}

TEST(NamedCasesTest, NamesAreIdentifiers) {
  EXPECT_EQ(aktest::caseName("stereo 44.1 kHz"), "stereo_44_1_kHz");
  // A parameterized test needs a name that is not empty, so an empty one gets a substitute.
  EXPECT_EQ(aktest::caseName(""), "unnamed");
}

TEST(FfprobeParseTest, SectionsValuesAndDumps) {
  // Covers an empty dump, a missing value, a dump with a short last line, and a section nested in
  // a packet that repeats the key "size".
  const std::string output =
      "[STREAM]\nindex=0\ntime_base=1/28224000\nextradata=\n\n[/STREAM]\n"
      "[PACKET]\nstream_index=0\npts=655360\ndts=N/A\nsize=20\npos=484\nflags=K_\ndata=\n"
      "00000000: fff1 5040 2cbf fc01 669c d9d2 4dc0 44da  ..P@,...f...M.D.\n"
      "00000010: 0aff beef                                ....\n"
      "\n[SIDE_DATA]\nsize=99\n[/SIDE_DATA]\n[/PACKET]\n";
  const std::vector<aktest::ProbeSection> sections = aktest::parseProbeOutput(output);
  // The nested section is not counted as one of its own.
  ASSERT_EQ(sections.size(), 2u);
  EXPECT_EQ(sections[0].kind, "STREAM");
  EXPECT_TRUE(sections[0].data.at("extradata").empty());
  const aktest::ProbeSection& packet = sections[1];
  EXPECT_EQ(packet.kind, "PACKET");
  EXPECT_EQ(packet.number("pts"), 655360);
  EXPECT_EQ(packet.number("dts"), aktest::kNoValue);
  // The nested section's size does not replace the packet's.
  EXPECT_EQ(packet.number("size"), 20);
  // The offset column and the text column are dropped, leaving 16 bytes from the first line and 4
  // from the second.
  EXPECT_EQ(packet.data.at("data"),
            (Bytes{0xFF, 0xF1, 0x50, 0x40, 0x2C, 0xBF, 0xFC, 0x01, 0x66, 0x9C, 0xD9, 0xD2, 0x4D,
                   0xC0, 0x44, 0xDA, 0x0A, 0xFF, 0xBE, 0xEF}));
}

TEST(FfprobeParseTest, TimesInHundredNanoseconds) {
  // 655360 / 28224000 s is 232199.55 units, rounded to the nearest. 1024 / 44100 is the same time,
  // and the negative value rounds away from zero in the same way.
  EXPECT_EQ(aktest::toReferenceTime(655360, {1, 28224000}), 232200);
  EXPECT_EQ(aktest::toReferenceTime(1024, {1, 44100}), 232200);
  EXPECT_EQ(aktest::toReferenceTime(-1024, {1, 44100}), -232200);
  // One day is 7776000000 ticks, which no longer fits 32 bits, hence the LL.
  EXPECT_EQ(aktest::toReferenceTime(90000 * 3600LL * 24, {1, 90000}), 864000000000LL);
  // The marker for a missing value passes through unscaled.
  EXPECT_EQ(aktest::toReferenceTime(aktest::kNoValue, {1, 1000}), aktest::kNoValue);
}

// Real tools read the signal's WAVE file as the signal: ffmpeg decodes it,
// and flac round-trips it, to the exact samples.
struct SignalCase {
  const char* name;
  int channels;
  int bits;
  int sampleRate;
  bool plainHeader;
};

class SignalWavTest : public ::testing::TestWithParam<SignalCase> {};

// The computed samples are the one reference for three readings: the harness's own reader, ffmpeg,
// and a flac encode and decode.
TEST_P(SignalWavTest, ToolsReadTheExactSamples) {
  AKTEST_REQUIRE_TOOLS("ffmpeg", "flac");
  const SignalCase& c = GetParam();
  aktest::Signal s;
  s.channels = c.channels;
  s.bits = c.bits;
  s.sampleRate = c.sampleRate;
  s.seconds = 0.25;
  s.plainHeader = c.plainHeader;
  const aktest::Pcm expected = aktest::signalPcm(s);
  const std::string wav = aktest::signalWav(s);
  ASSERT_FALSE(wav.empty()) << aktest::lastToolOutput();
  aktest::Pcm read;
  ASSERT_TRUE(aktest::readPcm(wav, &read));
  EXPECT_TRUE(aktest::pcmMatches(read, expected));
  EXPECT_EQ(read.channelMask, expected.channelMask);

  aktest::Pcm ffmpeg;
  // Decoding at the case's own bit depth lets the samples be compared without rescaling.
  ASSERT_TRUE(aktest::decodeWithFfmpeg(wav, &ffmpeg, c.bits)) << aktest::lastToolOutput();
  EXPECT_TRUE(aktest::pcmMatches(ffmpeg, expected));

  const std::string flac = aktest::makeFixture(s, "flac -s -f -o {out} {in}", "flac");
  ASSERT_FALSE(flac.empty()) << aktest::lastToolOutput();
  aktest::Pcm decoded;
  ASSERT_TRUE(aktest::decodeWithTool("flac -d -s -f -o {out} {in}", flac, &decoded))
      << aktest::lastToolOutput();
  EXPECT_TRUE(aktest::pcmMatches(decoded, expected));
  // Every channel carries its own tone.
  const std::vector<double> tones = aktest::toneFrequencies(c.channels);
  // s.tones is empty, so s.tone(ch) is the default tone found in the candidate list, and the
  // frequencies can be compared exactly.
  for (int ch = 0; ch < c.channels; ++ch)
    EXPECT_EQ(aktest::dominantFrequency(decoded, ch, tones), s.tone(ch)) << "channel " << ch;
}

// The cases cover unsigned 8-bit samples, both reasons for an extensible header (more than 16
// bits, more than two channels), and 24-bit stereo forced into a plain one.
const SignalCase kSignalCases[] = {
    {"mono_8_bit", 1, 8, 8000, false},
    {"stereo_16_bit", 2, 16, 44100, false},
    {"stereo_24_bit_extensible", 2, 24, 48000, false},
    {"stereo_24_bit_plain", 2, 24, 48000, true},
    {"five_one_16_bit", 6, 16, 48000, false},
    {"seven_one_32_bit", 8, 32, 96000, false},
};
AKTEST_NAMED_CASES(Signals, SignalWavTest, kSignalCases);

TEST(FixtureTest, AFailedCommandSaysWhy) {
  aktest::Signal s;
  s.seconds = 0.01;
  // The command false ignores its arguments and exits with an error, so no output is made.
  EXPECT_EQ(aktest::makeFixture(s, "false {in} {out}", "bin"), "");
  // The recorded text includes the command after replacement: the quote is the start of the input
  // path.
  EXPECT_NE(aktest::lastToolOutput().find("false '"), std::string::npos)
      << aktest::lastToolOutput();
}

// ffprobe's packets are the file's bytes at their positions, all of them.
TEST(FfprobePacketsTest, DataIsTheFilesBytes) {
  AKTEST_REQUIRE_TOOLS("ffmpeg", "ffprobe");
  aktest::Signal s;
  s.seconds = 0.5;
  const std::string path = aktest::makeFixture(
      s, "ffmpeg -nostdin -v error -y -i {in} -c:a aac -b:a 128k -f adts {out}", "aac");
  ASSERT_FALSE(path.empty()) << aktest::lastToolOutput();
  const Bytes file = aktest::readFile(path);
  std::vector<aktest::ProbedPacket> packets;
  ASSERT_TRUE(aktest::probePackets(path, &packets)) << aktest::lastToolOutput();
  // Where the next packet must start. Starting at 0 and growing by each size, it proves that the
  // packets leave no gap.
  int64_t next = 0;
  for (const aktest::ProbedPacket& p : packets) {
    // These two checks are ASSERTs because the slice of the file below relies on them.
    ASSERT_EQ(p.pos, next);
    ASSERT_EQ(p.data.size(), static_cast<size_t>(p.size));
    EXPECT_EQ(p.data, Bytes(file.begin() + p.pos, file.begin() + p.pos + p.size));
    EXPECT_EQ(p.timeBase.den, 28224000);
    EXPECT_TRUE(p.keyframe);
    next += p.size;
  }
  // Nothing follows the last packet.
  EXPECT_EQ(next, static_cast<int64_t>(file.size()));
  std::vector<aktest::ProbedStream> streams;
  ASSERT_TRUE(aktest::probeStreams(path, &streams));
  EXPECT_EQ(streams[0].codecName, "aac");
  EXPECT_EQ(streams[0].sampleRate, 44100);
  EXPECT_EQ(streams[0].channels, 2);
}

// Interleaved samples from -10000 to 9999, rising by 37 per frame and offset by 1000 per channel:
// frame 1 of channel 0 is -9963. As 37 shares no factor with 20000, a channel repeats only after
// 20000 frames, so a shifted copy lines up at one lag only.
aktest::Pcm ramp(int64_t frames, int channels, int64_t from = 0) {
  aktest::Pcm p;
  p.channels = channels;
  p.sampleRate = 44100;
  p.bits = 16;
  for (int64_t f = 0; f < frames; ++f)
    for (int c = 0; c < channels; ++c)
      p.samples.push_back(static_cast<int32_t>(((f + from) * 37 + c * 1000) % 20000 - 10000));
  return p;
}

TEST(PcmCompareTest, SaysWhereAndByHowMuch) {
  const aktest::Pcm expected = ramp(1000, 2);
  aktest::Pcm actual = expected;
  // Samples are interleaved, so this is frame 500, channel 1, and the next line changes frame 700,
  // channel 0.
  actual.samples[2 * 500 + 1] += 5;
  actual.samples[2 * 700] -= 9;
  const ::testing::AssertionResult exact = aktest::pcmMatches(actual, expected);
  ASSERT_FALSE(exact);
  const std::string message = exact.message();
  EXPECT_NE(message.find("2 of 2000 samples differ by more than 0"), std::string::npos) << message;
  EXPECT_NE(message.find("the first at frame 500 channel 1"), std::string::npos) << message;
  EXPECT_NE(message.find("the worst by 9 at frame 700 channel 0"), std::string::npos) << message;
  aktest::PcmMatch tolerant;
  // The tolerance is inclusive: the worst difference of 9 still passes.
  tolerant.tolerance = 9;
  EXPECT_TRUE(aktest::pcmMatches(actual, expected, tolerant));
}

TEST(PcmCompareTest, CountsFramesAndFindsTheLag) {
  const aktest::Pcm expected = ramp(3000, 2);
  const aktest::Pcm shorter = expected.slice(0, 2999);
  const ::testing::AssertionResult counted = aktest::pcmMatches(shorter, expected);
  ASSERT_FALSE(counted);
  EXPECT_NE(std::string(counted.message()).find("frame counts differ: actual 2999, expected 3000"),
            std::string::npos)
      << counted.message();

  // The decode starts 123 frames in.
  const aktest::Pcm late = expected.slice(123, 3000);
  // Frame 0 of the late copy equals frame 123 of the expected PCM, a lag inside the allowed 0 to
  // 500.
  aktest::PcmMatch match;
  match.lagMin = 0;
  match.lagMax = 500;
  match.searchFrames = 256;
  const ::testing::AssertionResult found = aktest::pcmMatches(late, expected, match);
  EXPECT_TRUE(found) << found.message();
  EXPECT_NE(std::string(found.message()).find("at lag 123"), std::string::npos) << found.message();
  // A window past the end never matches.
  match.frames = 2900;
  // Only 2877 frames remain after the first 123 are dropped, fewer than the 2900 asked for.
  EXPECT_FALSE(aktest::pcmMatches(late, expected, match));
}

TEST(MutatorTest, SameSeedSameInputs) {
  const Bytes base(300, 0x55);
  aktest::MutationTargets targets;
  targets.recordStarts = {0, 100, 200};
  targets.fields = {{"length", 4, 12, false, {0, 4095}}, {"size", 8, 32, true, {}}};
  aktest::Mutator a(7), b(7), c(8);
  bool differs = false;
  for (int i = 0; i < 200; ++i) {
    // Each call advances a mutator's state, so a and b must be called equally often to stay in
    // step.
    const Bytes x = a.mutate(base, targets);
    EXPECT_EQ(x, b.mutate(base, targets)) << i;
    // Once a difference is seen c is no longer called. One is enough, since two seeds may agree on
    // single rounds.
    differs = differs || x != c.mutate(base, targets);
  }
  EXPECT_TRUE(differs);
}

TEST(MutatorTest, FieldWritesLandInTheField) {
  const Bytes base(64, 0);
  aktest::MutationTargets targets;
  targets.recordStarts = {16};
  const aktest::MutationField field = {"length", 4, 8, false, {0xAB}};
  aktest::Mutator mutator(1);
  for (int i = 0; i < 50; ++i) {
    // A fresh copy each round keeps earlier writes from hiding a stray one.
    Bytes b = base;
    mutator.writeField(&b, targets, field);
    // Only bits 4 to 11 of the record at 16 may change.
    for (size_t at = 0; at < b.size(); ++at) {
      if (at != 16 && at != 17) {
        EXPECT_EQ(b[at], 0) << at;
      }
    }
    // The 8-bit field starts 4 bits into the record, so it covers the low half of byte 16 and the
    // high half of byte 17. Writing 0xAB would give 0x0A and 0xB0.
    EXPECT_EQ(b[16] & 0xF0, 0);
    EXPECT_EQ(b[17] & 0x0F, 0);
  }
  const std::vector<size_t> points = aktest::truncationPoints(1000, {0, 500}, 10);
  EXPECT_EQ(points.front(), 0u);
  // A cut one byte past the record start at 500 must be among the points.
  EXPECT_NE(std::find(points.begin(), points.end(), 501u), points.end());
  // For 4 bits these are zero, one, the values on both sides of the top bit, and all ones.
  EXPECT_EQ(aktest::absurdValues(4), (std::vector<uint64_t>{0, 1, 7, 8, 15}));
}

}  // namespace
