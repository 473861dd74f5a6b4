// The bounded readers: byte views, bit strings and the buffered byte stream
// over a fake source that records every call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/readers/bit_reader.h"
#include "platform/readers/byte_reader.h"
#include "platform/readers/stream_reader.h"

namespace {

// Checks the readers against byte patterns whose decoded values can be worked out by hand.
// ByteReader and BitReader run straight over memory, while StreamReader pulls from a FakeStream
// whose counters show how often it was read and how far ahead it was asked. The tests share one
// contract: a read that does not fit returns zero, and the failure sticks. On a StreamReader it
// lasts until clearFailure(), which lets a test carry on from the position it had.
std::vector<uint8_t> counting(size_t n) {
  std::vector<uint8_t> bytes(n);
  // Since 7 is odd, the values repeat only after 256 bytes, so a read from a slightly wrong offset
  // shows: byte 0 is 1, byte 1 is 8, and byte 37 is 260 cut to 4.
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
  return bytes;
}

TEST(ByteReader, ReadsBothByteOrders) {
  const uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  ByteReader be(bytes, sizeof bytes);
  EXPECT_EQ(be.u8(), 0x01);
  EXPECT_EQ(be.be16(), 0x0203);
  EXPECT_EQ(be.be24(), 0x040506u);
  EXPECT_EQ(be.remaining(), 2u);
  ByteReader le(bytes, sizeof bytes);
  EXPECT_EQ(le.le32(), 0x04030201u);
  EXPECT_EQ(le.le24(), 0x070605u);
  EXPECT_EQ(ByteReader(bytes, 8).be64(), 0x0102030405060708ull);
  EXPECT_EQ(ByteReader(bytes, 8).le64(), 0x0807060504030201ull);
  const uint8_t code[] = {'f', 'L', 'a', 'C'};
  EXPECT_EQ(ByteReader(code, 4).fourcc(), fourCC("fLaC"));
}

TEST(ByteReader, AFailedReadSticksAndKeepsThePosition) {
  const uint8_t bytes[] = {1, 2, 3};
  ByteReader reader(bytes, sizeof bytes);
  EXPECT_EQ(reader.be16(), 0x0102);
  // One byte is left where two are needed; the result is 0, not the partial value 3.
  EXPECT_EQ(reader.be16(), 0);
  EXPECT_FALSE(reader.ok());
  EXPECT_EQ(reader.tell(), 2u);
  // Even a read that would fit fails once the reader has failed.
  EXPECT_EQ(reader.u8(), 0);
  // Skipping nothing would fit anywhere, so this can only fail because of the earlier read.
  EXPECT_FALSE(reader.skip(0));
}

TEST(ByteReader, SkipSeekAndChildViewsStayInBounds) {
  const std::vector<uint8_t> bytes = counting(16);
  ByteReader reader(bytes.data(), bytes.size());
  EXPECT_TRUE(reader.skip(4));
  // The child covers bytes 4 to 11, and the parent moves past them at once, to 12, whatever the
  // child goes on to read.
  ByteReader child = reader.sub(8);
  EXPECT_TRUE(child.ok());
  EXPECT_EQ(child.size(), 8u);
  EXPECT_EQ(child.u8(), bytes[4]);
  EXPECT_EQ(reader.tell(), 12u);
  // The child has 7 bytes left after its u8(). Its failure stays its own and does not reach the
  // parent.
  EXPECT_FALSE(child.skip(8));
  EXPECT_TRUE(reader.ok());

  // The parent has 4 bytes left, so a view of 5 fails the parent as well as the empty child it
  // returns.
  ByteReader tooLong = reader.sub(5);
  EXPECT_FALSE(tooLong.ok());
  EXPECT_EQ(tooLong.size(), 0u);
  EXPECT_FALSE(reader.ok());

  ByteReader seeker(bytes.data(), bytes.size());
  // The end itself is a valid position; one past it is not.
  EXPECT_TRUE(seeker.seek(16));
  EXPECT_TRUE(seeker.atEnd());
  EXPECT_FALSE(seeker.seek(17));
  // Sizes near the top of size_t do not wrap the bound.
  ByteReader huge(bytes.data(), bytes.size());
  // The position must not be 0 here: 1 + SIZE_MAX wraps to 0, which a bound checked by addition
  // would let through.
  huge.skip(1);
  EXPECT_FALSE(huge.skip(SIZE_MAX));
  EXPECT_FALSE(ByteReader(nullptr, 10).has(1));
}

TEST(BitReader, ReadsMostSignificantBitFirstAcrossBytes) {
  const uint8_t bytes[] = {0xA5, 0x3C, 0xFF, 0x00, 0x81};
  BitReader reader(bytes, sizeof bytes);
  EXPECT_EQ(reader.bits(3), 0x5u);
  // The 7 bits are the last five of 0xA5 and the first two of 0x3C: 00101 and 00 make 0x14.
  EXPECT_EQ(reader.bits(7), 0x14u);
  EXPECT_EQ(reader.peek(6), 0x3Cu);
  // peek() did not move, so its six bits 111100 are read again here, followed by the 24 bits of
  // the last three bytes.
  EXPECT_EQ(reader.bits(30), (0x3CFF0081u & 0x3FFFFFFFu));
  EXPECT_EQ(reader.bitsLeft(), 0u);
  EXPECT_EQ(reader.bits(1), 0u);
  EXPECT_FALSE(reader.ok());

  BitReader wide(bytes, sizeof bytes);
  wide.skip(4);
  EXPECT_EQ(wide.bits64(36), 0x53CFF0081ull);
  BitReader signedBits(bytes, sizeof bytes);
  // The nibble 1010 has its top bit set and reads as 10 - 16 = -6; the next, 0101, stays 5.
  EXPECT_EQ(signedBits.signedBits(4), -6);
  EXPECT_EQ(signedBits.signedBits(4), 5);
  EXPECT_EQ(signedBits.bits(0), 0u);
  EXPECT_TRUE(signedBits.ok());
  // 32 bits are left after the two nibbles, so 33 is one too many.
  EXPECT_EQ(signedBits.bits(33), 0u);
  EXPECT_FALSE(signedBits.ok());
}

struct UnaryCase {
  std::string name;
  std::vector<uint8_t> bytes;
  int skipBits;
  uint32_t limit;
  bool ok;
  uint32_t zeros;
  // Counts from the start of the data and includes the skipped bits and the closing one bit.
  uint64_t positionAfter;
};

class UnaryTest : public testing::TestWithParam<UnaryCase> {};

TEST_P(UnaryTest, CountsZerosWithinTheLimit) {
  const UnaryCase& c = GetParam();
  BitReader reader(c.bytes.data(), c.bytes.size());
  reader.skip(static_cast<uint64_t>(c.skipBits));
  // A value no case expects, so a count that was never written cannot pass for a correct zero.
  uint32_t zeros = 12345;
  EXPECT_EQ(reader.unary(c.limit, &zeros), c.ok);
  EXPECT_EQ(reader.ok(), c.ok);
  if (c.ok) {
    EXPECT_EQ(zeros, c.zeros);
    EXPECT_EQ(reader.bitPosition(), c.positionAfter);
  }
}

// FromMidByte skips 4 bits, then counts 4 zeros in 0xF0 and 7 in 0x01: 11 zeros, ending at 4 + 11
// + 1 = 16. The limit is inclusive: 8 zeros pass a limit of 8, while the 9 zeros of 0x00 0x40 do
// not.
INSTANTIATE_TEST_SUITE_P(
    Codes, UnaryTest,
    testing::Values(UnaryCase{"OneAtOnce", {0x80}, 0, 10, true, 0, 1},
                    UnaryCase{"ThreeZeros", {0x10}, 0, 10, true, 3, 4},
                    UnaryCase{"AcrossZeroBytes", {0x00, 0x00, 0x01}, 0, 100, true, 23, 24},
                    UnaryCase{"FromMidByte", {0xF0, 0x01}, 4, 100, true, 11, 16},
                    UnaryCase{"ExactlyTheLimit", {0x00, 0x80}, 0, 8, true, 8, 9},
                    UnaryCase{"OverTheLimit", {0x00, 0x40}, 0, 8, false, 0, 0},
                    UnaryCase{"OverTheLimitInAZeroByte", {0x00, 0x00, 0x80}, 0, 3, false, 0, 0},
                    UnaryCase{"NoOneBeforeTheEnd", {0x00, 0x00}, 0, 1000, false, 0, 0},
                    UnaryCase{"Empty", {}, 0, 1000, false, 0, 0}),
    [](const testing::TestParamInfo<UnaryCase>& info) { return info.param.name; });

struct Utf8Case {
  std::string name;
  std::vector<uint8_t> bytes;
  bool ok;
  uint64_t value;
};

class Utf8NumberTest : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8NumberTest, DecodesOrRefuses) {
  const Utf8Case& c = GetParam();
  BitReader reader(c.bytes.data(), c.bytes.size());
  uint64_t value = 0;
  EXPECT_EQ(reader.utf8Number(&value), c.ok);
  if (c.ok) {
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(reader.bytePosition(), c.bytes.size());
  } else {
    // A refused number is given back whole, even when its first bytes were good, so the caller
    // still stands where it began.
    EXPECT_EQ(reader.bitPosition(), 0u);
  }
}

