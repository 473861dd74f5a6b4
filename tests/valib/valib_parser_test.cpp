// The DTS/AC-3 kit's header parsers, frame synchroniser and repacking over
// hand-made byte buffers, and the run-time's random generator.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>

#include "platform/crt_rand.h"
#include "platform/valib/ac3_header.h"
#include "platform/valib/dts_header.h"
#include "platform/valib/multi_header.h"
#include "platform/valib/spdif_header.h"
#include "platform/valib/stream_buffer.h"
#include "tests/valib/valib_frames.h"

using namespace valib;
using namespace valibtest;

namespace {

// Two tables of hand-made buffers drive the parameterised suites here. Rows of kHeaderCases go
// once through a MultiHeader over these parsers and have each HeaderInfo field compared. Rows of
// kStreams are joined into one byte stream, cut into pieces and fed by synchronise() to a
// StreamBuffer, whose frames must equal the ones put in. The plain tests below cover what the
// tables can't: flushing, resets, skipped bursts, refused sizes, repacking limits and the random
// sequence.
const HeaderParser* const kAllParsers[3] = {&spdifHeader, &ac3Header, &dtsHeader};

// One buffer and what the parser must report for it. When `valid` is false the fields after it are
// not compared.
struct HeaderCase {
  // Becomes part of the gtest name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char* name;
  Bytes bytes;
  bool valid;
  int format;
  Codec codec;
  int mask;
  int rate;
  // Bytes the frame takes in the stream as packed, while payloadSize counts it in 16-bit form.
  // 2048 DTS bytes are 16384 bits, which need 1171 words of 14 bits, so the dts_be14 row expects
  // 2342 here and 2048 there.
  size_t frameSize;
  int samples;
  Bitstream bitstream;
  size_t payloadSize;
  // False for bursts that are only stepped over; their codec is kNone and their mask, rate,
  // samples and payloadSize are 0.
  bool audio;
};

// Pads with zeros to at least 64 bytes and leaves longer buffers alone. Parsers get a bare
// pointer, so a very short frame, such as the E-AC-3 one of three words, needs readable bytes
// behind it.
Bytes withTail(Bytes bytes) {
  bytes.resize(std::max<size_t>(bytes.size(), 64), 0);
  return bytes;
}

// `count` must not exceed the buffer's size, or resize() would add zeros instead of cutting.
Bytes head(Bytes bytes, size_t count) {
  bytes.resize(count);
  return bytes;
}

// Spoils one field of an otherwise valid frame, so that a refusal can only come from that field.
// For example 17 << 3 in byte 5 puts 17 in the five bits of bsid. `at` is not range-checked.
Bytes patched(Bytes bytes, size_t at, uint8_t value) {
  bytes[at] = value;
  return bytes;
}

// The zeros, kNone and k8 are fillers: the test returns once the parser's verdict has matched.
HeaderCase refused(const char* name, Bytes bytes) {
  return {name, std::move(bytes), false, 0, Codec::kNone, 0, 0, 0, 0, Bitstream::k8, 0, false};
}

// Expected both for AC-3 acmod 3 and for DTS amode 5.
const int kMask3_0 = kMaskL | kMaskC | kMaskR;
// A lone surround channel is expected at the side-left position.
const int kMask2_1 = kMaskStereo | kMaskSL;

// Expected numbers follow from the arguments. DTS has 32 samples a block, so 16 blocks give 512
// and 128 give 4096. E-AC-3 has 256 a block, and with fscod 3 the next field selects a halved rate
// and the frame has six blocks. An AC-3 burst spans 1536 samples of 4 bytes, 6144. A skipped
// burst's frameSize is the 8 header bytes plus its payload, 8 + 300 = 308 for type 7, but for a
// pause it is the header alone. The refused payload past the burst needs 8 + 2041 = 2049 bytes of
// a 2048-byte burst.
const HeaderCase kHeaderCases[] = {
    {"ac3_48k_192k_stereo", ac3Frame(0, 20, 2, false), true, kFormatAc3, Codec::kAc3, kMaskStereo,
     48000, 768, 1536, Bitstream::k8, 768, true},
    {"ac3_44k_odd_code_adds_a_word", ac3Frame(1, 21, 7, true), true, kFormatAc3, Codec::kAc3,
     kMask5_1, 44100, 836, 1536, Bitstream::k8, 836, true},
    {"ac3_44k_even_code", ac3Frame(1, 20, 1, false), true, kFormatAc3, Codec::kAc3, kMaskC, 44100,
     834, 1536, Bitstream::k8, 834, true},
    {"ac3_32k_640k_largest", ac3Frame(2, 37, 6, false), true, kFormatAc3, Codec::kAc3,
     kMaskStereo | kMaskSL | kMaskSR, 32000, 3840, 1536, Bitstream::k8, 3840, true},
    {"ac3_2_1_lfe_after_surround_mix", ac3Frame(0, 8, 4, true), true, kFormatAc3, Codec::kAc3,
     kMask2_1 | kMaskLfe, 48000, 256, 1536, Bitstream::k8, 256, true},
    {"ac3_dual_mono", ac3Frame(0, 8, 0, false), true, kFormatAc3, Codec::kAc3, kMaskStereo, 48000,
     256, 1536, Bitstream::k8, 256, true},
    {"ac3_half_rate_bsid_9", ac3Frame(0, 8, 3, false, 9), true, kFormatAc3, Codec::kAc3, kMask3_0,
     24000, 256, 1536, Bitstream::k8, 256, true},
    refused("ac3_fscod_3", ac3Frame(3, 8, 2, false)),
    refused("ac3_frmsizecod_38", patched(ac3Frame(0, 8, 2, false), 4, 38)),
    refused("ac3_bsid_17", patched(ac3Frame(0, 8, 2, false), 5, 17 << 3)),
    refused("ac3_no_sync", patched(ac3Frame(0, 8, 2, false), 1, 0x78)),
    {"eac3_6_blocks_5_1", withTail(eac3Frame(384, 0, 3, 7, true)), true, kFormatAc3, Codec::kEac3,
     kMask5_1, 48000, 768, 1536, Bitstream::k8, 768, true},
    {"eac3_1_block", withTail(eac3Frame(64, 1, 0, 2, false)), true, kFormatAc3, Codec::kEac3,
     kMaskStereo, 44100, 128, 256, Bitstream::k8, 128, true},
    {"eac3_reduced_rate", withTail(eac3Frame(200, 3, 1, 2, false)), true, kFormatAc3,
     Codec::kEac3, kMaskStereo, 22050, 400, 1536, Bitstream::k8, 400, true},
    {"eac3_largest", withTail(eac3Frame(2048, 0, 3, 2, false)), true, kFormatAc3, Codec::kEac3,
     kMaskStereo, 48000, 4096, 1536, Bitstream::k8, 4096, true},
    refused("eac3_stream_type_3", withTail(eac3Frame(64, 0, 3, 2, false, 3))),
    refused("eac3_frame_shorter_than_header", withTail(eac3Frame(3, 0, 3, 2, false))),
    {"dts_be16_5_1", dtsFrame(2048, 16, 9, 13, 2), true, kFormatDts, Codec::kDts, kMask5_1, 48000,
     2048, 512, Bitstream::k8, 2048, true},
    {"dts_le16_odd_size_pads_a_byte", toForm(dtsFrame(1001, 16, 2, 8, 0), Form::kLe16), true,
     kFormatDts, Codec::kDts, kMaskStereo, 44100, 1002, 512, Bitstream::k16Le, 1001, true},
    {"dts_be14", toForm(dtsFrame(2048, 16, 5, 13, 0), Form::kBe14), true, kFormatDts, Codec::kDts,
     kMask3_0, 48000, 2342, 512, Bitstream::k14Be, 2048, true},
    {"dts_le14_cd_frame", toForm(dtsFrame(1792, 16, 9, 8, 1), Form::kLe14), true, kFormatDts,
     Codec::kDts, kMask5_1, 44100, 2048, 512, Bitstream::k14Le, 1792, true},
    {"dts_128_blocks_smallest_frame_in_14_bits", withTail(toForm(dtsFrame(96, 128, 0, 3, 0), Form::kBe14)), true,
     kFormatDts, Codec::kDts, kMaskC, 32000, 110, 4096, Bitstream::k14Be, 96, true},
    refused("dts_amode_10", dtsFrame(1024, 16, 10, 13, 0)),
    refused("dts_lff_3", dtsFrame(1024, 16, 2, 13, 3)),
    refused("dts_sfreq_4", dtsFrame(1024, 16, 2, 4, 0)),
    refused("dts_5_blocks", dtsFrame(1024, 5, 2, 13, 0)),
    refused("dts_95_bytes", withTail(dtsFrame(95, 16, 2, 13, 0))),
    refused("dts_termination_frame", patched(dtsFrame(1024, 16, 2, 13, 0), 4, 0x7C)),
    {"spdif_ac3_little_endian", spdifBurst(1, ac3Frame(0, 20, 2, false), 6144, true), true,
     kFormatSpdif, Codec::kAc3, kMaskStereo, 48000, 6144, 1536, Bitstream::k16Le, 768, true},
    {"spdif_ac3_big_endian", spdifBurst(1, ac3Frame(0, 20, 7, true), 6144, false), true,
     kFormatSpdif, Codec::kAc3, kMask5_1, 48000, 6144, 1536, Bitstream::k8, 768, true},
    {"spdif_dts_type_1", spdifBurst(11, dtsFrame(1024, 16, 9, 13, 2), 2048, true), true,
     kFormatSpdif, Codec::kDts, kMask5_1, 48000, 2048, 512, Bitstream::k16Le, 1024, true},
    {"spdif_dts_type_3", spdifBurst(13, dtsFrame(4096, 64, 2, 13, 0), 8192, false), true,
     kFormatSpdif, Codec::kDts, kMaskStereo, 48000, 8192, 2048, Bitstream::k8, 4096, true},
    refused("spdif_dts_type_does_not_match_samples", spdifBurst(12, dtsFrame(1024, 16, 2, 13, 0), 4096,
                                                         true)),
    refused("spdif_payload_past_the_burst", spdifBurst(11, dtsFrame(1024, 16, 2, 13, 0), 2048, true,
                                                 (2048 - 7) * 8)),
    refused("spdif_frame_longer_than_payload", spdifBurst(1, ac3Frame(0, 20, 2, false), 6144, true, 767 * 8)),
    refused("spdif_ac3_type_with_dts_inside", spdifBurst(1, dtsFrame(1024, 16, 2, 13, 0), 6144, true)),
    {"spdif_eac3_burst_is_skipped", spdifBurst(21, eac3Frame(384, 0, 3, 2, false), 24576, true,
                                                768),
     true, kFormatSpdif, Codec::kNone, 0, 0, 776, 0, Bitstream::k16Le, 0, false},
    {"spdif_aac_burst_is_skipped", spdifBurst(7, pattern(300), 4096, false), true, kFormatSpdif,
     Codec::kNone, 0, 0, 308, 0, Bitstream::k8, 0, false},
    {"spdif_pause_burst_is_skipped", spdifBurst(3, Bytes(24, 0), 32, true, 32), true, kFormatSpdif,
     Codec::kNone, 0, 0, 8, 0, Bitstream::k16Le, 0, false},
};

class HeaderTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderTest, ParsesThroughTheMultiHeader) {
  const HeaderCase& c = GetParam();
  // parseHeader() is told no length, so a row too short for the longest preamble must stop here,
  // before anything is read.
  ASSERT_GE(c.bytes.size(), kSpdifHeaderSize);
  const MultiHeader multi(kAllParsers, 3);
  HeaderInfo info;
  ASSERT_EQ(multi.parseHeader(c.bytes.data(), &info), c.valid);
  // A refused header promises nothing about `info`, so its fields are not looked at.
  if (!c.valid) return;
  EXPECT_EQ(info.speakers.format, c.format);
  EXPECT_EQ(info.codec, c.codec);
  EXPECT_EQ(info.speakers.mask, c.mask);
  EXPECT_EQ(info.speakers.sampleRate, c.rate);
  EXPECT_EQ(info.frameSize, c.frameSize);
  EXPECT_EQ(info.samples, c.samples);
  EXPECT_EQ(info.bitstream, c.bitstream);
  EXPECT_EQ(info.payloadSize, c.payloadSize);
  EXPECT_EQ(info.audio, c.audio);
  // For a skipped burst frameSize is only a distance to step over, so it is not held to the
  // parser's maximum.
  if (c.audio) {
    EXPECT_LE(info.frameSize, multi.maxFrameSize());
  }
}

