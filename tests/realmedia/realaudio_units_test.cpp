// The pieces of RealAudio knowledge as tables: finding and reading the
// RealAudio header, the decoder's block rearrangements and the library
// files it tries.
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "decoders/realaudio/realaudio_decoder.h"
#include "framework/codecs/realaudio_header.h"
#include "tests/realmedia/rm_builder.h"
#include "tests/support/named_cases.h"

namespace {

using rmtest::Bytes;
using rmtest::RealAudioHeaderSpec;

// Checks RealAudio parsing and data rearranging with tables of inputs and exact expected results.
// Header rows run findRealAudioHeader over bytes from the shared builder, some shifted, cut or
// written by hand, and compare the fields only when a header is found. The decoder's static block
// functions get buffers filled with predictable values, so that a misplaced byte or nibble shows.
// The last table compares the ordered list of library paths built from two optional folders.
struct HeaderCase {
  const char* name;
  Bytes bytes;
  // The search starts here, while the expected offset is counted from the first byte of the
  // buffer: with 18 leading bytes and a start of 18, the header is reported at 18, not 0.
  size_t from;
  RealAudioHeaderStatus status;
  RealAudioHeaderSpec expected;  // on kFound
  size_t offset;
  uint32_t codecDataLength;
};

class RealAudioHeaderTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(RealAudioHeaderTest, Reads) {
  const HeaderCase& c = GetParam();
  RealAudioHeader header;
  ASSERT_EQ(c.status, findRealAudioHeader(c.bytes.data(), c.bytes.size(), c.from, &header));
  if (c.status != RealAudioHeaderStatus::kFound) return;
  const RealAudioHeaderSpec& e = c.expected;
  EXPECT_EQ(c.offset, header.offset);
  EXPECT_EQ(e.version, header.headerVersion);
  EXPECT_EQ(e.flavor, header.flavor);
  EXPECT_EQ(e.codedFrameSize, header.codedFrameSize);
  EXPECT_EQ(e.subPacketHeight, header.subPacketHeight);
  EXPECT_EQ(e.frameSize, header.frameSize);
  EXPECT_EQ(e.subPacketSize, header.subPacketSize);
  EXPECT_EQ(e.sampleRate, header.sampleRate);
  EXPECT_EQ(e.bitsPerSample, header.bitsPerSample);
  EXPECT_EQ(e.channels, header.channels);
  // Version 5 is expected to have a code in any case, version 4 only when the code written has
  // exactly four characters, so "cook5" is still found as a header but without a code.
  EXPECT_EQ(e.codec.size() == 4 || e.version == 5, header.hasCodecCode);
  if (header.hasCodecCode) {
    EXPECT_EQ(e.codec.substr(0, 4), std::string(header.codecCode, 4));
  }
  EXPECT_EQ(c.codecDataLength, header.codecDataLength);
  ASSERT_LE(header.codecDataOffset + header.codecDataLength, c.bytes.size());
  EXPECT_TRUE(std::equal(e.codecData.begin(), e.codecData.begin() + header.codecDataLength,
                         c.bytes.begin() + header.codecDataOffset));
}

RealAudioHeaderSpec spec(int version, const char* codec, Bytes codecData = {}) {
  RealAudioHeaderSpec s;
  s.version = version;
  s.codec = codec;
  s.flavor = 3;
  s.codedFrameSize = 372;
  s.subPacketHeight = 14;
  s.frameSize = 372;
  s.subPacketSize = 186;
  s.sampleRate = 44100;
  s.channels = 2;
  s.codecData = codecData;
  return s;
}

Bytes behind(const Bytes& lead, const Bytes& header) {
  Bytes out = lead;
  out.insert(out.end(), header.begin(), header.end());
  return out;
}

Bytes cut(Bytes bytes, size_t drop) {
  bytes.resize(bytes.size() - drop);
  return bytes;
}

const Bytes kCookData = {1, 0, 0, 2, 2, 0, 0, 16};
// The lead bytes '.', 'R' resemble the start of a signature and must not end the search. A
// signature that ends the buffer counts as none at all, whereas one followed by six more bytes,
// too few for a whole header, counts as truncated.
const HeaderCase kHeaderCases[] = {
    {"version_4", rmtest::realAudioHeader(spec(4, "cook", kCookData)), 0,
     RealAudioHeaderStatus::kFound, spec(4, "cook", kCookData), 0, 8},
    {"version_5", rmtest::realAudioHeader(spec(5, "cook", kCookData)), 0,
     RealAudioHeaderStatus::kFound, spec(5, "cook", kCookData), 0, 8},
    {"behind_other_bytes", behind({1, 2, 3, '.', 'R'}, rmtest::realAudioHeader(spec(4, "sipr"))), 0,
     RealAudioHeaderStatus::kFound, spec(4, "sipr"), 5, 0},
    {"search_from_an_offset", behind(Bytes(18, '.'), rmtest::realAudioHeader(spec(4, "sipr"))), 18,
     RealAudioHeaderStatus::kFound, spec(4, "sipr"), 18, 0},
    {"code_of_five_characters", rmtest::realAudioHeader(spec(4, "cook5")), 0,
     RealAudioHeaderStatus::kFound, spec(4, "cook5"), 0, 0},
    // Codec data declared longer than the bytes there are is cut to them.
    {"codec_data_cut", cut(rmtest::realAudioHeader(spec(5, "cook", kCookData)), 3), 0,
     RealAudioHeaderStatus::kFound, spec(5, "cook", kCookData), 0, 5},
    {"no_signature", Bytes(100, 0), 0, RealAudioHeaderStatus::kNoSignature, {}, 0, 0},
    {"signature_in_last_four_bytes",
     {0, 0, '.', 'r', 'a', 0xFD},
     0,
     RealAudioHeaderStatus::kNoSignature,
     {},
     0,
     0},
    {"version_3",
     rmtest::realAudioHeader(spec(3, "cook")),
     0,
     RealAudioHeaderStatus::kUnknownVersion,
     {},
     0,
     0},
    {"truncated_version_4",
     cut(rmtest::realAudioHeader(spec(4, "cook")), 6),
     0,
     RealAudioHeaderStatus::kTruncated,
     {},
     0,
     0},
    {"truncated_version_5",
     cut(rmtest::realAudioHeader(spec(5, "cook")), 1),
     0,
     RealAudioHeaderStatus::kTruncated,
     {},
     0,
     0},
    {"only_the_signature",
     {'.', 'r', 'a', 0xFD, 0, 4, 0, 0, 0, 0},
     0,
     RealAudioHeaderStatus::kTruncated,
     {},
     0,
     0},
};
AKTEST_NAMED_CASES(Headers, RealAudioHeaderTest, kHeaderCases);

// The first character lands in the lowest byte, so "cook" reads K, O, O, C from the top of the
// number. Digits must stay as they are: clearing the case bit everywhere would turn '1', 0x31,
// into 0x11.
TEST(RealAudioCodecCode, UpperCasesLetters) {
  EXPECT_EQ(0x4B4F4F43u, upperCaseCodecCode("cook"));
  EXPECT_EQ(0x345F3431u, upperCaseCodecCode("14_4"));
  EXPECT_EQ(upperCaseCodecCode("RAAC"), upperCaseCodecCode("raAc"));
}

Bytes counting(size_t count) {
  Bytes bytes(count);
  // Starts at 1 so that no input byte equals the zero the output is filled with; that holds up to
  // 255 bytes, after which the values wrap.
  std::iota(bytes.begin(), bytes.end(), static_cast<BYTE>(1));
  return bytes;
}

struct DeinterleaveCase {
  const char* name;
  size_t h, cfs, sps;
  Bytes expected;  // of counting(h * cfs)
};

class DeinterleaveTest : public ::testing::TestWithParam<DeinterleaveCase> {};

TEST_P(DeinterleaveTest, Rearranges) {
  const DeinterleaveCase& c = GetParam();
  const Bytes in = counting(c.h * c.cfs);
  Bytes out(in.size(), 0);
  CRealAudioDecoder::deinterleave(in.data(), out.data(), c.h, c.cfs, c.sps);
  EXPECT_EQ(c.expected, out);
}

// The output runs column by column: the first sps bytes of every row, then the next ones. Within a
// column the even rows come first, then the odd ones. For the rows {1, 2}, {3, 4}, {5, 6} the
// first column gives 1, 5, 3 and the second 2, 6, 4.
const DeinterleaveCase kDeinterleaveCases[] = {
    {"two_rows_two_subpackets", 2, 4, 2, {1, 2, 5, 6, 3, 4, 7, 8}},
    {"one_row", 1, 4, 2, {1, 2, 3, 4}},
    // Odd height: the first half of the rows takes (h + 1) / 2 slots.
    {"three_rows_one_byte", 3, 2, 1, {1, 5, 3, 2, 6, 4}},
    {"four_rows", 4, 2, 1, {1, 5, 3, 7, 2, 6, 4, 8}},
};
AKTEST_NAMED_CASES(Blocks, DeinterleaveTest, kDeinterleaveCases);

// Each of a block's nibbles, m even: low four bits of byte m / 2.
int nibbleAt(const Bytes& block, size_t m) {
  return (m & 1) ? block[m / 2] >> 4 : block[m / 2] & 0x0F;
}

TEST(SiproNibbles, SwapsThePairsOfTheTable) {
  // 48 bytes, n = 1: every pair of the table trades its nibbles once.
  Bytes block(48);
  // The odd factor 37 makes all 48 bytes different. Byte 0 is 0x0B and byte 31 is 0x86, so nibbles
  // 0 and 63 hold 0xB and 0x8 and a missed swap can be told.
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<BYTE>((i * 37 + 11) & 0xFF);
  const Bytes before = block;
  CRealAudioDecoder::swapSiproNibbles(block.data(), 1, 48);
  const std::pair<int, int> pairs[] = {{0, 63}, {1, 22}, {2, 44}, {3, 90}, {77, 80}, {55, 95}};
  for (const auto& pair : pairs) {
    EXPECT_EQ(nibbleAt(before, pair.first), nibbleAt(block, pair.second)) << pair.first;
    EXPECT_EQ(nibbleAt(before, pair.second), nibbleAt(block, pair.first)) << pair.first;
  }
  // Nibbles of no pair stay.
  for (int untouched : {4, 6, 11, 18, 30})
    EXPECT_EQ(nibbleAt(before, untouched), nibbleAt(block, untouched)) << untouched;
  // Swapping twice gives the block back.
  CRealAudioDecoder::swapSiproNibbles(block.data(), 1, 48);
  // Holds only while no nibble belongs to two pairs. It compares the whole block, so it also
  // covers the nibbles not looked at above.
  EXPECT_EQ(before, block);
}

TEST(SiproNibbles, GroupsOfNibblesMoveTogether) {
  // 96 bytes: n = 2, nibbles 2i, 2i + 1 trade with 2o, 2o + 1.
  Bytes block(96);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<BYTE>(i);
  const Bytes before = block;
  CRealAudioDecoder::swapSiproNibbles(block.data(), 2, 48);
  // With groups of two, the pair {0, 63} becomes nibbles 0 and 1 against 126 and 127, which is
  // byte 0 against byte 63: they end as 0x3F and 0x00.
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(nibbleAt(before, 0 * 2 + k), nibbleAt(block, 63 * 2 + k));
    EXPECT_EQ(nibbleAt(before, 63 * 2 + k), nibbleAt(block, 0 * 2 + k));
  }
}

