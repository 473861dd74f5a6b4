// The AIFF/AIFC/.snd splitter: PCM of real files against ffmpeg byte for
// byte, hand-made files for the header walk and its refusals, packet
// times, seeking, and seeded damage.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "splitters/aiff/aiff_container.h"
#include "splitters/aiff/aiff_splitter.h"
#include "tests/support/byte_writer.h"
#include "tests/support/container_harness.h"
#include "tests/support/fixtures.h"
#include "tests/support/graph_playback.h"
#include "tests/support/mutations.h"
#include "tests/support/named_cases.h"
#include "tests/support/test_support.h"

namespace {

using aktest::Bytes;
using aktest::ByteWriter;

// Checks the AIFF and .snd splitter at two levels: CAiffContainer alone on files built in memory,
// and CAiffSplitter in a filter graph, mostly on files made by sox or ffmpeg. aiffFile and sndFile
// wrap big-endian sample bytes in headers that may be wrong on purpose, and littleEndian computes
// what should come out. deliveredBytes opens a container, seeks to 0 and joins its packets, which
// gives the header table one byte string to compare. Further tests cover packet times, seeking and
// seeded damage.
const aktest::FilterMaker kAiffSplitter{"AiffSplitter", CAiffSplitter::CreateInstance};

// The 80-bit extended form of a whole rate.
Bytes extendedRate(uint32_t rate) {
  // 16383 is the exponent bias, and 31 is the weight of the top bit of a 32-bit whole number. Each
  // shift below lowers the exponent by one: 44,100 is 0xAC44, moves up 16 places to 0xAC440000 and
  // ends with exponent 16398, or 0x400E.
  int exponent = 16383 + 31;
  uint64_t mantissa = rate;
  // The first test ends the loop for rate 0, which has no top bit to find.
  while (mantissa && !(mantissa & 0x80000000u)) {
    mantissa <<= 1;
    --exponent;
  }
  // A 32-bit rate fits in the upper half of the 64-bit mantissa, so the lower half is zero.
  return ByteWriter().be16(rate ? exponent : 0).be32(mantissa).be32(0).take();
}

// What aiffFile writes around the samples. The defaults give a plain 16-bit stereo file at 44,100
// Hz, so a test sets just the fields it is about; the overrides make a size field disagree with
// the bytes that follow.
struct AiffSpec {
  int channels = 2;
  int bits = 16;
  uint32_t rate = 44100;
  bool aifc = false;
  // Written only when aifc is set; four characters, as it goes out as a fourcc.
  const char* compression = "NONE";
  // Goes into the SSND offset field, and as many filler bytes are put before the samples.
  uint32_t ssndOffset = 0;
  // Chunks written before COMM, between COMM and SSND, and after SSND.
  Bytes before, between, after;
  // When set, the SSND size written (the data written stays `data`).
  int64_t ssndSizeOverride = -1;
  // 0xFFFFFFFF stands for the true size, so 0 can be asked for as a wrong one.
  uint32_t formSizeOverride = 0xFFFFFFFF;
};

// A chunk with its pad byte.
Bytes chunk(const char* id, const Bytes& data) {
  ByteWriter w;
  w.fourcc(id).be32(data.size()).bytes(data);
  // The size field leaves the pad byte out: 13 data bytes make a chunk of 22 bytes whose size says
  // 13.
  if (data.size() & 1) w.u8(0);
  return w.take();
}

// Writes FORM, the form type, then `before`, COMM, `between`, SSND and `after`. With `before`
// empty, COMM starts at byte 12 and its data at byte 20, which the cases that patch the rate rely
// on.
Bytes aiffFile(const AiffSpec& spec, const Bytes& data) {
  ByteWriter comm;
  // The frame count: 40 bytes of 16-bit stereo give 40 / (2 * 2) = 10. The max keeps a spec with 0
  // channels from dividing by zero; bits has to be at least 8 for the same reason.
  comm.be16(spec.channels).be32(data.size() / (spec.bits / 8 * std::max(spec.channels, 1)))
      .be16(spec.bits).bytes(extendedRate(spec.rate));
  // The two zero bytes are an empty counted string for the compression name and its pad.
  if (spec.aifc) comm.fourcc(spec.compression).u8(0).u8(0);
  ByteWriter ssnd;
  // The offset, a block size of 0, the filler that the offset skips, then the samples.
  ssnd.be32(spec.ssndOffset).be32(0).fill(spec.ssndOffset, 0xEE).bytes(data);
  Bytes ssndChunk = chunk("SSND", ssnd.data());
  // Patched after the chunk is built, so the size changes while data and pad byte stay as they
  // were.
  if (spec.ssndSizeOverride >= 0) aktest::patchBE(&ssndChunk, 4, spec.ssndSizeOverride, 4);
  ByteWriter body;
  body.fourcc(spec.aifc ? "AIFC" : "AIFF").bytes(spec.before).bytes(chunk("COMM", comm.data()))
      .bytes(spec.between).bytes(ssndChunk).bytes(spec.after);
  ByteWriter file;
  file.fourcc("FORM")
      .be32(spec.formSizeOverride != 0xFFFFFFFF ? spec.formSizeOverride : body.size())
      .bytes(body.data());
  return file.take();
}

Bytes sndFile(uint32_t encoding, uint32_t rate, uint32_t channels, const Bytes& data,
              uint32_t sizeField) {
  // Six 4-byte fields and 8 filler bytes make 32 bytes, the value written in the data offset
  // field.
  return ByteWriter().fourcc(".snd").be32(32).be32(sizeField).be32(encoding).be32(rate)
      .be32(channels).fill(8).bytes(data).take();
}

Bytes counting(size_t n) {
  Bytes b(n);
  // 37 is odd, so the values run through all 256 bytes before they repeat, and a shifted, swapped
  // or dropped byte shows in a comparison.
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<BYTE>(i * 37 + 11);
  return b;
}

// Big-endian samples of `width` bytes as the splitter delivers them.
Bytes littleEndian(const Bytes& big, int width) {
  Bytes out = big;
  // Bytes after the last whole sample stay unswapped, so callers pass whole samples.
  for (size_t i = 0; i + width <= out.size(); i += static_cast<size_t>(width)) {
    std::reverse(out.begin() + static_cast<long>(i), out.begin() + static_cast<long>(i) + width);
    // Signed to unsigned 8-bit: -128 (0x80) becomes 0 and 0 becomes 0x80. At this width the
    // reverse changes nothing.
    if (width == 1) out[i] ^= 0x80;
  }
  return out;
}

// Everything the container delivers from the start.
Bytes deliveredBytes(const Bytes& file, bool* opened) {
  aktest::ContainerUnderTest<CAiffContainer> c(file);
  *opened = c->open();
  // A refused file gives an empty result, the same as one that opens without packets; `opened`
  // tells them apart.
  if (!*opened) return {};
  c->seek(0);
  Bytes all;
  for (const auto& packet : aktest::readAllPackets(*c)) aktest::append(&all, aktest::packetBytes(*packet));
  return all;
}

// Real files made by sox and ffmpeg: the PCM through the graph equals
// ffmpeg's decode to little-endian PCM of the file's own width.
struct RealFileCase {
  const char* name;
  int channels;
  int rate;
  int bits;
  const char* command;   // makes {out} from {in}
  const char* extension;
};

class AiffRealFileTest : public ::testing::TestWithParam<RealFileCase> {};

// Makes the file with the case's command, has ffmpeg decode that same file to raw PCM, and
// compares this with what the graph plays, so whatever the encoding tool did to the signal affects
// both sides alike.
TEST_P(AiffRealFileTest, PlaysTheFfmpegDecodeByteForByte) {
  AKTEST_REQUIRE_TOOLS("sox", "ffmpeg");
  const RealFileCase& c = GetParam();
  aktest::Signal signal;
  signal.channels = c.channels;
  signal.sampleRate = c.rate;
  signal.bits = c.bits;
  signal.seconds = 0.7;
  const std::string file = aktest::makeFixture(signal, c.command, c.extension);
  ASSERT_FALSE(file.empty()) << aktest::lastToolOutput();
  // 8-bit output is unsigned and wider samples are signed little-endian, as in WAVE files.
  const char* raw = c.bits == 8 ? "u8" : c.bits == 16 ? "s16le" : c.bits == 24 ? "s24le" : "s32le";
  const std::string reference = aktest::makeFixtureFrom(
      file, std::string("ffmpeg -v error -y -i {in} -f ") + raw + " {out}", "raw");
  ASSERT_FALSE(reference.empty()) << aktest::lastToolOutput();

  const aktest::Played played = aktest::playFile(file, kAiffSplitter, {});
  ASSERT_TRUE(played.ok) << played.error;
  ASSERT_EQ(played.streams.size(), 1u);
  const aktest::PlayedStream& stream = played.streams[0];
  // No decoder was offered and none may appear: the splitter's PCM goes straight to the renderer.
  EXPECT_EQ(stream.decoder, "");
  EXPECT_EQ(stream.pcm.channels, c.channels);
  EXPECT_EQ(stream.pcm.sampleRate, c.rate);
  EXPECT_EQ(stream.pcm.bits, c.bits);
  // The plain 18-byte WAVEFORMATEX: the file's own channel order.
  EXPECT_EQ(stream.format.size(), 18u);
  // Compared as a bool, so that a mismatch prints the two sizes rather than both byte strings.
  EXPECT_TRUE(stream.bytes == aktest::readFile(reference))
      << stream.bytes.size() << " bytes played, " << aktest::readFile(reference).size()
      << " decoded by ffmpeg";
}

// Channels, rate and bits have to agree with what the command writes, as the played format is
// checked against them.
const RealFileCase kRealFiles[] = {
    {"aiff_8bit_mono_8k", 1, 8000, 8, "sox {in} -b 8 {out}", "aiff"},
    {"aiff_16bit_stereo_44k", 2, 44100, 16, "sox {in} {out}", "aiff"},
    {"aiff_24bit_stereo_96k", 2, 96000, 24, "sox {in} -b 24 {out}", "aiff"},
    {"aiff_32bit_mono_48k", 1, 48000, 32, "sox {in} -b 32 {out}", "aiff"},
    {"aiff_16bit_6ch_48k", 6, 48000, 16, "sox {in} {out}", "aiff"},
    {"aiff_24bit_3ch_192k", 3, 192000, 24, "sox {in} -b 24 {out}", "aiff"},
    {"aiff_ffmpeg_s16be", 2, 22050, 16, "ffmpeg -v error -y -i {in} -c:a pcm_s16be {out}", "aiff"},
    {"aifc_none_mono", 1, 44100, 16, "sox {in} -t aifc {out}", "aifc"},
    {"snd_8bit", 1, 8000, 8, "sox {in} -t au -e signed -b 8 {out}", "au"},
    {"snd_16bit_stereo", 2, 44100, 16, "sox {in} -t au -e signed -b 16 {out}", "au"},
    {"snd_24bit", 2, 48000, 24, "sox {in} -t au -e signed -b 24 {out}", "au"},
    {"snd_32bit_4ch", 4, 32000, 32, "sox {in} -t au -e signed -b 32 {out}", "au"},
    // Streamed to a pipe: the data size is 0xFFFFFFFF, "unknown".
    {"snd_unknown_size", 2, 44100, 16, "ffmpeg -v error -y -i {in} -c:a pcm_s16be -f au pipe:1 > {out}",
     "au"},
};
AKTEST_NAMED_CASES(Files, AiffRealFileTest, kRealFiles);

TEST(AiffSplitterTest, OneSampleAndOddFrameCountFiles) {
  AKTEST_REQUIRE_TOOLS("ffmpeg");
  // 1,001 samples of one byte make an odd SSND chunk, whose pad byte would come out as sample
  // 1,002 if it were taken for data.
  const std::string odd = aktest::makeFile(
      "ffmpeg -v error -y -f lavfi -i sine=r=8000:d=1 -af atrim=end_sample=1001 -ac 1 "
      "-c:a pcm_s8 -f aiff {out}",
      "aiff");
  ASSERT_FALSE(odd.empty()) << aktest::lastToolOutput();
  bool opened = false;
  const Bytes bytes = deliveredBytes(aktest::readFile(odd), &opened);
  ASSERT_TRUE(opened);
  EXPECT_EQ(bytes.size(), 1001u);

  AiffSpec spec;
  spec.channels = 1;
  const Bytes one = deliveredBytes(aiffFile(spec, {0x12, 0x34}), &opened);
  ASSERT_TRUE(opened);
  EXPECT_EQ(one, Bytes({0x34, 0x12}));
}

// At 4 bytes a frame the data makes three packets of 1,024 frames and one of 100. A full packet
// lasts 232,199.5 units of 100 ns. Starts are worked out from the position and not summed up, so
// they fall at 0, 232,199, 464,399 and 696,598, and the step varies by one while the length stays
// at 232,199.
TEST(AiffContainerTest, PacketsAreWholeFramesTimedFromTheirBytePosition) {
  AiffSpec spec;
  const Bytes data = counting(4096 * 3 + 400);
  aktest::ContainerUnderTest<CAiffContainer> c(aiffFile(spec, data));
  ASSERT_TRUE(c->open());
  c->seek(0);
  const MediaPacketList packets = aktest::readAllPackets(*c);
  ASSERT_EQ(packets.size(), 4u);
  REFERENCE_TIME previous = -1;
  size_t i = 0;
  Bytes all;
  for (const auto& packet : packets) {
    const size_t size = packet->m_data.size();
    EXPECT_EQ(size, i < 3 ? 4096u : 400u);
    if (i < 3) {
      EXPECT_EQ(packet->m_stop - packet->m_start, 232199);
    }
    if (previous >= 0) {
      const REFERENCE_TIME step = packet->m_start - previous;
      EXPECT_TRUE(step == 232199 || step == 232200) << step;
    }
    EXPECT_TRUE(packet->m_syncPoint);
    EXPECT_FALSE(packet->m_discontinuity);
    previous = packet->m_start;
    aktest::append(&all, aktest::packetBytes(*packet));
    ++i;
  }
  EXPECT_EQ(all, littleEndian(data, 2));
  // 3,172 frames at 44,100 Hz, rounded down to 719,274.
  EXPECT_EQ(c->m_duration, (4096 * 3 + 400) / 4 * 10000000LL / 44100);
}

// The header walk, its mended faults and its refusals: a table of files.
struct HeaderCase {
  // Only the pointer is kept, so the text has to outlive the case.
  const char* name;
  Bytes file;
  bool opens;
  Bytes delivered;  // when it opens: what comes out
};

class AiffHeaderTest : public ::testing::TestWithParam<HeaderCase> {};

// Whether the file opens is asserted first; the bytes are compared only for files that should
// open.
TEST_P(AiffHeaderTest, OpensAndDeliversOrRefuses) {
  const HeaderCase& c = GetParam();
  bool opened = false;
  const Bytes delivered = deliveredBytes(c.file, &opened);
  ASSERT_EQ(opened, c.opens);
  if (c.opens) {
    EXPECT_EQ(delivered, c.delivered);
  }
}

std::vector<HeaderCase> headerCases() {
  // 40 bytes are ten 16-bit stereo frames, so `plain` loses nothing to rounding.
  const Bytes data = counting(40);
  const Bytes swapped = littleEndian(data, 2);
  std::vector<HeaderCase> cases;
  auto add = [&](const char* name, const AiffSpec& spec, bool opens, const Bytes& d, const Bytes& out) {
    cases.push_back({name, aiffFile(spec, d), opens, out});
  };
  AiffSpec plain;
  add("plain", plain, true, data, swapped);
  AiffSpec aifc = plain;
  aifc.aifc = true;
  add("aifc_none", aifc, true, data, swapped);
  AiffSpec sowt = aifc;
  sowt.compression = "sowt";
  add("aifc_sowt_refused", sowt, false, data, {});
  AiffSpec fl32 = aifc;
  fl32.compression = "fl32";
  add("aifc_fl32_refused", fl32, false, data, {});
  // The four filler bytes before the samples must not be delivered.
  AiffSpec offset = plain;
  offset.ssndOffset = 4;
  add("ssnd_offset_4", offset, true, data, swapped);
  // All four extra chunks have odd sizes, so a walk that forgot a pad byte would land one byte
  // early and miss the next chunk.
  AiffSpec chunks = plain;
  chunks.before = chunk("COMT", counting(13));
  chunks.between = aktest::concat(chunk("MARK", counting(7)), chunk("APPL", counting(9)));
  chunks.after = chunk("ANNO", counting(21));
  add("odd_chunks_around_ssnd", chunks, true, data, swapped);
  // The SSND data itself is odd: its pad byte is no part of a sample.
  AiffSpec mono8;
  mono8.channels = 1;
  mono8.bits = 8;
  add("odd_ssnd_8bit", mono8, true, counting(7), littleEndian(counting(7), 1));
  AiffSpec stereo8 = mono8;
  stereo8.channels = 2;
  // Seven bytes are three stereo frames and a half; the last byte is dropped.
  add("odd_ssnd_cut_to_frames", stereo8, true, counting(7), littleEndian(counting(6), 1));
  // A form that ends before the SSND chunk finds none.
  AiffSpec shortForm = chunks;
  // The form type, COMT with its 13 bytes padded to 14, and COMM with 18 come to 52 bytes, so the
  // form ends just before MARK.
  shortForm.formSizeOverride = 4 + 8 + 14 + 8 + 18;
  add("form_ends_before_ssnd", shortForm, false, data, {});
  AiffSpec zeroForm = plain;
  zeroForm.formSizeOverride = 0;
  add("form_size_0_searches_all", zeroForm, true, data, swapped);
  // The file ends inside SSND: what is there plays.
  AiffSpec cut = plain;
  // Claims 4,000 sample bytes after the 8 bytes of offset and block size, where 40 exist.
  cut.ssndSizeOverride = 8 + 4000;
  add("cut_inside_ssnd", cut, true, data, swapped);
  AiffSpec offsetPast = plain;
  offsetPast.ssndOffset = 100;
  // A chunk of 50 bytes cannot reach samples that start 100 bytes in.
  offsetPast.ssndSizeOverride = 50;
  add("ssnd_offset_past_chunk", offsetPast, false, data, {});
  // Together with the next case this pins the lowest accepted rate at exactly 1,000 Hz.
  AiffSpec rate999 = plain;
  rate999.rate = 999;
  add("rate_999_refused", rate999, false, data, {});
  AiffSpec rate1000 = plain;
  rate1000.rate = 1000;
  add("rate_1000_opens", rate1000, true, data, swapped);
  AiffSpec rateHuge = plain;
  rateHuge.rate = 4000000000u;
  add("rate_4e9_refused", rateHuge, false, data, {});
  AiffSpec bits12 = plain;
  bits12.bits = 12;
  add("bits_12_refused", bits12, false, data, {});
  AiffSpec bits40 = plain;
  bits40.bits = 40;
  // Four whole frames of 5-byte stereo samples, so the width is what gets refused and not a lack
  // of data.
  add("bits_40_refused", bits40, false, counting(40), {});
  AiffSpec noChannels = plain;
  noChannels.channels = 0;
  add("channels_0_refused", noChannels, false, data, {});
  AiffSpec manyChannels = plain;
  manyChannels.channels = 257;
  // The data is one whole frame of 257 channels, which leaves the channel count as the reason to
  // refuse.
  add("channels_257_refused", manyChannels, false, counting(257 * 2), {});
  add("no_whole_frame", plain, false, counting(3), {});

  // An 80-bit rate of infinity, and NaN.
  Bytes infinite = aiffFile(plain, data);
  // The rate follows the 12-byte form header, the 8-byte chunk header and 8 bytes of channels,
  // frame count and bits, so its exponent is at byte 28.
  aktest::patchBE(&infinite, 12 + 8 + 8, 0x7FFF, 2);
  cases.push_back({"rate_infinite_refused", infinite, false, {}});
  Bytes nan = infinite;
  // The mantissa starts two bytes after the exponent; the copy keeps the exponent patched above.
  aktest::patchBE(&nan, 12 + 8 + 10, 0xC0000000u, 4);
  cases.push_back({"rate_nan_refused", nan, false, {}});
  Bytes magic = aiffFile(plain, data);
  magic[0] = 'X';
  cases.push_back({"wrong_magic", magic, false, {}});
  Bytes form = aiffFile(plain, data);
  form[8] = 'X';
  cases.push_back({"wrong_form_type", form, false, {}});
  cases.push_back({"empty", {}, false, {}});

  // .snd: linear encodings play; the data size runs to the end when it is
  // unknown or too large; mu-law, A-law and floats are refused.
  const Bytes sndData = counting(40);
  // Encodings 2, 3 and 4 are linear PCM of 8, 16 and 24 bits.
  cases.push_back({"snd_16bit", sndFile(3, 8000, 2, sndData, 40), true, littleEndian(sndData, 2)});
  cases.push_back({"snd_8bit", sndFile(2, 8000, 1, sndData, 40), true, littleEndian(sndData, 1)});
  // A 24-bit stereo frame has 6 bytes, so 40 bytes hold six frames, or 36 bytes.
  cases.push_back({"snd_24bit_cut_to_frames", sndFile(4, 8000, 2, sndData, 40), true,
                   littleEndian(counting(36), 3)});
  cases.push_back({"snd_size_unknown", sndFile(3, 8000, 2, sndData, 0xFFFFFFFF), true,
                   littleEndian(sndData, 2)});
  cases.push_back({"snd_size_past_the_end", sndFile(3, 8000, 2, sndData, 100000), true,
                   littleEndian(sndData, 2)});
  // Eight bytes come out although 40 follow the header: a size that fits is obeyed.
  cases.push_back({"snd_size_shorter", sndFile(3, 8000, 2, sndData, 8), true,
                   littleEndian(counting(8), 2)});
  // 1 is mu-law, 27 A-law, 6 and 7 the two float widths.
  for (uint32_t encoding : {1u, 6u, 7u, 27u, 0u, 8u, 23u}) {
    static std::vector<std::string> names;
    names.push_back("snd_encoding_" + std::to_string(encoding) + "_refused");
    cases.push_back({names.back().c_str(), sndFile(encoding, 8000, 1, sndData, 40), false, {}});
  }
  cases.push_back({"snd_rate_0", sndFile(3, 0, 2, sndData, 40), false, {}});
  cases.push_back({"snd_rate_huge", sndFile(3, 0xFFFFFFFF, 2, sndData, 40), false, {}});
  cases.push_back({"snd_channels_0", sndFile(3, 8000, 0, sndData, 40), false, {}});
  // Times 2 bytes a sample this count wraps to 2 in 32 bits, which would pass for a frame size of
  // one mono sample.
  cases.push_back({"snd_channels_huge", sndFile(3, 8000, 0x80000001u, sndData, 40), false, {}});
  Bytes offsetPastEnd = sndFile(3, 8000, 2, sndData, 40);
  aktest::patchBE(&offsetPastEnd, 4, 100000, 4);
  cases.push_back({"snd_offset_past_end", offsetPastEnd, false, {}});
  return cases;
}
AKTEST_NAMED_CASES(Headers, AiffHeaderTest, headerCases());

// The expected bytes are written out instead of coming from littleEndian, so the sign change is
// held to fixed numbers: -128, 0, 127 and -1 become 0, 128, 255 and 127.
TEST(AiffContainerTest, EightBitSamplesBecomeUnsigned) {
  AiffSpec spec;
  spec.channels = 1;
  spec.bits = 8;
  bool opened = false;
  EXPECT_EQ(deliveredBytes(aiffFile(spec, {0x80, 0x00, 0x7F, 0xFF}), &opened),
            Bytes({0x00, 0x80, 0xFF, 0x7F}));
}

struct SeekCase {
  const char* name;
  REFERENCE_TIME time;
  // What seek() itself returns; it may be true with no packet to follow.
  bool result;
  int64_t firstPacketStart;  // -1: nothing follows
};

class AiffSeekTest : public ::testing::TestWithParam<SeekCase> {};

TEST_P(AiffSeekTest, RestartsOnThePacketAtOrBeforeTheWholeSecond) {
  const SeekCase& c = GetParam();
  AiffSpec spec;
  // Four seconds of 16-bit stereo, which puts 40000001 just past the end.
  const Bytes data = counting(44100 * 4 * 4);
  aktest::ContainerUnderTest<CAiffContainer> container(aiffFile(spec, data));
  ASSERT_TRUE(container->open());
  container->m_prereadTarget = -1;
  EXPECT_EQ(container->seek(c.time), c.result);
  if (!c.result) return;
  MediaPacketList packets;
  ASSERT_TRUE(container->readPackets(packets));
  if (c.firstPacketStart < 0) {
    EXPECT_TRUE(packets.empty());
    return;
  }
  ASSERT_FALSE(packets.empty());
  EXPECT_EQ(packets.front()->m_start, c.firstPacketStart);
  // Two seconds are 352,800 bytes, and 352,800 / 4,096 rounds down to 86.
  const size_t offset = 86 * 4096;
  if (c.time == 25000000) {
    EXPECT_EQ(aktest::packetBytes(*packets.front()),
              littleEndian(Bytes(data.begin() + offset, data.begin() + offset + 4096), 2));
  }
}

// Times are cut to whole seconds towards zero: 2.5 s becomes 2 s and -0.5 s becomes 0, while -1 s
// stays negative and gives no packets.
const SeekCase kSeekCases[] = {
    // 2 s x 44,100 / 1,024 = packet 86, which starts at 1.997 s.
    {"two_and_a_half_seconds", 25000000, true, 86 * 1024 * 10000000LL / 44100},
    {"start", 0, true, 0},
    {"half_a_second_back", -5000000, true, 0},
    {"one_second_back_ends", -10000000, true, -1},
    {"past_the_end", 40000001, false, -1},
    {"largest_time", INT64_MAX, false, -1},
    {"smallest_time", INT64_MIN, true, -1},
};
AKTEST_NAMED_CASES(Times, AiffSeekTest, kSeekCases);

TEST(AiffSplitterTest, SeekingThroughTheGraphGivesTheFileFromThere) {
  AKTEST_REQUIRE_TOOLS("sox", "ffmpeg");
  aktest::Signal signal;
  signal.seconds = 4;
  const std::string file = aktest::makeFixture(signal, "sox {in} {out}", "aiff");
  ASSERT_FALSE(file.empty()) << aktest::lastToolOutput();
  // The same seek has to give the same samples from a plain source and from a simulated download.
  for (bool download : {false, true}) {
    aktest::PlayOptions options;
    options.seek = true;
    options.seekTime = 25000000;
    if (download) options.source = aktest::akdecodeDownload(static_cast<LONGLONG>(aktest::readFile(file).size()));
    const aktest::Played played = aktest::playFile(file, kAiffSplitter, {}, options);
    ASSERT_TRUE(played.ok) << played.error;
    const aktest::PlayedStream& s = played.streams[0];
    ASSERT_FALSE(s.samples.empty());
    // Times are relative to the seek time; the packet holding 2 s comes first.
    const REFERENCE_TIME first = 86 * 1024 * 10000000LL / 44100;
    // 19,969,160 - 25,000,000 is negative: playback starts about half a second before the time
    // asked for.
    EXPECT_EQ(s.samples.front().start, first - 25000000);
    // The expected samples are generated from the signal again, not decoded from the file.
    const aktest::Pcm whole = aktest::signalPcm(signal);
    const aktest::Pcm tail = whole.slice(86 * 1024, whole.frames());
    EXPECT_EQ(s.pcm.samples, tail.samples) << "download " << download;
  }
}

TEST(AiffSplitterTest, OutputPinIsNamedAndAnswersAudioInfo) {
  AiffSpec spec;
  aktest::GraphPlayback playback(aiffFile(spec, counting(4000)), kAiffSplitter);
  ASSERT_EQ(playback.connectSource(), S_OK);
  IPin* out = host::CGraph::findPin(playback.splitter(), PINDIR_OUTPUT);
  ASSERT_NE(out, nullptr);
  PIN_INFO info;
  ASSERT_EQ(out->QueryPinInfo(&info), S_OK);
  EXPECT_EQ(std::wstring(info.achName), L"WaveSplitterOutputPin");
  // QueryPinInfo hands out a counted reference to the filter, which the caller has to release.
  if (info.pFilter) info.pFilter->Release();
  out->Release();
}

// Seeded damage: thousands of mutated files, short reads and failures.
TEST(AiffRobustnessTest, DamagedFilesNeverCrashOrHang) {
  AiffSpec spec;
  // Five bytes need a pad byte, so the damage also meets a walk over an odd chunk.
  spec.before = chunk("COMT", counting(5));
  const std::vector<Bytes> bases = {
      aiffFile(spec, counting(9000)),
      sndFile(3, 22050, 2, counting(6000), 6000),
      [] {
        AiffSpec a;
        a.aifc = true;
        a.channels = 3;
        a.bits = 24;
        return aiffFile(a, counting(9 * 700));
      }(),
  };
  aktest::MutationTargets targets;
  targets.recordStarts = {0, 12, 20};
  targets.headerBytes = 8;
  targets.fields = {{"form_size", 32, 32, false, {0, 1, 0xFFFFFFFF, 0x7FFFFFFF}},
                    {"chunk_size", 64 + 32, 32, false, {0, 1, 7, 0x80000000u, 0xFFFFFFFF}}};
  aktest::Mutator mutator(0xA1FF);
  for (int i = 0; i < 2400; ++i) {
    const Bytes& base = bases[static_cast<size_t>(i) % bases.size()];
    const Bytes input = mutator.mutate(base, targets);
    aktest::SourceSetup setup;
    // Five and three share no factor, so the source faults fall on all three bases in turn, 160
    // times each.
    if (i % 5 == 0) setup.faults = aktest::someFaults(mutator.rng(), input.size());
    aktest::ContainerUnderTest<CAiffContainer> c(input, setup);
    aktest::DriveOptions options;
    options.what = "mutation " + std::to_string(i);
    // An undamaged base of 9,000 sample bytes gives about three packets, so a count near this
    // limit would point to a reader that no longer advances.
    options.maxPackets = 20000;
    const aktest::DriveResult r = aktest::driveContainer(*c, options);
    if (r.opened) {
      EXPECT_FALSE(r.bounded) << options.what;
    }
  }
}

}  // namespace