INSTANTIATE_TEST_SUITE_P(Table, HeaderTest, ::testing::ValuesIn(kHeaderCases),
                         [](const ::testing::TestParamInfo<HeaderCase>& info) {
                           return std::string(info.param.name);
                         });

// This plain TEST runs in suite HeaderTest, while the table's tests run in Table/HeaderTest, so
// their different fixture classes do not collide. A TEST_F on the HeaderTest class would join this
// suite with another fixture, which gtest reports as a failure.
TEST(HeaderTest, DependentEac3SubstreamsAreMarked) {
  HeaderInfo info;
  ASSERT_TRUE(ac3Header.parseHeader(eac3Frame(384, 0, 3, 2, false, 1).data(), &info));
  EXPECT_TRUE(info.dependent);
  // Stream type 0 is independent, but substream 1 still counts as dependent here; type 2 with
  // substream 0 does not.
  ASSERT_TRUE(ac3Header.parseHeader(eac3Frame(384, 0, 3, 2, false, 0, 1).data(), &info));
  EXPECT_TRUE(info.dependent);
  ASSERT_TRUE(ac3Header.parseHeader(eac3Frame(384, 0, 3, 2, false, 2).data(), &info));
  EXPECT_FALSE(info.dependent);
}

TEST(SpeakersTest, CountsTheLowSixPositions) {
  EXPECT_EQ(countLowSpeakers(kMask5_1), 6);
  EXPECT_EQ(countLowSpeakers(kMaskC), 1);
  // Positions above the low six add nothing, alone or, as in the next line, beside stereo: there
  // BR is ignored and the result stays 2.
  EXPECT_EQ(countLowSpeakers(1 << kSpeakerCL | 1 << kSpeakerBC), 0);
  EXPECT_EQ(countLowSpeakers(kMaskStereo | 1 << kSpeakerBR), 2);
  // Without a fourth argument the level follows the format: full scale for 16-bit PCM, 1.0 for a
  // compressed one. An explicit level replaces either.
  EXPECT_EQ(Speakers(kFormatDts, 0, 0).level, 1.0);
  EXPECT_EQ(Speakers(kFormatPcm16, 0, 0).level, 32767.0);
  EXPECT_EQ(Speakers(kFormatAc3, 0, 0, 0.5).level, 0.5);
}