// Lead and continuation bits join up: 0xE2 0x82 0xAC gives 2, 2 and 0x2C, so 0x2000 + 0x80 + 0x2C
// = 0x20AC. A lead of 0xFE adds no bits of its own, and its six continuations carry 36. In
// BadContinuation, 0x2C lacks the leading bits 10.
INSTANTIATE_TEST_SUITE_P(
    Codes, Utf8NumberTest,
    testing::Values(Utf8Case{"OneByte", {0x7F}, true, 0x7F},
                    Utf8Case{"TwoBytes", {0xC2, 0x80}, true, 0x80},
                    Utf8Case{"ThreeBytes", {0xE2, 0x82, 0xAC}, true, 0x20AC},
                    Utf8Case{"SevenBytes36Bits", {0xFE, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}, true,
                             0xFFFFFFFFFull},
                    Utf8Case{"LoneContinuation", {0x80}, false, 0},
                    Utf8Case{"AllOnes", {0xFF, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}, false, 0},
                    Utf8Case{"BadContinuation", {0xE2, 0x82, 0x2C}, false, 0},
                    Utf8Case{"CutShort", {0xE2, 0x82}, false, 0}),
    [](const testing::TestParamInfo<Utf8Case>& info) { return info.param.name; });

// A byte stream over memory that records what it was asked for.
class FakeStream : public ISourceByteStream, public IProgressiveDownload {
 public:
  explicit FakeStream(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}
  STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // Nothing is counted or deleted, because the tests keep the stream on the stack and it outlives
  // its reader.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP Reserved0() override { return E_NOTIMPL; }
  STDMETHODIMP Reserved1() override { return E_NOTIMPL; }
  STDMETHODIMP GetLength(LONGLONG* length) override {
    *length = static_cast<LONGLONG>(m_bytes.size());
    return S_OK;
  }
  STDMETHODIMP GetPosition(LONGLONG* position) override {
    *position = m_position;
    return S_OK;
  }
  STDMETHODIMP IsEndOfStream(bool* end) override {
    *end = m_position >= static_cast<LONGLONG>(m_bytes.size());
    return S_OK;
  }
  STDMETHODIMP Read(void* buffer, ULONG length, ULONG* read) override {
    ++reads;
    *read = 0;
    const LONGLONG end = m_position + length;
    // Noted before the failure check and the cut to the data's size, so it shows what was
    // requested, not what was delivered.
    furthestAsked = std::max(furthestAsked, end);
    // One bad byte fails the whole request, with nothing copied and the position unchanged. The
    // end is exclusive: with the bad byte at 500, a read of 500 bytes from 0 works and one of 501
    // fails. The default -1 never matches.
    if (failAtByte >= m_position && failAtByte < end) return E_FAIL;
    ULONG n = static_cast<ULONG>(
        std::min<LONGLONG>(length, static_cast<LONGLONG>(m_bytes.size()) - m_position));
    // A cap of 0 means none. A capped read still returns S_OK, so the caller has to look at the
    // count.
    if (maxRead && n > maxRead) n = maxRead;
    std::memcpy(buffer, m_bytes.data() + m_position, n);
    m_position += n;
    *read = n;
    return S_OK;
  }
  STDMETHODIMP Seek(LONGLONG position) override {
    ++seeks;
    if (position < 0 || position > static_cast<LONGLONG>(m_bytes.size())) return E_INVALIDARG;
    m_position = position;
    return S_OK;
  }
  // Counts from the given position, not from the start: with 300 arrived, position 250 has 50 and
  // position 300 has 0.
  STDMETHODIMP GetAvailableLength(LONGLONG position, LONGLONG* available) override {
    *available = position < arrived ? arrived - position : 0;
    return S_OK;
  }
  STDMETHODIMP SetCallback(IAsyncCallback*) override { return S_OK; }