struct CandidateCase {
  const char* name;
  std::wstring helix, real;
  std::vector<std::wstring> expected;
};

class LibraryCandidatesTest : public ::testing::TestWithParam<CandidateCase> {};

TEST_P(LibraryCandidatesTest, InOrder) {
  const CandidateCase& c = GetParam();
  EXPECT_EQ(c.expected, realAudioLibraryCandidates(L"COOK", c.helix, c.real));
}

// The plain name is tried in every place before the 3260 name: Helix folder, Real folder, then no
// folder. An empty folder adds no entry. A backslash is added to a folder without a trailing
// separator, and one ending in a slash gets none.
const CandidateCase kCandidateCases[] = {
    {"no_folders", L"", L"", {L"COOK.dll", L"COOK3260.dll"}},
    {"both_folders",
     L"C:\\Helix\\",
     L"C:\\Real",
     {L"C:\\Helix\\COOK.dll", L"C:\\Real\\COOK.dll", L"COOK.dll", L"C:\\Helix\\COOK3260.dll",
      L"C:\\Real\\COOK3260.dll", L"COOK3260.dll"}},
    {"slash_kept",
     L"",
     L"/opt/real/",
     {L"/opt/real/COOK.dll", L"COOK.dll", L"/opt/real/COOK3260.dll", L"COOK3260.dll"}},
};
AKTEST_NAMED_CASES(Folders, LibraryCandidatesTest, kCandidateCases);

}  // namespace
