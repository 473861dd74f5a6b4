// The FLAC bit reader over the host's byte stream: bit order, word
// boundaries, unary and UTF-8 codes, long skips and the stream's end.
#include <gtest/gtest.h>

#include <vector>

#include "host/testhost/source_filter.h"
#include "splitters/flac/flac_bit_reader.h"
#include "tests/flac/flac_test_support.h"

namespace {

using flactest::Bytes;

// A reader over the host's source for `bytes`.
class Reader {
 public:
  explicit Reader(const Bytes& bytes, const host::SourceFaults& faults = host::SourceFaults())
      : m_source(host::CSourceFilter::CreateFromMemory(bytes)), m_reader(m_source->pin()) {
    m_source->setFaults(faults);
  }
  ~Reader() { m_source->Release(); }
  CFlacBitReader* operator->() { return &m_reader; }
  LONGLONG streamPosition() {
    LONGLONG p = -1;
    m_source->pin()->GetPosition(&p);
    return p;
  }

 private:
  host::CSourceFilter* m_source;
  CFlacBitReader m_reader;
};

uint32_t bits(Reader& r, int n) {
  uint32_t v = 0xDEADBEEF;
  EXPECT_TRUE(r->readBits(n, &v)) << n << " bits";
  return v;
}

int64_t tell(Reader& r) {
  int64_t p = -1;
  EXPECT_TRUE(r->tell(&p));
  return p;
}

TEST(FlacBitReaderTest, BitsComeMostSignificantFirst) {
  Reader r({0xA5, 0x0F});
  EXPECT_EQ(bits(r, 4), 0xAu);
  EXPECT_EQ(bits(r, 8), 0x50u);
  EXPECT_EQ(bits(r, 4), 0xFu);
  uint32_t v = 0;
  EXPECT_FALSE(r->readBits(1, &v));
}

TEST(FlacBitReaderTest, WordBoundaries) {
  Reader r({0x01, 0x02, 0x03, 0x04, 0x56, 0x78, 0x9A, 0xBC});
  EXPECT_EQ(bits(r, 32), 0x01020304u);
  EXPECT_EQ(tell(r), 4);
  EXPECT_EQ(bits(r, 28), 0x56789ABu);
  Reader s({0x12, 0x34, 0x56, 0x7F, 0xE5, 0x00, 0x00, 0x00});
  EXPECT_EQ(bits(s, 28), 0x1234567u);
  // 4 bits of the first word joined with 8 of the second.
  EXPECT_EQ(bits(s, 12), 0xFE5u);
}

TEST(FlacBitReaderTest, WideAndMaskedReads) {
  Reader r({0xFF, 0xEE, 0xDD, 0xCC, 0xBB, 0xAA, 0x99, 0x88, 0x77});
  uint64_t wide = 0;
  ASSERT_TRUE(r->readBits64(36, &wide));
  EXPECT_EQ(wide, 0xFFEEDDCCBull);
  uint32_t v = 0;
  ASSERT_TRUE(r->readBitsMasked(20, &v));
  EXPECT_EQ(v, 0xBAA99u);
  EXPECT_FALSE(r->readBits64(32, &wide));
}

TEST(FlacBitReaderTest, Unary) {
  {
    Reader r({0x00, 0x00, 0x01, 0xC3});
    uint32_t count = 0;
    ASSERT_TRUE(r->readUnary(&count));
    EXPECT_EQ(count, 23u);
    EXPECT_EQ(tell(r), 3);  // byte-aligned behind the third byte
    EXPECT_EQ(bits(r, 8), 0xC3u);
  }
  {
    Reader r({0x80});
    uint32_t count = 9;
    ASSERT_TRUE(r->readUnary(&count));
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(bits(r, 7), 0u);
  }
  {
    // Zeros across many refills, then the 1 in the stream's last byte.
    Bytes zeros(40, 0x00);
    zeros.push_back(0x10);
    Reader r(zeros);
    uint32_t count = 0;
    ASSERT_TRUE(r->readUnary(&count));
    EXPECT_EQ(count, 40u * 8 + 3);
  }
  {
    // The end of the stream without a 1 bit fails instead of waiting.
    Reader r(Bytes(21, 0x00));
    uint32_t count = 0;
    EXPECT_FALSE(r->readUnary(&count));
  }
  {
    // More zero bits than the caller's limit fail.
    Reader r({0x00, 0x00, 0x80});
    uint32_t count = 0;
    EXPECT_FALSE(r->readUnary(&count, 15));
  }
}

TEST(FlacBitReaderTest, PartialWordAtTheEnd) {
  for (int tail = 1; tail <= 3; ++tail) {
    Bytes bytes = {0x11, 0x22, 0x33, 0x44};
    for (int i = 0; i < tail; ++i) bytes.push_back(static_cast<BYTE>(0xA1 + i));
    Reader r(bytes);
    EXPECT_EQ(bits(r, 32), 0x11223344u);
    for (int i = 0; i < tail; ++i) EXPECT_EQ(bits(r, 8), 0xA1u + i) << tail;
    uint32_t v = 0;
    EXPECT_FALSE(r->readBits(1, &v));
    EXPECT_EQ(tell(r), 4 + tail);
  }
  // A read that spans the last whole word and the partial one.
  Reader r({0x11, 0x22, 0x33, 0x44, 0x55, 0x66});
  EXPECT_EQ(bits(r, 24), 0x112233u);
  EXPECT_EQ(bits(r, 24), 0x445566u);
}

TEST(FlacBitReaderTest, Utf8Numbers) {
  const struct {
    const char* name;
    Bytes bytes;
    uint64_t value32;
    uint64_t value64;
  } cases[] = {
      {"one_byte", {0x7F}, 127, 127},
      {"two_bytes", {0xC2, 0x80}, 0x80, 0x80},
      {"six_bytes", {0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}, 0x7FFFFFFF, 0x7FFFFFFF},
      {"seven_bytes_64_only", {0xFE, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}, 0xFFFFFFFF, 0},
      {"lead_ff", {0xFF, 0x80}, 0xFFFFFFFF, ~uint64_t(0)},
      {"bad_continuation", {0xE0, 0x80, 0x41}, 0xFFFFFFFF, ~uint64_t(0)},
  };
  for (const auto& c : cases) {
    Reader r32(c.bytes), r64(c.bytes);
    uint32_t v32 = 0;
    uint64_t v64 = 0;
    ASSERT_TRUE(r32->readUtf8UInt32(&v32)) << c.name;
    ASSERT_TRUE(r64->readUtf8UInt64(&v64)) << c.name;
    EXPECT_EQ(v32, c.value32) << c.name;
    EXPECT_EQ(v64, c.value64) << c.name;
  }
  // A continuation byte the stream does not have fails the read.
  Reader cut({0xE0, 0x80});
  uint32_t v = 0;
  EXPECT_FALSE(cut->readUtf8UInt32(&v));
}

TEST(FlacBitReaderTest, LongSkipSeeksOverWholeWords) {
  Bytes bytes(300);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<BYTE>(i);
  Reader r(bytes);
  EXPECT_EQ(bits(r, 32), 0x00010203u);  // 96 bits stay cached
  EXPECT_EQ(r->availableBits(), 96);
  const int64_t before = tell(r);
  ASSERT_TRUE(r->skipBits(1000));
  // 28 words past the cache in the stream, one refill, 8 more bits.
  EXPECT_EQ(r.streamPosition(), 16 + 112 + 16);
  EXPECT_EQ(tell(r), before + 125);
  EXPECT_EQ(bits(r, 8), 129u);
}

TEST(FlacBitReaderTest, SkipsAndAlignment) {
  Reader r({0xFF, 0x00, 0xAB, 0xCD, 0xEF});
  EXPECT_EQ(bits(r, 3), 7u);
  r->alignToByte();
  EXPECT_EQ(tell(r), 1);
  ASSERT_TRUE(r->skipBits(12));
  EXPECT_EQ(bits(r, 4), 0xBu);
  // A skip running past the end succeeds; the next read fails.
  ASSERT_TRUE(r->skipBits(40));
  uint32_t v = 0;
  EXPECT_FALSE(r->readBits(1, &v));
}

TEST(FlacBitReaderTest, SeekAndReadBytesEmptyTheCache) {
  Reader r({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  EXPECT_EQ(bits(r, 8), 1u);
  ASSERT_TRUE(r->seek(6));
  EXPECT_EQ(bits(r, 8), 7u);
  ASSERT_TRUE(r->seek(2));
  BYTE three[3] = {};
  ASSERT_TRUE(r->readBytes(three, 3));
  EXPECT_EQ(three[0], 3);
  EXPECT_EQ(three[2], 5);
  EXPECT_EQ(tell(r), 5);
  BYTE six[6] = {};
  EXPECT_FALSE(r->readBytes(six, 6));  // only 5 bytes are left
}

TEST(FlacBitReaderTest, ShortReadsBeforeTheEndFailTheRefill) {
  host::SourceFaults faults;
  faults.maxReadBytes = 3;
  Bytes bytes(64, 0x5A);
  Reader r(bytes, faults);
  uint32_t v = 0;
  EXPECT_FALSE(r->readBits(32, &v));
  // The bytes that came stay cached, so positions stay right.
  EXPECT_EQ(tell(r), 0);
  EXPECT_EQ(r->availableBits(), 24);
}

// Short reads leave a partial word that the next refills go on filling:
// reads retried after each short one give the bits a whole read gives.
TEST(FlacBitReaderTest, RetriedShortReadsGoOnFillingThePartialWord) {
  Bytes bytes(61);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11);
  const int widths[] = {12, 7, 32, 1, 20, 9};
  std::vector<uint32_t> expected;
  Reader whole(bytes);
  for (int i = 0, used = 0; used + widths[i % 6] <= 8 * 61; used += widths[i % 6], ++i)
    expected.push_back(bits(whole, widths[i % 6]));
  for (ULONG most : {1u, 2u, 3u, 5u, 6u, 7u, 15u}) {
    host::SourceFaults faults;
    faults.maxReadBytes = most;
    Reader r(bytes, faults);
    for (size_t i = 0; i < expected.size(); ++i) {
      uint32_t v = 0;
      int tries = 0;
      while (!r->readBits(widths[i % 6], &v) && tries < 64) ++tries;
      ASSERT_LT(tries, 64) << "reads of at most " << most << " bytes, value " << i;
      EXPECT_EQ(v, expected[i]) << "reads of at most " << most << " bytes, value " << i;
    }
  }
}

TEST(FlacBitReaderTest, PeekLeavesTheBits) {
  Reader r({0x12, 0x34, 0x56});
  uint32_t v = 0;
  ASSERT_TRUE(r->peekBits(16, &v));
  EXPECT_EQ(v, 0x1234u);
  EXPECT_EQ(bits(r, 12), 0x123u);
  ASSERT_TRUE(r->peekBits(12, &v));
  EXPECT_EQ(v, 0x456u);
  EXPECT_FALSE(r->peekBits(13, &v));
}

}  // namespace

namespace {

TEST(FlacBitReaderTest, RiceCodesSkipLikeUnaryAndBits) {
  // Codes of every parameter, some with unary runs past a cache word and
  // past the whole cache, then a marker.
  uint32_t seed = 7;
  flactest::BitWriter w;
  std::vector<std::pair<int, int>> codes;  // parameter, count
  for (int k = 0; k <= 30; ++k) {
    const int count = 50 + k;
    codes.push_back({k, count});
    for (int i = 0; i < count; ++i) {
      seed = seed * 1664525u + 1013904223u;
      int zeros = static_cast<int>(seed >> 27);
      if (i % 17 == 5) zeros = 40 + static_cast<int>(seed % 150);
      flactest::zeroBits(w, zeros).bits(1, 1).bits(k, seed);
    }
  }
  w.bits(8, 0xA5);
  Reader fast(w.bytes());
  for (const auto& c : codes) ASSERT_TRUE(fast->skipRiceCodes(c.second, c.first, 0xFFFFFFFF));
  EXPECT_EQ(bits(fast, 8), 0xA5u);
  // A unary count over the limit fails.
  flactest::BitWriter over;
  flactest::zeroBits(over, 70).bits(1, 1).bits(8, 0);
  Reader limited(over.bytes());
  EXPECT_FALSE(limited->skipRiceCodes(1, 0, 69));
}

}  // namespace