// A stream of frames, how it is fed to the synchroniser, and what comes out.
struct Stream {
  const char* name;
  // Expected back byte for byte and in this order, apart from the first one when `between` is not
  // empty.
  std::vector<Bytes> frames;
  // Bytes in the stream that are not frames: in front, between frames 1
  // and 2, and a cut frame at the end.
  Bytes front;
  Bytes between;
  Bytes tail;
};

std::vector<Bytes> repeated(const Bytes& frame, int count) {
  return std::vector<Bytes>(static_cast<size_t>(count), frame);
}

// Repacks each frame on its own, so that every frame starts on a fresh word. In 14-bit form kDts
// has 8048 bits, which fill 574 words and 12 bits of a 575th; packing the joined stream instead
// would put the next sync word in the middle of a word.
std::vector<Bytes> inForm(const std::vector<Bytes>& frames, Form form) {
  std::vector<Bytes> out;
  for (const Bytes& frame : frames) out.push_back(toForm(frame, form));
  return out;
}

// Codes 20 and 21 at 44.1 kHz give frames of 834 and 836 bytes in turn, so the synchroniser must
// take each frame's size from its own header and not from the one before.
std::vector<Bytes> alternating44k() {
  std::vector<Bytes> frames;
  for (int i = 0; i < 6; ++i) frames.push_back(ac3Frame(1, 20 + (i & 1), 2, false));
  return frames;
}

