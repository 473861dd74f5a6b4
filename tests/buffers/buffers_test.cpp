// Byte buffer, chunk queue and sample converter behaviour.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "framework/chunk_queue.h"
#include "framework/sample_converters.h"
#include "framework/semi_raw_buffer.h"

namespace {

// Exercises three helpers in isolation: a reusable buffer with separate read and take cursors, a
// FIFO queue that copies pushed bytes into chunks and pools the finished ones, and converters
// between 32-bit samples and packed 8-, 16- and 24-bit ones. The buffer tests read and set its
// member fields directly, so a change to what those fields mean shows up here. The queue tests
// follow bytes from push to read and watch the chunk and pool counts on the way. The converter
// tests compare against values worked out by hand or by a plain per-sample loop.
typedef SemiRawBuffer<signed char> Buffer;

TEST(SemiRawBuffer, ResetSizesAndCapacity) {
  Buffer fresh;
  EXPECT_TRUE(fresh.reset(0));
  EXPECT_EQ(fresh.m_size, 0);
  EXPECT_EQ(fresh.take(), nullptr);

  Buffer b;
  ASSERT_TRUE(b.reset(64));
  EXPECT_TRUE(b.reset(0));
  EXPECT_EQ(b.m_size, 64) << "size 0 keeps the whole capacity valid";

  ASSERT_TRUE(b.reset(200));
  signed char* array = b.m_data;
  ASSERT_TRUE(b.reset(100));
  EXPECT_EQ(b.m_data, array) << "a smaller reset keeps the allocation";
  EXPECT_EQ(b.m_capacity, 200);
  EXPECT_EQ(b.m_size, 100);
  // Growth is exact: 300 is asked for and 300 becomes the capacity, with no rounding up.
  ASSERT_TRUE(b.reset(300));
  EXPECT_EQ(b.m_capacity, 300);
  EXPECT_EQ(b.m_size, 300);
}

TEST(SemiRawBuffer, NegativeSizesAreRefused) {
  Buffer b;
  ASSERT_TRUE(b.reset(16));
  // Moves the take cursor off zero, so that a refused reset that rewound it anyway would be
  // noticed.
  b.m_takePos = 5;
  EXPECT_FALSE(b.reset(-1));
  EXPECT_EQ(b.m_size, 16);
  EXPECT_EQ(b.m_takePos, 5) << "a refused reset changes nothing";
  EXPECT_EQ(b.read(-1), nullptr);
  EXPECT_EQ(b.m_readPos, 0);
}

TEST(SemiRawBuffer, CursorsStayInsideTheValidSize) {
  Buffer b;
  ASSERT_TRUE(b.reset(10));
  // Each byte holds its own index, so the value read tells where the cursor stood.
  for (int i = 0; i < 10; ++i) b.m_data[i] = static_cast<signed char>(i);
  signed char* p = b.read(4);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[0], 0);
  // 4 + 7 passes the 10 valid bytes: the read is refused whole, not cut to the 6 left, and the
  // cursor stays at 4.
  EXPECT_EQ(b.read(7), nullptr);
  EXPECT_EQ(b.m_readPos, 4);
  p = b.read(6);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[0], 4);
  EXPECT_EQ(b.readAll(), nullptr);

  // Taking has its own cursor: it still yields the start although the read cursor is at the end.
  EXPECT_EQ(b.take(), b.m_data);
  EXPECT_EQ(b.take(), nullptr) << "taken once";
  b.m_takePos = 0;
  EXPECT_EQ(b.take(), b.m_data) << "rewinding the take cursor takes it again";
}