  int reads = 0;
  int seeks = 0;
  LONGLONG furthestAsked = 0;
  LONGLONG failAtByte = -1;
  ULONG maxRead = 0;
  LONGLONG arrived = 0;

 private:
  std::vector<uint8_t> m_bytes;
  LONGLONG m_position = 0;
};

TEST(StreamReader, SmallReadsShareOneBlockReadAndSeek) {
  const std::vector<uint8_t> bytes = counting(100000);
  FakeStream source(bytes);
  StreamReader reader(&source, nullptr, static_cast<LONGLONG>(bytes.size()));
  for (size_t i = 0; i < 1000; ++i) ASSERT_EQ(reader.u8(), bytes[i]);
  // The source is positioned once, even though reading begins at 0; the later seek to 5 stays
  // inside the buffered block and leaves the source alone.
  EXPECT_EQ(source.seeks, 1);
  EXPECT_EQ(source.reads, 1);
  ASSERT_TRUE(reader.seek(5));
  EXPECT_EQ(reader.be16(), static_cast<uint16_t>(bytes[5] << 8 | bytes[6]));
  EXPECT_EQ(source.reads, 1);
}

TEST(StreamReader, ReadsAcrossBlocksAndLargeReadsStayExact) {
  const std::vector<uint8_t> bytes = counting(300000);
  FakeStream source(bytes);
  StreamReader reader(&source, nullptr, static_cast<LONGLONG>(bytes.size()), 4096);
  std::vector<uint8_t> out(10000);
  ASSERT_TRUE(reader.seek(4000));
  ASSERT_TRUE(reader.read(out.data(), 100));
  // These 9900 bytes exceed the 4096-byte block, as does the view of 5000 below, so neither can be
  // served from one block. The position ends at 4000 + 10000 + 5000 = 19000.
  ASSERT_TRUE(reader.read(out.data() + 100, out.size() - 100));
  EXPECT_TRUE(std::equal(out.begin(), out.end(), bytes.begin() + 4000));
  ByteReader view;
  ASSERT_TRUE(reader.view(5000, &view));
  EXPECT_EQ(view.u8(), bytes[14000]);
  EXPECT_EQ(reader.tell(), 19000);
}