// The middle burst carries a smaller AC-3 frame in the same 6144-byte period, so the payload size
// may change while the distance between bursts does not.
std::vector<Bytes> spdifBursts(bool little) {
  return {spdifBurst(1, ac3Frame(0, 20, 2, false), 6144, little),
          spdifBurst(1, ac3Frame(0, 16, 2, false), 6144, little),
          spdifBurst(1, ac3Frame(0, 20, 2, false), 6144, little)};
}

// Must stay above kStreams, which copies it while being initialised; objects in one source file
// are initialised in the order they are defined. The size is no multiple of 7, so the 14-bit forms
// end in padding.
const Bytes kDts = dtsFrame(1006, 16, 9, 13, 2);

// The first bytes of every parser's sync words, each cut short, so that the
// synchroniser stops at each of them and must go on from the next byte.
Bytes syncWordBeginnings() {
  // In order: AC-3, the DTS sync in its four packings, and the burst preamble in both byte orders.
  // The last row mixes idle bytes with two beginnings.
  const Bytes beginnings[] = {{0x0B},
                              {0x0B, 0x0B},
                              {0x7F, 0xFE, 0x80},
                              {0xFE, 0x7F, 0x01},
                              {0x1F, 0xFF, 0xE8, 0x00},
                              {0xFF, 0x1F, 0x00, 0xE8},
                              {0x72, 0xF8, 0x1F},
                              {0xF8, 0x72, 0x4E},
                              {0xFF, 0xFF, 0x0B, 0x1F, 0xFF}};
  Bytes bytes;
  // Nine rows and five gap lengths (0 to 4 bytes) share no factor, so in 40 rounds no pairing of
  // row and gap repeats. The result is 121 bytes of beginnings and 80 of pattern, 201 in all;
  // being odd, it also puts what follows off a 16-bit boundary.
  for (int i = 0; i < 40; ++i) {
    append(bytes, beginnings[i % 9]);
    append(bytes, pattern(static_cast<size_t>(i % 5), static_cast<unsigned>(i)));
  }
  return bytes;
}