// Trims the result to what was really read, and turns a refusal (-1) into an empty vector, so
// callers may ask for more than is queued.
std::vector<char> readAll(CChunkQueue& q, int length) {
  std::vector<char> out(static_cast<size_t>(length));
  int n = q.read(out.data(), length);
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

TEST(ChunkQueue, ReadsAcrossChunksAndPoolsFinishedOnes) {
  CChunkQueue q;
  EXPECT_EQ(q.push("abc", 3), 3);
  EXPECT_EQ(q.push("defgh", 5), 5);
  EXPECT_EQ(q.push("ij", 2), 2);
  EXPECT_EQ(q.size(), 10);
  // Four bytes use up "abc" and one byte of "defgh", so one chunk is finished and 10 - 4 = 6 bytes
  // remain.
  EXPECT_EQ(readAll(q, 4), (std::vector<char>{'a', 'b', 'c', 'd'}));
  EXPECT_EQ(q.pooledCount(), 1u);
  EXPECT_EQ(q.size(), 6);
  EXPECT_EQ(readAll(q, 100), (std::vector<char>{'e', 'f', 'g', 'h', 'i', 'j'}));
  EXPECT_EQ(q.size(), 0);
  EXPECT_EQ(q.pooledCount(), 3u);
  char c;
  EXPECT_EQ(q.read(&c, 1), 0) << "empty queue";
}

TEST(ChunkQueue, ChunkEndingExactlyIsRecycledAndEmptyReadRecyclesEmptyChunks) {
  CChunkQueue q;
  q.push("abc", 3);
  EXPECT_EQ(readAll(q, 3).size(), 3u);
  EXPECT_EQ(q.pooledCount(), 1u);
  // An empty push still takes a chunk, which now stands in front of "x".
  q.push("", 0);
  q.push("x", 1);
  char c;
  EXPECT_EQ(q.read(&c, 0), 0);
  EXPECT_EQ(q.chunkCount(), 1u) << "the empty leading chunk went to the pool";
  EXPECT_EQ(q.size(), 1);
}

TEST(ChunkQueue, RingsGrowByEightAndKeepOrder) {
  CChunkQueue q;
  // The address of the same loop variable is pushed each time, so the order below holds only if
  // push copies the byte.
  for (char i = 0; i < 9; ++i) q.push(&i, 1);
  EXPECT_EQ(q.chunkCount(), 9u);
  // The ninth chunk does not fit in 8 slots, so the room goes from 8 to 16.
  EXPECT_EQ(q.chunkRoom(), 16u);
  EXPECT_EQ(readAll(q, 9), (std::vector<char>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(ChunkQueue, PoolReusesOldestAndReplacesWhatIsTooSmall) {
  CChunkQueue q;
  q.push("ab", 2);
  q.push("cdef", 4);
  readAll(q, 6);
  ASSERT_EQ(q.pooledCount(), 2u);
  // The oldest pooled buffer (2 bytes) is too small for 3 bytes.
  q.push("xyz", 3);
  // One pooled buffer left the pool for this push; a plain new allocation beside the pool would
  // leave the count at 2.
  EXPECT_EQ(q.pooledCount(), 1u);
  EXPECT_EQ(readAll(q, 3), (std::vector<char>{'x', 'y', 'z'}));
  q.clear();
  EXPECT_EQ(q.pooledCount(), 0u);
  EXPECT_EQ(q.size(), 0);
}

TEST(ChunkQueue, BadArgumentsChangeNothing) {
  CChunkQueue q;
  char c = 0;
  EXPECT_EQ(q.push(nullptr, 1), -1);
  EXPECT_EQ(q.push(&c, -1), -1);
  EXPECT_EQ(q.size(), 0);
  EXPECT_EQ(q.chunkCount(), 0u);
  // A byte is queued first, so that a refused read that consumed something would show in the size.
  q.push("a", 1);
  EXPECT_EQ(q.read(nullptr, 1), -1);
  EXPECT_EQ(q.read(&c, -1), -1);
  EXPECT_EQ(q.size(), 1);
}

TEST(SampleConverters, PlanarTo8And16) {
  const int32_t left[] = {-128, 0, 127, 0x12345};
  const int32_t right[] = {1, -1, 100, -32768};
  const int32_t* planes[] = {left, right, left};

  uint8_t mono8[3];
  // 8-bit samples are unsigned, so 128 is added: -128 becomes 0x00, 0 becomes 0x80 and 127 becomes
  // 0xFF.
  packPlanarTo8(planes, 1, mono8, 3);
  EXPECT_EQ(std::vector<uint8_t>(mono8, mono8 + 3), (std::vector<uint8_t>{0x00, 0x80, 0xFF}));
  uint8_t stereo8[4];
  // Channels interleave frame by frame: -128 and 1 give 0x00, 0x81, then 0 and -1 give 0x80, 0x7F.
  packPlanarTo8(planes, 2, stereo8, 2);
  EXPECT_EQ(std::vector<uint8_t>(stereo8, stereo8 + 4),
            (std::vector<uint8_t>{0x00, 0x81, 0x80, 0x7F}));

  int16_t mono16[4];
  packPlanarTo16(planes, 1, mono16, 4);
  EXPECT_EQ(mono16[3], 0x2345) << "low 16 bits";
  int16_t stereo16[4];
  packPlanarTo16(planes, 2, stereo16, 2);
  EXPECT_EQ(std::vector<int16_t>(stereo16, stereo16 + 4), (std::vector<int16_t>{-128, 1, 0, -1}));

  // Channel counts other than 1 and 2 write nothing, so the 7s must survive.
  for (int channels : {0, 3, 6}) {
    int16_t out16[4] = {7, 7, 7, 7};
    uint8_t out8[4] = {7, 7, 7, 7};
    packPlanarTo16(planes, channels, out16, 1);
    packPlanarTo8(planes, channels, out8, 1);
    EXPECT_EQ(out16[0], 7) << channels;
    EXPECT_EQ(out8[0], 7) << channels;
  }
}

// Runs long enough for the block loops, with a tail after them: every
// sample's low 16 bits in place, nothing written past the end.
TEST(SampleConverters, LongRunsPackTheLow16Bits) {
  // 21 is 16 + 5, which leaves a tail after blocks of 8 or 16; the counts 8 and 16 themselves
  // leave none.
  const int64_t kCount = 21;
  std::vector<int32_t> left, right;
  for (int64_t i = 0; i < kCount; ++i) {
    // Every third value gets bits above the low 16, which must be dropped and not clamped: the
    // first is 0x68000 and must come out as 0x8000.
    left.push_back(static_cast<int32_t>(i * 0x1357) - 0x8000 + (i % 3 == 0 ? 0x70000 : 0));
    right.push_back(i % 2 ? -static_cast<int32_t>(i) - 0x10000 : 0x7FFF - static_cast<int32_t>(i));
  }
  const int32_t* planes[] = {left.data(), right.data()};
  for (int channels : {1, 2}) {
    for (int64_t count : {int64_t{8}, int64_t{16}, kCount}) {
      // The extra last element is a guard that a write past the end would change.
      std::vector<int16_t> out(static_cast<size_t>(count * channels + 1), 0x5A5A);
      packPlanarTo16(planes, channels, out.data(), count);
      for (int64_t i = 0; i < count; ++i)
        for (int c = 0; c < channels; ++c)
          EXPECT_EQ(out[i * channels + c], static_cast<int16_t>(planes[c][i] & 0xFFFF))
              << channels << " channels, " << count << " samples, sample " << i;
      EXPECT_EQ(out.back(), 0x5A5A) << channels << " channels, " << count << " samples";
    }
  }
}

TEST(SampleConverters, Unpack24And3ByteReader) {
  struct Case {
    uint8_t bytes[3];
    int32_t value;
  } cases[] = {
      {{0x80, 0x00, 0x00}, 128},
      {{0xFF, 0xFF, 0xFF}, -1},
      {{0x00, 0x00, 0x80}, -8388608},
      {{0xFF, 0x7F, 0x00}, 32767},
      {{0xFF, 0xFF, 0x7F}, 8388607},
  };
  std::vector<uint8_t> packed;
  // The triples lie back to back, lowest byte first: 00 00 80 is 0x800000, whose top bit is the
  // sign, hence -8388608.
  for (const Case& c : cases) packed.insert(packed.end(), c.bytes, c.bytes + 3);
  std::vector<int32_t> out(sizeof(cases) / sizeof(cases[0]));
  unpack24To32(packed.data(), static_cast<int64_t>(out.size()), out.data());
  for (size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(out[i], cases[i].value) << i;
    Int24 s;
    std::memcpy(s.bytes, cases[i].bytes, 3);
    EXPECT_EQ(static_cast<int>(s), cases[i].value) << i;
  }
}

}  // namespace
