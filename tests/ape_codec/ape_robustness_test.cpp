// Seeded damage through the decompressor: bit flips, cuts, garbage, absurd
// head fields and a failing or dribbling source, through creation, reads
// and seeks to any block. Nothing may crash, hang or read out of bounds,
// and what comes out never exceeds the stream's declared length.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "platform/ape/ape_decompress.h"
#include "tests/ape_codec/codec_test_support.h"

namespace {

struct Source {
  std::vector<uint8_t> stream;
  int64_t blocks;
};

const std::vector<Source>& sources() {
  static const std::vector<Source> all = [] {
    std::vector<Source> s;
    // One frame of each kind of filter chain, and one stream of two frames.
    s.push_back({apetest::encode(apetest::makePcm(2, 16, 6000, 1), apetest::pcmFormat(2, 16, 44100), 3000), 6000});
    s.push_back({apetest::encode(apetest::makePcm(1, 24, 5000, 2), apetest::pcmFormat(1, 24, 48000), 5000), 5000});
    s.push_back({apetest::encode(apetest::makePcm(2, 8, 4000, 3), apetest::pcmFormat(2, 8, 8000), 4000), 4000});
    s.push_back({apetest::encode(apetest::makePcm(1, 8, 73728 + 300, 4), apetest::pcmFormat(1, 8, 8000), 1000),
                 73728 + 300});
    return s;
  }();
  return all;
}

// Plays everything with bounded calls and seeks; returns the blocks given.
int64_t exercise(apetest::MemoryIO& io, std::mt19937& random) {
  int error = 0;
  std::unique_ptr<IAPEDecompress> d(CreateIAPEDecompressEx(&io, &error));
  if (!d) {
    EXPECT_NE(error, 0);
    return 0;
  }
  const int64_t total = d->GetInfo(APE_DECOMPRESS_TOTAL_BLOCKS);
  const int align = int(d->GetInfo(APE_INFO_BLOCK_ALIGN));
  EXPECT_GT(total, 0);
  EXPECT_TRUE(align >= 1 && align <= 6);
  std::vector<char> buffer(size_t(2048) * size_t(align));
  int64_t given = 0;
  for (int calls = 0; calls < 400; ++calls) {
    int got = -1;
    const int result = d->GetData(buffer.data(), 2048, &got);
    EXPECT_TRUE(got >= 0 && got <= 2048);
    given += got;
    if (result == 0 && got == 0) break;
  }
  EXPECT_LE(given, total);
  for (int seeks = 0; seeks < 3; ++seeks) {
    const int block = int(random() % uint32_t(total + 2)) - (seeks == 2 ? int(total) * 2 : 0);
    const int result = d->Seek(block);
    EXPECT_EQ(result == 0, block >= 0 && block <= total);
    int got = 0;
    d->GetData(buffer.data(), 100, &got);
    EXPECT_LE(got, 100);
  }
  return given;
}

TEST(ApeRobustnessTest, MutatedStreams) {
  std::mt19937 random(20260101);
  for (int round = 0; round < 1500; ++round) {
    const Source& source = sources()[size_t(round) % sources().size()];
    ASSERT_FALSE(source.stream.empty());
    std::vector<uint8_t> bytes = source.stream;
    switch (round % 5) {
      case 0:  // bit flips anywhere
        for (int i = 0, n = 1 + int(random() % 8); i < n; ++i)
          bytes[random() % bytes.size()] ^= uint8_t(1u << (random() % 8));
        break;
      case 1:  // bit flips in the head
        for (int i = 0, n = 1 + int(random() % 4); i < n; ++i) bytes[random() % 120] ^= uint8_t(1u << (random() % 8));
        break;
      case 2:  // cut anywhere
        bytes.resize(random() % bytes.size());
        break;
      case 3: {  // a run of garbage
        const size_t at = random() % bytes.size();
        for (size_t i = at; i < std::min(bytes.size(), at + 1 + random() % 300); ++i) bytes[i] = uint8_t(random());
        break;
      }
      default: {  // an edge value in a head field
        static const uint32_t kEdges[] = {0, 1, 3, 4, 0x7FFF, 0xFFFF, 0x10000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
        const size_t field = 8 + 4 * (random() % 17);
        const uint32_t v = kEdges[random() % 10];
        for (int i = 0; i < 4; ++i) bytes[field + size_t(i)] = uint8_t(v >> (8 * i));
      }
    }
    apetest::MemoryIO io(bytes);
    exercise(io, random);
  }
}

TEST(ApeRobustnessTest, FailingAndDribblingSources) {
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    const Source& source = sources()[size_t(round) % sources().size()];
    apetest::MemoryIO io(source.stream);
    if (round % 2)
      io.failReadsFrom = int64_t(random() % source.stream.size());
    else
      io.maxReadChunk = 1 + random() % 64;
    const int64_t given = exercise(io, random);
    if (io.failReadsFrom < 0) {
      EXPECT_EQ(given, source.blocks);
    }
  }
}

}  // namespace