const Stream kStreams[] = {
    {"ac3", repeated(ac3Frame(0, 16, 7, true), 5), {}, {}, {}},
    {"ac3_44k_alternating_sizes", alternating44k(), {}, {}, {}},
    {"eac3", repeated(eac3Frame(300, 0, 3, 2, false), 5), {}, {}, {}},
    {"dts_be16", repeated(kDts, 5), {}, {}, {}},
    {"dts_le16", inForm(repeated(kDts, 5), Form::kLe16), {}, {}, {}},
    {"dts_be14", inForm(repeated(kDts, 5), Form::kBe14), {}, {}, {}},
    {"dts_le14", inForm(repeated(kDts, 5), Form::kLe14), {}, {}, {}},
    {"spdif_little_endian", spdifBursts(true), {}, {}, {}},
    {"spdif_big_endian", spdifBursts(false), {}, {}, {}},
    {"garbage_in_front", repeated(ac3Frame(0, 16, 2, false), 4), pattern(5000, 7), {}, {}},
    // A valid header in the garbage whose frame no header follows.
    {"false_sync_in_front", repeated(kDts, 3), [] {
       // The stray frame is whole, but at offset 1006, where the next header should be, there are
       // pattern bytes. The synchroniser must give it up and find the real frames behind it.
       Bytes front = kDts;
       append(front, pattern(10));
       return front;
     }(), {}, {}},
    {"cut_last_frame", repeated(ac3Frame(0, 16, 2, false), 4), {},
     {}, head(ac3Frame(0, 16, 2, false), 300)},
    {"junk_between_frames", repeated(toForm(kDts, Form::kLe14), 4), {}, pattern(77, 3), {}},
    {"sync_word_beginnings_in_front", repeated(ac3Frame(0, 16, 2, false), 4), syncWordBeginnings(),
     {}, {}},
    {"sync_word_beginnings_between_frames", inForm(repeated(kDts, 4), Form::kBe14), {},
     syncWordBeginnings(), {}},
    {"sync_word_beginnings_before_bursts", spdifBursts(true), syncWordBeginnings(), {}, {}},
};

