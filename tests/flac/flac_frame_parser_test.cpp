// The FLAC frame parser over hand-made frames: the sync search, the header
// codes each case of the format's tables gives or refuses, and the walk
// over subframes and residuals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/testhost/source_filter.h"
#include "splitters/flac/flac_frame_parser.h"
#include "tests/flac/flac_test_support.h"

namespace {

using flactest::BitWriter;
using flactest::Bytes;
using flactest::FrameSpec;

// Runs the frame parser on bytes held in memory. The tests reach the parser's methods and fields
// through the arrow operator, and each instance starts reading at the first byte it was given.
class Parser {
 public:
  explicit Parser(const Bytes& bytes)
      : m_source(host::CSourceFilter::CreateFromMemory(bytes)), m_parser(m_source->pin()) {
    // These fields hold what a stream's STREAMINFO would supply. Rate code 0 and sample size code
    // 0 fall back on 44100 and 16, and a fixed-size frame's number is multiplied by 4096 to give
    // its first sample.
    m_parser.m_minBlockSize = m_parser.m_maxBlockSize = 4096;
    m_parser.m_sampleRate = 44100;
    m_parser.m_bitsPerSample = 16;
  }
  ~Parser() { m_source->Release(); }
  CFlacFrameParser* operator->() { return &m_parser; }
  CFlacFrameParser& parser() { return m_parser; }