TEST(StreamReader, ShortReadsOfTheSourceAreContinued) {
  const std::vector<uint8_t> bytes = counting(5000);
  FakeStream source(bytes);
  // Filling 3000 bytes takes at least 429 reads of the source, so stopping at the first short one
  // would fail.
  source.maxRead = 7;
  StreamReader reader(&source, nullptr, static_cast<LONGLONG>(bytes.size()), 1024);
  std::vector<uint8_t> out(3000);
  ASSERT_TRUE(reader.read(out.data(), out.size()));
  EXPECT_TRUE(std::equal(out.begin(), out.end(), bytes.begin()));
}

TEST(StreamReader, FailsExactlyWhereAnUnbufferedReadWould) {
  const std::vector<uint8_t> bytes = counting(10000);
  FakeStream source(bytes);
  source.failAtByte = 500;
  StreamReader reader(&source, nullptr, static_cast<LONGLONG>(bytes.size()), 4096);
  std::vector<uint8_t> out(500);
  // The block around the bad byte fails; the bytes before it still read.
  ASSERT_TRUE(reader.read(out.data(), 100));
  // Ends exactly before byte 500, the last read that can succeed; the u8() after it needs the bad
  // byte and leaves the position at 500.
  ASSERT_TRUE(reader.read(out.data() + 100, 400));
  EXPECT_TRUE(std::equal(out.begin(), out.end(), bytes.begin()));
  EXPECT_EQ(reader.u8(), 0);
  EXPECT_FALSE(reader.ok());
  EXPECT_EQ(reader.tell(), 500);
  reader.clearFailure();
  ASSERT_TRUE(reader.seek(501));
  EXPECT_EQ(reader.u8(), bytes[501]);
}

TEST(StreamReader, NeverReadsAheadPastWhatHasArrived) {
  const std::vector<uint8_t> bytes = counting(100000);
  FakeStream source(bytes);
  source.arrived = 300;
  // The same object serves as byte stream and as download progress, so setting arrived changes
  // what the reader may fetch ahead.
  StreamReader reader(&source, &source, static_cast<LONGLONG>(bytes.size()));
  for (int i = 0; i < 200; ++i) reader.u8();
  EXPECT_LE(source.furthestAsked, 300);
  source.arrived = 2000;
  ASSERT_TRUE(reader.seek(250));
  std::vector<uint8_t> out(100);
  ASSERT_TRUE(reader.read(out.data(), out.size()));
  EXPECT_LE(source.furthestAsked, 2000);
  // What the caller needs is asked for even when it has not arrived.
  ASSERT_TRUE(reader.seek(5000));
  EXPECT_EQ(reader.be32(), readBE32(bytes.data() + 5000));
  // Nothing has arrived at 5000, so the request covers the four bytes needed and no more.
  EXPECT_EQ(source.furthestAsked, 5004);
}

TEST(StreamReader, RefusesReadsPastTheEndWithoutAskingTheSource) {
  const std::vector<uint8_t> bytes = counting(64);
  FakeStream source(bytes);
  StreamReader reader(&source, nullptr, static_cast<LONGLONG>(bytes.size()));
  ASSERT_TRUE(reader.seek(60));
  EXPECT_EQ(reader.be64(), 0u);
  EXPECT_FALSE(reader.ok());
  // Four bytes are left where eight are wanted, which the length given to the reader is enough to
  // tell.
  EXPECT_EQ(source.reads, 0);
  reader.clearFailure();
  EXPECT_FALSE(reader.seek(65));
  reader.clearFailure();
  EXPECT_FALSE(reader.skip(-1));
  reader.clearFailure();
  // Still at 60: the failed read, seek and skip left the position alone.
  EXPECT_EQ(reader.be32(), readBE32(bytes.data() + 60));
  EXPECT_TRUE(reader.atEnd());
}

}  // namespace