// Everything the synchroniser hands out from the stream fed in pieces.
std::vector<Bytes> synchronise(const Bytes& stream, size_t piece, bool flush) {
  const MultiHeader multi(kAllParsers, 3);
  StreamBuffer buffer;
  // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and can't be used
  // in a function that returns one.
  EXPECT_TRUE(buffer.setParser(&multi));
  std::vector<Bytes> frames;
  for (size_t at = 0; at < stream.size(); at += piece) {
    const uint8_t* data = stream.data() + at;
    const uint8_t* end = stream.data() + std::min(stream.size(), at + piece);
    // One piece may complete several frames. load() returns after each and moves `data` past what
    // it took, so it is called again until it has nothing to give.
    while (buffer.load(&data, end)) {
      // Stores a copy of the bytes, so the result does not depend on what the next load() does
      // with the buffer.
      frames.emplace_back(buffer.frame(), buffer.frame() + buffer.frameSize());
      // Holds after garbage and skipped bursts too, so the interval must not include bytes that
      // were stepped over.
      EXPECT_EQ(buffer.frameInterval(), buffer.frameSize());
    }
    // Once load() returns false it must have consumed the whole piece: an unfinished frame is kept
    // inside the buffer, and the caller never feeds those bytes again.
    EXPECT_EQ(data, end);
  }
  if (flush)
    while (buffer.flush()) frames.emplace_back(buffer.frame(), buffer.frame() + buffer.frameSize());
  return frames;
}

class SyncTest : public ::testing::TestWithParam<std::tuple<Stream, size_t>> {};

TEST_P(SyncTest, HandsOutEveryWholeFrame) {
  const Stream& s = std::get<0>(GetParam());
  Bytes stream = s.front;
  for (size_t i = 0; i < s.frames.size(); ++i) {
    append(stream, s.frames[i]);
    // Only behind the first frame; the later ones stay adjacent, so sync can be found again there.
    if (i == 0) append(stream, s.between);
  }
  append(stream, s.tail);

  std::vector<Bytes> expected = s.frames;
  // Junk behind the first frame leaves it without a header to confirm it.
  if (!s.between.empty()) expected.erase(expected.begin());
  // No flush, yet the last whole frame is expected. Only a frame found while out of sync waits for
  // a header behind it; in sync, a frame comes out once it is complete.
  const std::vector<Bytes> frames = synchronise(stream, std::get<1>(GetParam()), false);
  // Compared separately because the check of the contents below reports only true or false, not
  // how many frames came out.
  EXPECT_EQ(frames.size(), expected.size());
  EXPECT_TRUE(frames == expected);
}

// Pieces of 1 and 7 bytes split sync words and headers across calls, 4096 cuts at places unrelated
// to the frames, and 1 << 20 is larger than any of these streams, so it feeds each in a single
// piece.
INSTANTIATE_TEST_SUITE_P(
    Table, SyncTest, ::testing::Combine(::testing::ValuesIn(kStreams), ::testing::Values(1, 7, 4096, 1 << 20)),
    [](const ::testing::TestParamInfo<std::tuple<Stream, size_t>>& info) {
      return std::string(std::get<0>(info.param).name) + "_in_pieces_of_" +
             std::to_string(std::get<1>(info.param));
    });

TEST(SyncTest, FlushTakesALastFrameThatNothingConfirms) {
  const Bytes frame = ac3Frame(0, 16, 2, false);
  // The same bytes give nothing here and one frame with the flush below: the frame is complete,
  // but no header follows to confirm it.
  EXPECT_TRUE(synchronise(frame, frame.size(), false).empty());
  const std::vector<Bytes> frames = synchronise(frame, frame.size(), true);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0], frame);
  // A cut frame is never taken.
  EXPECT_TRUE(synchronise(Bytes(frame.begin(), frame.end() - 1), 64, true).empty());
}

TEST(SyncTest, LosesSyncWhenTheStreamChangesItsRate) {
  Bytes stream;
  // The third of these is followed by a header of another rate and must still come out. The size
  // code stays 16, but at 32 kHz it means 768 bytes instead of 512, so both rate and size change
  // at the seam.
  for (int i = 0; i < 3; ++i) append(stream, ac3Frame(0, 16, 2, false));
  for (int i = 0; i < 3; ++i) append(stream, ac3Frame(2, 16, 2, false));
  // The first 32 kHz frame is confirmed by the second and taken again.
  EXPECT_EQ(synchronise(stream, 1000, false).size(), 6u);
}