 private:
  // Has to be declared before m_parser: members are initialised in declaration order, and the
  // parser is built from this source's pin.
  host::CSourceFilter* m_source;
  CFlacFrameParser m_parser;
};

TEST(FlacFrameParserTest, SyncSearch) {
  {
    // The first 0xFF is followed by another 0xFF, so the search must take the second one as a
    // possible start instead of skipping both. The sync is then FF F9 at offset 2, and the reader
    // stops just after it, at 4.
    Parser p({0x00, 0xFF, 0xFF, 0xF9, 0x12});
    // Starts at the opposite of the expected answer, so the check shows that the search wrote it.
    // The low bit of F9 marks variable block sizes.
    bool fixed = true;
    ASSERT_TRUE(p->findFrameSync(&fixed));
    EXPECT_FALSE(fixed);
    int64_t at = 0;
    ASSERT_TRUE(p->m_reader.tell(&at));
    EXPECT_EQ(at, 4);
  }
  {
    // The reserved-bit forms are no syncs.
    Parser p({0xFF, 0xFA, 0xFF, 0xFB, 0x00, 0xFF, 0xF8});
    // The search has to go past FF FA and FF FB to the FF F8 at offset 5, whose clear low bit
    // means a fixed block size.
    bool fixed = false;
    ASSERT_TRUE(p->findFrameSync(&fixed));
    EXPECT_TRUE(fixed);
  }
  {
    // The last 0xFF and the 0xF8 do form a sync, but it lies beyond the search limit, so the
    // search must give up before it gets there.
    Bytes none(CFlacFrameParser::kSyncSearchLimit + 10, 0xFF);
    none.push_back(0xF8);
    Parser p(none);
    bool fixed = false;
    EXPECT_FALSE(p->findFrameSync(&fixed));
  }
}

// A frame to build and what its header should give. The numbers are compared only when parses is
// true, so refused rows leave them at their defaults.
struct HeaderCase {
  const char* name;
  FrameSpec spec;
  bool parses;
  int blockSize = 0;
  int sampleRate = 0;
  int channels = 0;
  int assignment = 0;
  int bitsPerSample = 0;
  int64_t sampleNumber = 0;
};

// Builds a default frame with a few fields changed, so a row states only what sets it apart. The
// parameter is a plain function pointer, which the lambdas convert to because they capture
// nothing.
FrameSpec spec(void (*change)(FrameSpec&)) {
  FrameSpec s;
  change(s);
  return s;
}

// Block size fields store the size less one, so 99 gives 100 and 65534 gives 65535. Rate fields
// count kHz, Hz or tens of Hz for codes 12, 13 and 14, so 22 gives 22000 and 4410 gives 44100.
// Channel codes 8 and 10 become assignments 1 and 3, and independent channels give 0. Frame number
// 1100000 times 4096 is 4505600000, more than 32 bits can hold.
const HeaderCase kHeaderCases[] = {
    {"plain", FrameSpec(), true, 4096, 44100, 2, 0, 16, 0},
    {"block_code_0_reserved_gives_0", spec([](FrameSpec& s) { s.blockSizeCode = 0; }), true, 0,
     44100, 2, 0, 16, 0},
    {"block_code_1", spec([](FrameSpec& s) { s.blockSizeCode = 1; }), true, 192, 44100, 2, 0, 16, 0},
    {"block_code_5", spec([](FrameSpec& s) { s.blockSizeCode = 5; }), true, 4608, 44100, 2, 0, 16, 0},
    {"block_code_6_field", spec([](FrameSpec& s) { s.blockSizeCode = 6, s.blockSizeField = 99; }),
     true, 100, 44100, 2, 0, 16, 0},
    {"block_code_7_field",
     spec([](FrameSpec& s) { s.blockSizeCode = 7, s.blockSizeField = 65534; }), true, 65535,
     44100, 2, 0, 16, 0},
    {"block_code_15_is_32768", spec([](FrameSpec& s) { s.blockSizeCode = 15; }), true, 32768,
     44100, 2, 0, 16, 0},
    {"rate_code_0_streaminfo", spec([](FrameSpec& s) { s.sampleRateCode = 0; }), true, 4096,
     44100, 2, 0, 16, 0},
    {"rate_code_1", spec([](FrameSpec& s) { s.sampleRateCode = 1; }), true, 4096, 88200, 2, 0, 16, 0},
    {"rate_code_2", spec([](FrameSpec& s) { s.sampleRateCode = 2; }), true, 4096, 176400, 2, 0, 16,
     0},
    {"rate_code_12_khz", spec([](FrameSpec& s) { s.sampleRateCode = 12, s.sampleRateField = 22; }),
     true, 4096, 22000, 2, 0, 16, 0},
    {"rate_code_13_hz", spec([](FrameSpec& s) { s.sampleRateCode = 13, s.sampleRateField = 4000; }),
     true, 4096, 4000, 2, 0, 16, 0},
    {"rate_code_14_tens",
     spec([](FrameSpec& s) { s.sampleRateCode = 14, s.sampleRateField = 4410; }), true, 4096,
     44100, 2, 0, 16, 0},
    {"rate_code_15_refused", spec([](FrameSpec& s) { s.sampleRateCode = 15; }), false},
    {"explicit_rate_0_refused",
     spec([](FrameSpec& s) { s.sampleRateCode = 13, s.sampleRateField = 0; }), false},
    {"eight_channels", spec([](FrameSpec& s) { s.channelCode = 7; }), true, 4096, 44100, 8, 0, 16, 0},
    {"left_side", spec([](FrameSpec& s) { s.channelCode = 8; }), true, 4096, 44100, 2, 1, 16, 0},
    {"mid_side", spec([](FrameSpec& s) { s.channelCode = 10; }), true, 4096, 44100, 2, 3, 16, 0},
    {"channel_code_11_refused", spec([](FrameSpec& s) { s.channelCode = 11; }), false},
    {"size_code_0_streaminfo", spec([](FrameSpec& s) { s.sampleSizeCode = 0; }), true, 4096, 44100,
     2, 0, 16, 0},
    {"size_code_2_12_bits", spec([](FrameSpec& s) { s.sampleSizeCode = 2, s.bitsPerSample = 12; }),
     true, 4096, 44100, 2, 0, 12, 0},
    {"size_code_3_refused", spec([](FrameSpec& s) { s.sampleSizeCode = 3; }), false},
    {"size_code_7_is_32_bits",
     spec([](FrameSpec& s) { s.sampleSizeCode = 7, s.bitsPerSample = 32; }), true, 4096, 44100, 2,
     0, 32, 0},
    {"reserved_bit_refused", spec([](FrameSpec& s) { s.reservedBit = 1; }), false},
    {"frame_number_in_64_bits", spec([](FrameSpec& s) { s.number = 1100000; }), true, 4096, 44100,
     2, 0, 16, 4505600000LL},
    {"variable_sample_number",
     spec([](FrameSpec& s) { s.fixedBlockSize = false, s.number = 12345678901LL; }), true, 4096,
     44100, 2, 0, 16, 12345678901LL},
};

class FlacHeaderTest : public ::testing::TestWithParam<HeaderCase> {};

// Reads a header in the two steps the parser splits it into: the search consumes the sync code and
// learns the blocking strategy from it, and readFrameHeader needs that strategy to interpret the
// coded number.
TEST_P(FlacHeaderTest, Parses) {
  const HeaderCase& c = GetParam();
  Bytes bytes = flactest::constantFrame(c.spec);
  Parser p(bytes);
  bool fixed = false;
  ASSERT_TRUE(p->findFrameSync(&fixed));
  FlacFrameHeader h;
  // A refused row ends after this comparison, so nothing is asked of the header fields it leaves
  // behind.
  ASSERT_EQ(p->readFrameHeader(fixed, &h), c.parses);
  if (!c.parses) return;
  EXPECT_TRUE(h.crcValid);
  // The position is that of the sync code, although the reader had already passed it when the
  // header was read.
  EXPECT_EQ(h.position, 0);
  EXPECT_EQ(h.fixedBlockSize, c.spec.fixedBlockSize);
  EXPECT_EQ(h.blockSize, c.blockSize);
  EXPECT_EQ(h.sampleRate, c.sampleRate);
  EXPECT_EQ(h.channels, c.channels);
  EXPECT_EQ(h.channelAssignment, c.assignment);
  EXPECT_EQ(h.bitsPerSample, c.bitsPerSample);
  EXPECT_EQ(h.sampleNumber, c.sampleNumber);
  // Variable-size frames carry a sample number instead of a frame number, reported here as -1. The
  // cast is made only for fixed frames, since a sample number such as 12345678901 does not fit an
  // int.
  EXPECT_EQ(h.frameNumber, c.spec.fixedBlockSize ? static_cast<int>(c.spec.number) : -1);
}

INSTANTIATE_TEST_SUITE_P(Codes, FlacHeaderTest, ::testing::ValuesIn(kHeaderCases),
                         [](const ::testing::TestParamInfo<HeaderCase>& info) {
                           // The row's name becomes part of the test's name, so it must be unique
                           // in the table and hold only letters, digits and underscores.
                           return std::string(info.param.name);
                         });

TEST(FlacFrameParserTest, HeaderCrcIsChecked) {
  FrameSpec broken;
  broken.breakHeaderCrc = true;
  Parser p(flactest::constantFrame(broken));
  FlacFrameHeader h;
  int64_t end = 0;
  EXPECT_EQ(p->walkFrame(&h, &end), FlacWalk::kBadHeader);
  // The position is filled in even though the header is turned down.
  EXPECT_EQ(h.position, 0);
}

TEST(FlacFrameParserTest, WalksConstantFramesToTheirEnd) {
  // One, two and eight independent channels, then the three stereo codes in which one channel is a
  // side channel.
  for (int code : {0, 1, 7, 8, 9, 10}) {
    FrameSpec s;
    s.channelCode = code;
    s.constantValue = 5;
    const Bytes frame = flactest::constantFrame(s);
    // Two copies back to back show that a walk stops exactly at the frame's end: the second call
    // has no seek before it and must find its sync where the first left the reader.
    Bytes two = frame;
    two.insert(two.end(), frame.begin(), frame.end());
    Parser p(two);
    FlacFrameHeader h;
    int64_t end = 0;
    ASSERT_EQ(p->walkFrame(&h, &end), FlacWalk::kFrame) << code;
    EXPECT_EQ(end, static_cast<int64_t>(frame.size())) << code;
    ASSERT_EQ(p->walkFrame(&h, &end), FlacWalk::kFrame) << code;
    EXPECT_EQ(h.position, static_cast<int64_t>(frame.size()));
  }
}

// The Parser class sets equal minimum and maximum block sizes, and a frame flagged as variable
// contradicts that. readFrameHeader accepts such a frame, as the variable_sample_number row shows;
// it is walkFrame that reports the mismatch.
TEST(FlacFrameParserTest, BlockingStrategyMismatch) {
  FrameSpec variable;
  variable.fixedBlockSize = false;
  Parser p(flactest::constantFrame(variable));
  FlacFrameHeader h;
  int64_t end = 0;
  EXPECT_EQ(p->walkFrame(&h, &end), FlacWalk::kWrongStrategy);
}

// One subframe after a 16-bit stereo header: the bits a test writes.
struct SubframeCase {
  const char* name;
  // Writes the subframe alone; the test adds the padding behind it.
  void (*write)(BitWriter&);
  bool parses;
  size_t bits;  // consumed by skipSubframe
};

// The sizes rest on the test's block of 16 samples at 16 bits. A verbatim subframe, for example,
// takes 8 header bits and 16 x 16 sample bits, 264 in all. In each bits call the first argument is
// the width and the second the value.
const SubframeCase kSubframeCases[] = {
    // The wasted-bits flag with the unary code 001: 3 wasted bits, so the
    // constant has 13 bits.
    {"wasted_bits", [](BitWriter& w) { w.bits(1, 0).bits(6, 0).bits(1, 1).bits(3, 1).bits(13, 7); },
     true, 24},
    {"verbatim", [](BitWriter& w) { flactest::zeroBits(w.bits(8, 0x02), 16 * 16); }, true, 8 + 256},
    // Fixed order 2: 2 warm-up samples, then a partition of 14 samples
    // escaped with 5-bit raw samples.
    {"escaped_partition",
     [](BitWriter& w) {
       // Types from 8 up are fixed predictors of order type - 8, so 10 is order 2, and the 32 bits
       // are its two 16-bit warm-up samples.
       w.bits(1, 0).bits(6, 10).bits(1, 0).bits(32, 0);
       // With 4-bit parameters, 15 is the escape code and the next 5 bits give the raw width. The
       // 14 samples take 70 bits, which brings the subframe to 125 bits: 15 bytes and 5 bits.
       flactest::zeroBits(w.bits(2, 0).bits(4, 0).bits(4, 15).bits(5, 5), 14 * 5);
     },
     true, 8 + 32 + 2 + 4 + 4 + 5 + 70},
    // Fixed order 0, Rice parameter 2, sixteen values of unary 1 and two bits.
    {"rice_partition",
     [](BitWriter& w) {
       // Order 0 has no warm-up samples, so the residual follows the header directly and its one
       // partition holds all 16 values.
       w.bits(1, 0).bits(6, 8).bits(1, 0).bits(2, 0).bits(4, 0).bits(4, 2);
       for (int i = 0; i < 16; ++i) w.bits(2, 1).bits(2, 3);
     },
     true, 8 + 2 + 4 + 4 + 16 * 4},
    // LPC order 1, precision 4, 5-bit parameters (method 1), two partitions.
    {"lpc_two_partitions",
     [](BitWriter& w) {
       // Type 32 is LPC of order 1: one 16-bit warm-up sample, a precision field of 3 that means 4
       // bits, a 5-bit shift and one 4-bit coefficient.
       w.bits(1, 0).bits(6, 32).bits(1, 0).bits(16, 0).bits(4, 3).bits(5, 0).bits(4, 0);
       w.bits(2, 1).bits(4, 1).bits(5, 0);
       // Partition order 1 splits the 16 samples into two partitions of 8, but the warm-up sample
       // takes a place in the first, which leaves 7 values there. With parameter 0 each value here
       // is a lone stop bit.
       for (int i = 0; i < 7; ++i) w.bits(1, 1);
       w.bits(5, 0);
       for (int i = 0; i < 8; ++i) w.bits(1, 1);
     },
     true, 8 + 16 + 4 + 5 + 4 + 2 + 4 + 5 + 7 + 5 + 8},
    {"padding_bit_set", [](BitWriter& w) { w.bits(1, 1).bits(6, 0).bits(1, 0).bits(16, 0); }, false, 0},
    {"reserved_type", [](BitWriter& w) { w.bits(1, 0).bits(6, 2).bits(1, 0).bits(16, 0); }, false, 0},
    {"fixed_order_5", [](BitWriter& w) { flactest::zeroBits(w.bits(1, 0).bits(6, 13).bits(1, 0), 80); }, false, 0},
    {"lpc_precision_15",
     [](BitWriter& w) { w.bits(1, 0).bits(6, 32).bits(1, 0).bits(16, 0).bits(4, 15).bits(16, 0); },
     false, 0},
    {"residual_method_2",
     [](BitWriter& w) { w.bits(1, 0).bits(6, 8).bits(1, 0).bits(2, 2).bits(16, 0); }, false, 0},
    // Partitions of 16 >> 4 = 1 sample cannot hold an order-2 predictor.
    {"partition_below_order",
     [](BitWriter& w) { w.bits(1, 0).bits(6, 10).bits(1, 0).bits(32, 0).bits(2, 0).bits(4, 4); },
     false, 0},
    // Every bit wasted leaves no width.
    {"all_bits_wasted",
     [](BitWriter& w) { w.bits(1, 0).bits(6, 0).bits(1, 1).bits(15, 0).bits(1, 1).bits(8, 0); },
     false, 0},
};

class FlacSubframeTest : public ::testing::TestWithParam<SubframeCase> {};

TEST_P(FlacSubframeTest, Walks) {
  const SubframeCase& c = GetParam();
  BitWriter w;
  c.write(w);
  // The zeros behind the subframe give the reader data past its end, so an accepted row cannot
  // fail for want of input.
  w.align().bits(32, 0);
  Parser p(w.bytes());
  FlacFrameHeader h;
  // No frame header is written, so the fields the subframe walk depends on are set by hand.
  h.blockSize = 16;
  h.bitsPerSample = 16;
  h.channels = 2;
  ASSERT_EQ(p->skipSubframe(h, 0), c.parses);
  if (!c.parses) return;
  int64_t at = 0;
  ASSERT_TRUE(p->m_reader.tell(&at));
  // The reader's position counts whole bytes consumed: after 125 bits it is 15, and the 5 bits
  // beyond that are checked through availableBits.
  EXPECT_EQ(at, static_cast<int64_t>(c.bits / 8));
  const int used = static_cast<int>(c.bits % 8);
  // The bits left in the current byte.
  EXPECT_EQ((p->m_reader.availableBits() % 8 + 8) % 8, (8 - used) % 8);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FlacSubframeTest, ::testing::ValuesIn(kSubframeCases),
                         [](const ::testing::TestParamInfo<SubframeCase>& info) {
                           return std::string(info.param.name);
                         });

// The extra bit shows in the frame's length. Two constant subframes at 16 bits take 24 + 25 = 49
// bits, which pad to 7 bytes; with both channels read at 16 bits they would take 48 and end a byte
// early.
TEST(FlacFrameParserTest, SideChannelIsOneBitWider) {
  // Right/side: channel 0 carries the side channel.
  FrameSpec s;
  s.channelCode = 9;
  const Bytes frame = flactest::constantFrame(s);
  Parser p(frame);
  FlacFrameHeader h;
  int64_t end = 0;
  ASSERT_EQ(p->walkFrame(&h, &end), FlacWalk::kFrame);
  EXPECT_EQ(end, static_cast<int64_t>(frame.size()));
}

TEST(FlacFrameParserTest, CrcsMatchTheFormat) {
  const Bytes bytes = {0xFF, 0xF8, 0xC9, 0x18, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
  // Starts at 0 so that the empty range is compared too, then goes through each length up to the
  // full 11 bytes.
  for (size_t n = 0; n <= bytes.size(); ++n) {
    EXPECT_EQ(flacCrc8(bytes.data(), n), flactest::crc8(bytes, 0, n)) << n;
    EXPECT_EQ(flacCrc16(bytes.data(), n), flactest::crc16(bytes, 0, n)) << n;
  }
  Bytes long_(1000);
  // Since 37 is odd, the values go through all 256 bytes before they repeat, so the 1000 bytes
  // hold every byte value.
  for (size_t i = 0; i < long_.size(); ++i) long_[i] = static_cast<BYTE>(i * 37 + 11);
  EXPECT_EQ(flacCrc16(long_.data(), long_.size()), flactest::crc16(long_, 0, long_.size()));
}

}  // namespace