TEST(SyncTest, ResetsDropThePartialFrame) {
  const Bytes frame = ac3Frame(0, 16, 2, false);
  Bytes stream;
  for (int i = 0; i < 3; ++i) append(stream, frame);
  const MultiHeader multi(kAllParsers, 3);
  StreamBuffer buffer;
  ASSERT_TRUE(buffer.setParser(&multi));
  const uint8_t* data = stream.data();
  // Leaves 100 bytes of a frame in the buffer. If resetSync() kept them, the data loaded next
  // would be appended to them and the first frame out would be wrong.
  EXPECT_FALSE(buffer.load(&data, stream.data() + 100));
  buffer.resetSync();
  // From the second frame on: it is confirmed by the third.
  data = stream.data() + frame.size();
  const uint8_t* end = stream.data() + stream.size();
  ASSERT_TRUE(buffer.load(&data, end));
  // The load stops right behind the header that confirmed the second frame and takes no more of
  // the third. That header is kept inside, so the next call goes on from here.
  EXPECT_EQ(data, stream.data() + 2 * frame.size() + multi.headerSize());
  ASSERT_TRUE(buffer.load(&data, end));
  // The third frame came out unconfirmed because sync was held; now the input is used up.
  EXPECT_FALSE(buffer.load(&data, end));

  // Unlike resetSync(), this also drops the parser. Without one, load() finds no frames but still
  // consumes its input, so a feeding loop ends.
  buffer.reset();
  EXPECT_EQ(buffer.parser(), nullptr);
  data = stream.data();
  EXPECT_FALSE(buffer.load(&data, end));
  EXPECT_EQ(data, end);
}

TEST(BurstTest, StepsOverBurstsThatCarryNoAc3OrDts) {
  for (bool little : {true, false}) {
    const Bytes ac3 = spdifBurst(1, ac3Frame(0, 20, 2, false), 6144, little);
    const Bytes dts = spdifBurst(11, dtsFrame(1024, 16, 2, 13, 0), 2048, little);
    Bytes stream;
    append(stream, ac3);
    // Type 21 gives its length in bytes, so 768 is passed explicitly; the default would write the
    // payload's 6144 bits. The burst is stepped over by 776 bytes, and the zero stuffing up to
    // 24576 is searched like garbage.
    append(stream, spdifBurst(21, eac3Frame(384, 0, 3, 2, false), 24576, little, 768));
    append(stream, ac3);
    append(stream, spdifBurst(3, Bytes(24, 0), 32, little, 32));
    // A burst with no payload at all: its period is just the 8 bytes of preambles.
    append(stream, spdifBurst(0, {}, 8, little, 0));
    append(stream, spdifBurst(7, pattern(300), 4096, little));
    append(stream, spdifBurst(4, pattern(500, 9), 1536, little));
    // Twice, so that the first has a matching header behind it.
    append(stream, dts);
    append(stream, dts);
    // 999 divides none of the burst periods, so the cuts fall at shifting places. The flush
    // ensures that nothing left in the buffer escapes the count.
    const std::vector<Bytes> frames = synchronise(stream, 999, true);
    ASSERT_EQ(frames.size(), 4u) << little;
    EXPECT_EQ(frames[0], ac3);
    EXPECT_EQ(frames[1], ac3);
    EXPECT_EQ(frames[2], dts);
    EXPECT_EQ(frames[3], dts);
  }
}

// A parser that declares sizes beyond what the synchroniser holds, or a
// frame beyond its own maximum.
class OversizeParser : public HeaderParser {
 public:
  // The sizes are independent of each other, so a test can make just one of them unacceptable.
  OversizeParser(size_t header, size_t maxFrame, size_t frame)
      : m_header(header), m_maxFrame(maxFrame), m_frame(frame) {}
  size_t headerSize() const override { return m_header; }
  size_t maxFrameSize() const override { return m_maxFrame; }
  bool parseHeader(const uint8_t* header, HeaderInfo* info) const override {
    // One byte decides, so in a buffer filled with 0xAA every position looks like a header.
    if (header[0] != 0xAA) return false;
    // `info` may be null when only the verdict is wanted.
    if (info) {
      *info = HeaderInfo();
      info->frameSize = m_frame;
    }
    return true;
  }

 private:
  size_t m_header, m_maxFrame, m_frame;
};

TEST(BoundsTest, SynchroniserRefusesSizesBeyondItsLimits) {
  StreamBuffer buffer;
  EXPECT_FALSE(buffer.setParser(nullptr));
  // One past the limit, with the other sizes acceptable, so only the maximum can cause the
  // refusal. hugeHeader does the same for the header size.
  const OversizeParser hugeFrames(8, StreamBuffer::kMaxFrameSize + 1, 16);
  EXPECT_FALSE(buffer.setParser(&hugeFrames));
  const OversizeParser hugeHeader(StreamBuffer::kMaxHeaderSize + 1, 100, 16);
  EXPECT_FALSE(buffer.setParser(&hugeHeader));
  const OversizeParser noHeader(0, 100, 16);
  EXPECT_FALSE(buffer.setParser(&noHeader));

  // Frames that claim more than the parser's maximum, or less than a
  // header, are passed over byte by byte.
  for (size_t claimed : {size_t(101), size_t(4), size_t(0)}) {
    // Against a maximum of 100 and a header of 8, 101 is too long and 4 and 0 are too short.
    // Accepting 0 would be worst: the position would never move on.
    const OversizeParser liar(8, 100, claimed);
    ASSERT_TRUE(buffer.setParser(&liar));
    // Each byte starts another false header, so the claim must be refused again and again until
    // the input is used up, without a frame coming out.
    const Bytes stream(5000, 0xAA);
    const uint8_t* data = stream.data();
    EXPECT_FALSE(buffer.load(&data, stream.data() + stream.size())) << claimed;
    EXPECT_EQ(data, stream.data() + stream.size());
  }
}

TEST(BoundsTest, RepackingStaysInsideBothBuffers) {
  const Bytes be = dtsFrame(1000, 16, 2, 13, 0);
  for (Form form : {Form::kLe16, Form::kBe14, Form::kLe14}) {
    const Bytes packed = toForm(be, form);
    const Bitstream bitstream = form == Form::kLe16   ? Bitstream::k16Le
                                : form == Form::kBe14 ? Bitstream::k14Be
                                                      : Bitstream::k14Le;
    // Exactly the original size. In 14-bit form 1000 bytes take 572 words, which hold 8008 bits or
    // 1001 bytes, so the output limit is what keeps the padding out.
    Bytes out(be.size());
    EXPECT_EQ(dtsTo16BitBigEndian(packed.data(), packed.size(), bitstream, out.data(), out.size()),
              be.size());
    EXPECT_EQ(out, be);
    // A short output, and an odd input whose last byte is half a word.
    Bytes small(33, 0xEE);
    // The limit of 31 is below the 33 bytes really there, so the 0xEE behind it shows an overrun
    // without leaving the vector. Being odd, it also ends the output in the middle of a 16-bit
    // word.
    EXPECT_EQ(dtsTo16BitBigEndian(packed.data(), packed.size(), bitstream, small.data(), 31), 31u);
    EXPECT_EQ(small[31], 0xEE);
    EXPECT_TRUE(std::equal(small.begin(), small.begin() + 31, be.begin()));
    // Five bytes hold two whole words and a stray byte, which is ignored. Two 16-bit words give 4
    // bytes; two 14-bit words give 28 bits, of which 3 whole bytes are written.
    Bytes odd(packed.begin(), packed.begin() + 5);
    const size_t written =
        dtsTo16BitBigEndian(odd.data(), odd.size(), bitstream, out.data(), out.size());
    EXPECT_EQ(written, form == Form::kLe16 ? 4u : 3u);
  }
}

TEST(CrtRandTest, DrawsTheWindowsRunTimeSequence) {
  // The generator's state is global, so the test seeds it itself and does not depend on what ran
  // before.
  platform::CrtSrand(1);
  const int expected[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358};
  for (int value : expected) EXPECT_EQ(platform::CrtRand(), value);
  // The same seed must restart the sequence, not continue it.
  platform::CrtSrand(1);
  EXPECT_EQ(platform::CrtRand(), 41);
  for (int i = 0; i < 100000; ++i) {
    const int r = platform::CrtRand();
    // ASSERT ends the test at the first bad draw; EXPECT could report up to 100000 of them.
    ASSERT_GE(r, 0);
    ASSERT_LE(r, platform::kCrtRandMax);
  }
}

}  // namespace
