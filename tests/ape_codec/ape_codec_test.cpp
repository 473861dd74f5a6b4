// The codec library over memory: our compressor's streams decode to their
// input at every level and PCM layout, heads are checked field by field,
// damage is reported and bounded, seeking lands on the block, and the tag
// writer lays out APEv2 items and footer.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform/ape/ape_compress.h"
#include "platform/ape/ape_decompress.h"
#include "platform/ape/ape_tag.h"
#include "platform/ape/stream_header.h"
#include "tests/ape_codec/codec_test_support.h"

namespace {

using apetest::decode;
using apetest::encode;
using apetest::makePcm;
using apetest::MemoryIO;
using apetest::pcmFormat;

// Puts the value together byte by byte, so neither alignment nor the host's byte order matters.
// The caller must leave four bytes from at onwards; nothing is checked here.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
// Overwrites four bytes in place, lowest first, and never grows the vector.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}
// Keeps only the low 16 bits of v: 3980, which is 0x0F8C, is stored as 8C 0F.
void put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}

// One signal and level to send through compressor and decompressor. The length in blocks, one
// sample per channel each, decides how many APE frames the stream gets.
struct RoundTrip {
  const char* name;
  int level;
  int channels;
  int bits;
  int blocks;
};

class RoundTripTest : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(RoundTripTest, DecodesToTheInputAndDescribesIt) {
  const RoundTrip& c = GetParam();
  const WAVEFORMATEX format = pcmFormat(c.channels, c.bits, 44100);
  const std::vector<uint8_t> pcm = makePcm(c.channels, c.bits, c.blocks, uint32_t(c.level + c.bits));
  // Odd chunk sizes split sample frames and frames alike.
  const std::vector<uint8_t> stream = encode(pcm, format, c.level, {1, 4097, 333, 65536});
  ASSERT_FALSE(stream.empty());

  apetest::Decoded out = decode(stream, 1000);
  ASSERT_EQ(out.createError, 0);
  EXPECT_TRUE(out.errors.empty());
  EXPECT_TRUE(out.pcm == pcm) << "decoded " << out.pcm.size() << " of " << pcm.size() << " bytes";

  // A second decompressor over the same stream, asked only for what the head says and never for
  // audio.
  MemoryIO io(stream);
  std::unique_ptr<IAPEDecompress> d(CreateIAPEDecompressEx(&io, nullptr));
  ASSERT_TRUE(d);
  // The frame length grows with the level: 73728 blocks up to level 3000, 294912 at 4000 and
  // 1179648 at 5000.
  const int perFrame = c.level == 4000 ? 73728 * 4 : c.level == 5000 ? 73728 * 16 : 73728;
  EXPECT_EQ(d->GetInfo(APE_INFO_BLOCKS_PER_FRAME), perFrame);
  // Rounds up, since a partly filled last frame counts too. 78728 blocks give (78728 + 73727) /
  // 73728 = 2 frames, and a single block still gives 1.
  EXPECT_EQ(d->GetInfo(APE_INFO_TOTAL_FRAMES), (c.blocks + perFrame - 1) / perFrame);
  EXPECT_EQ(d->GetInfo(APE_DECOMPRESS_TOTAL_BLOCKS), c.blocks);
  EXPECT_EQ(d->GetInfo(APE_INFO_COMPRESSION_LEVEL), c.level);
  // Widened before the multiplication so that long streams don't overflow, then cut to whole
  // milliseconds: 30000 blocks last 680.27 ms and are reported as 680.
  EXPECT_EQ(d->GetInfo(APE_DECOMPRESS_LENGTH_MS), int64_t(c.blocks) * 1000 / 44100);
  WAVEFORMATEX got = {};
  // The structure's address travels in the integer parameter. It was zeroed above, so the values
  // checked below must come from this call.
  EXPECT_EQ(d->GetInfo(APE_INFO_WAVEFORMATEX, reinterpret_cast<intptr_t>(&got)), 0);
  EXPECT_EQ(got.wFormatTag, WAVE_FORMAT_PCM);
  EXPECT_EQ(got.nChannels, c.channels);
  EXPECT_EQ(got.wBitsPerSample, c.bits);
  EXPECT_EQ(got.nBlockAlign, c.channels * c.bits / 8);
  EXPECT_EQ(got.nAvgBytesPerSec, 44100u * got.nBlockAlign);
}

// The lengths are chosen around the frame size where it matters: 73728 + 5000 crosses one frame
// boundary, 2 * 73728 + 1 leaves a single block for the third frame, and one_block is the shortest
// stream there is.
const RoundTrip kRoundTrips[] = {
    {"fast_stereo16_two_frames", 1000, 2, 16, 73728 + 5000},
    {"normal_mono8_three_frames", 2000, 1, 8, 2 * 73728 + 1},
    {"normal_stereo8", 2000, 2, 8, 30000},
    {"high_mono16", 3000, 1, 16, 30000},
    {"high_stereo24", 3000, 2, 24, 30000},
    {"extrahigh_mono24", 4000, 1, 24, 20000},
    {"extrahigh_stereo16", 4000, 2, 16, 20000},
    {"insane_stereo24", 5000, 2, 24, 12000},
    {"insane_mono16", 5000, 1, 16, 12000},
    {"insane_stereo8", 5000, 2, 8, 12000},
    {"one_block", 2000, 2, 16, 1},
};
// The name becomes the suffix of the generated test, so it must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Levels, RoundTripTest, ::testing::ValuesIn(kRoundTrips),
                         [](const ::testing::TestParamInfo<RoundTrip>& i) { return std::string(i.param.name); });

// Full-scale square waves and silence drive the predictor's and the long
// filters' sums to their limits.
TEST(RoundTripExtremesTest, FullScaleAndSilenceSurvive) {
  for (int bits : {8, 16, 24}) {
    for (int level : {1000, 3000, 5000}) {
      std::vector<uint8_t> pcm;
      const int bytes = bits / 8;
      for (int n = 0; n < 9000; ++n) {
        for (int ch = 0; ch < 2; ++ch) {
          // The first channel flips every 7 blocks and the second every 12, so they drift in and
          // out of step. At block 7 the first is high while the second is still low, which makes
          // their difference as large as it can get.
          const bool high = ((n / (7 + ch * 5)) & 1) != 0;
          // At 16 bits the wave jumps between 32767 and -32768. From block 6001 on it is silence,
          // so the filters also have to come down from their extremes.
          int32_t v = n > 6000 ? 0 : high ? (1 << (bits - 1)) - 1 : -(1 << (bits - 1));
          if (bits == 8) {
            // 8-bit WAVE samples are unsigned around 128: -128 is stored as 0, silence as 128 and
            // 127 as 255.
            pcm.push_back(uint8_t(v + 128));
          } else {
            // Lowest byte first. The cast to unsigned makes the shift work on the two's complement
            // pattern, so a negative 24-bit sample gives its right three bytes.
            for (int b = 0; b < bytes; ++b) pcm.push_back(uint8_t(uint32_t(v) >> (8 * b)));
          }
        }
      }
      const std::vector<uint8_t> stream = encode(pcm, pcmFormat(2, bits, 48000), level);
      apetest::Decoded out = decode(stream);
      EXPECT_TRUE(out.errors.empty()) << bits << "-bit level " << level;
      EXPECT_TRUE(out.pcm == pcm) << bits << "-bit level " << level;
    }
  }
}

// A valid three-frame stream and where its head's fields sit.
struct Fixture {
  // Frames of 73728, 73728 and 100 blocks. It has to stay declared before stream, whose
  // initializer encodes it.
  std::vector<uint8_t> pcm = makePcm(2, 16, 2 * 73728 + 100, 7);
  std::vector<uint8_t> stream = encode(pcm, pcmFormat(2, 16, 44100), 1000);
  // The descriptor takes the first 52 bytes and the header the next 24, so the seek table starts
  // at byte 76 with four bytes per frame. These offsets hold for this stream, which has nothing in
  // front of it.
  static constexpr size_t kHeader = 52;
  static constexpr size_t kSeekTable = 52 + 24;
};

// Encoded once and shared as const. Tests that damage the stream work on their own copy.
const Fixture& fixture() {
  static const Fixture f;
  return f;
}

// One way to spoil a good head and the error it must give. The lambdas capture nothing, so they
// convert to the plain function pointer.
struct HeadCase {
  const char* name;
  void (*mutate)(std::vector<uint8_t>&);
  int error;
};

class HeadRefusalTest : public ::testing::TestWithParam<HeadCase> {};

TEST_P(HeadRefusalTest, RefusesWithTheReason) {
  // Every case starts from the same valid stream, so its one change is the only possible reason
  // for the refusal.
  std::vector<uint8_t> bytes = fixture().stream;
  GetParam().mutate(bytes);
  MemoryIO io(bytes);
  int error = 0;
  std::unique_ptr<IAPEDecompress> d(CreateIAPEDecompressEx(&io, &error));
  // A refusal gives no object at all, and the reason comes back only through the error parameter.
  EXPECT_FALSE(d);
  EXPECT_EQ(error, GetParam().error);
}

constexpr size_t H = Fixture::kHeader;
// Offsets below H lie in the descriptor: version at 4, its own length at 8, seek table length at
// 16, stored WAVE header length at 20. From H on come level, blocks per frame, final frame's
// blocks, frame count, bits, channels and rate. Limits are hit closely where that helps: three
// frames need a 12-byte seek table and get 8, and 73729 final blocks are one more than a frame
// holds. Cutting at 60 bytes ends inside the header, so that is a read error.
const HeadCase kHeadCases[] = {
    {"no_magic", [](std::vector<uint8_t>& b) { b[0] = 'X'; }, APE_ERROR_INVALID_INPUT_FILE},
    {"empty", [](std::vector<uint8_t>& b) { b.clear(); }, APE_ERROR_IO_READ},
    {"version_3980", [](std::vector<uint8_t>& b) { put16(b, 4, 3980); }, APE_ERROR_UNSUPPORTED_FILE_VERSION},
    {"version_4000", [](std::vector<uint8_t>& b) { put16(b, 4, 4000); }, APE_ERROR_UNSUPPORTED_FILE_VERSION},
    {"descriptor_short", [](std::vector<uint8_t>& b) { put32(b, 8, 40); }, APE_ERROR_INVALID_INPUT_FILE},
    {"descriptor_huge", [](std::vector<uint8_t>& b) { put32(b, 8, 0x7FFFFFF0); }, APE_ERROR_INVALID_INPUT_FILE},
    {"seek_table_too_small", [](std::vector<uint8_t>& b) { put32(b, 16, 8); }, APE_ERROR_INVALID_INPUT_FILE},
    {"frame_data_high_word", [](std::vector<uint8_t>& b) { put32(b, 28, 1); }, APE_ERROR_INVALID_INPUT_FILE},
    {"wav_header_past_end", [](std::vector<uint8_t>& b) { put32(b, 20, 0x00FFFFFF); }, APE_ERROR_INVALID_INPUT_FILE},
    {"level_1500", [](std::vector<uint8_t>& b) { put16(b, H, 1500); }, APE_ERROR_INVALID_INPUT_FILE},
    {"level_6000", [](std::vector<uint8_t>& b) { put16(b, H, 6000); }, APE_ERROR_INVALID_INPUT_FILE},
    {"blocks_per_frame_0", [](std::vector<uint8_t>& b) { put32(b, H + 4, 0); }, APE_ERROR_INVALID_INPUT_FILE},
    {"blocks_per_frame_huge", [](std::vector<uint8_t>& b) { put32(b, H + 4, 0x40000000); }, APE_ERROR_INVALID_INPUT_FILE},
    {"final_blocks_0", [](std::vector<uint8_t>& b) { put32(b, H + 8, 0); }, APE_ERROR_INVALID_INPUT_FILE},
    {"final_blocks_above_frame", [](std::vector<uint8_t>& b) { put32(b, H + 8, 73729); }, APE_ERROR_INVALID_INPUT_FILE},
    {"no_frames", [](std::vector<uint8_t>& b) { put32(b, H + 12, 0); }, APE_ERROR_NO_AUDIO},
    {"frames_beyond_seek_table", [](std::vector<uint8_t>& b) { put32(b, H + 12, 0x10000000); }, APE_ERROR_INVALID_INPUT_FILE},
    {"bits_12", [](std::vector<uint8_t>& b) { put16(b, H + 16, 12); }, APE_ERROR_INVALID_INPUT_FILE},
    {"bits_32", [](std::vector<uint8_t>& b) { put16(b, H + 16, 32); }, APE_ERROR_INVALID_INPUT_FILE},
    {"channels_0", [](std::vector<uint8_t>& b) { put16(b, H + 18, 0); }, APE_ERROR_INVALID_INPUT_FILE},
    {"channels_6", [](std::vector<uint8_t>& b) { put16(b, H + 18, 6); }, APE_ERROR_INVALID_INPUT_FILE},
    {"sample_rate_0", [](std::vector<uint8_t>& b) { put32(b, H + 20, 0); }, APE_ERROR_INVALID_INPUT_FILE},
    {"seek_entry_before_frames", [](std::vector<uint8_t>& b) { put32(b, Fixture::kSeekTable, 10); }, APE_ERROR_INVALID_INPUT_FILE},
    {"seek_entries_out_of_order",
     [](std::vector<uint8_t>& b) { put32(b, Fixture::kSeekTable + 8, le32(b, Fixture::kSeekTable + 4) - 4); },
     APE_ERROR_INVALID_INPUT_FILE},
    {"seek_entry_past_frame_data", [](std::vector<uint8_t>& b) { put32(b, Fixture::kSeekTable + 8, 0x7FFFFF00); },
     APE_ERROR_INVALID_INPUT_FILE},
    {"cut_in_the_head", [](std::vector<uint8_t>& b) { b.resize(60); }, APE_ERROR_IO_READ},
};
INSTANTIATE_TEST_SUITE_P(Fields, HeadRefusalTest, ::testing::ValuesIn(kHeadCases),
                         [](const ::testing::TestParamInfo<HeadCase>& i) { return std::string(i.param.name); });

TEST(DecompressTest, AcceptsId3v2TagsInFrontAndApeTagsBehind) {
  // An ID3v2.4 header announcing 20 bytes, so the stream starts at byte 30. Its seek table still
  // counts from the stream's own start, and the decoder has to add the 30 itself.
  std::vector<uint8_t> bytes = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 20};
  bytes.insert(bytes.end(), 20, 0);
  bytes.insert(bytes.end(), fixture().stream.begin(), fixture().stream.end());
  MemoryIO tagged(bytes);
  CAPETag tag(&tagged, FALSE);
  ASSERT_EQ(tag.SetFieldString(L"Title", L"x"), 0);
  ASSERT_EQ(tag.Save(), 0);
  apetest::Decoded out = decode(tagged.bytes());
  ASSERT_EQ(out.createError, 0);
  EXPECT_TRUE(out.errors.empty());
  EXPECT_TRUE(out.pcm == fixture().pcm);
}

// Cut inside the second frame: the first frame and the second's blocks
// before the cut come out exactly, then the cut is reported, then the end.
TEST(DecompressTest, CutStreamPlaysExactlyUpToTheCut) {
  const Fixture& f = fixture();
  const size_t second = le32(f.stream, Fixture::kSeekTable + 4);
  const size_t third = le32(f.stream, Fixture::kSeekTable + 8);
  // Seek entries are byte positions in this stream, so the middle of entries 1 and 2 lies halfway
  // through the second frame's data.
  std::vector<uint8_t> cut(f.stream.begin(), f.stream.begin() + std::ptrdiff_t((second + third) / 2));
  apetest::Decoded out = decode(cut);
  ASSERT_EQ(out.createError, 0);
  ASSERT_EQ(out.errors.size(), 2u);  // the cut second frame, the missing third
  EXPECT_EQ(out.errors[0], APE_ERROR_DECOMPRESSING_FRAME);
  // At least 20000 blocks of the damaged frame must come out, and the next line demands fewer than
  // all of its 73728.
  EXPECT_GT(out.pcm.size(), size_t(73728 + 20000) * 4);
  EXPECT_LT(out.pcm.size(), size_t(2 * 73728) * 4);
  // Compares everything that was delivered, so no wrong or silent block may be handed out for the
  // missing part.
  EXPECT_TRUE(std::equal(out.pcm.begin(), out.pcm.end(), f.pcm.begin()));
}

// A damaged byte inside the second frame: that frame comes out as silence,
// reported on each call that hands it out; the frames around it are exact.
TEST(DecompressTest, FrameFailingItsCheckBecomesReportedSilence) {
  const Fixture& f = fixture();
  std::vector<uint8_t> bytes = f.stream;
  // Flips a single bit 5000 bytes into the second frame's data and leaves head and seek table
  // alone.
  bytes[le32(bytes, Fixture::kSeekTable + 4) + 5000] ^= 0x10;
  apetest::Decoded out = decode(bytes, 4096);
  ASSERT_EQ(out.createError, 0);
  // The silence has the damaged frame's full length, which keeps the third frame at its proper
  // place in time.
  ASSERT_EQ(out.pcm.size(), f.pcm.size());
  ASSERT_FALSE(out.errors.empty());
  // Either code is right: a flipped bit can make the data undecodable, or decode to samples that
  // only the checksum shows to be wrong.
  for (int e : out.errors) EXPECT_TRUE(e == APE_ERROR_INVALID_CHECKSUM || e == APE_ERROR_DECOMPRESSING_FRAME);
  const size_t frame = size_t(73728) * 4;
  EXPECT_TRUE(std::equal(out.pcm.begin(), out.pcm.begin() + frame, f.pcm.begin()));
  EXPECT_TRUE(std::all_of(out.pcm.begin() + frame, out.pcm.begin() + 2 * frame, [](uint8_t b) { return b == 0; }));
  // The last frame is exact because decoding starts afresh at each frame and carries nothing over
  // from the damaged one.
  EXPECT_TRUE(std::equal(out.pcm.begin() + 2 * frame, out.pcm.end(), f.pcm.begin() + 2 * frame));
}

TEST(DecompressTest, ShortReadsAndReadFailuresAreBounded) {
  const Fixture& f = fixture();
  MemoryIO slow(f.stream);
  // Each read returns at most 7 bytes, so the decoder has to keep asking until it has what it
  // needs and must not take a short read for the end.
  slow.maxReadChunk = 7;
  std::unique_ptr<IAPEDecompress> d(CreateIAPEDecompressEx(&slow, nullptr));
  ASSERT_TRUE(d);
  std::vector<char> buffer(size_t(73728) * 4);
  int got = 0;
  EXPECT_EQ(d->GetData(buffer.data(), 73728, &got), 0);
  EXPECT_EQ(got, 73728);
  EXPECT_EQ(std::memcmp(buffer.data(), f.pcm.data(), buffer.size()), 0);

  MemoryIO failing(f.stream);
  // Reads fail from the second frame's first byte on. The head and the whole first frame stay
  // readable, so creation and the first GetData succeed.
  failing.failReadsFrom = int64_t(le32(f.stream, Fixture::kSeekTable + 4));
  std::unique_ptr<IAPEDecompress> e(CreateIAPEDecompressEx(&failing, nullptr));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->GetData(buffer.data(), 73728, &got), 0);
  // Nothing of the second frame can be read, so the call reports it with no blocks. The position
  // still moves past the frame, to block 147456, so a caller that goes on asking is not stuck on
  // the same one.
  EXPECT_EQ(e->GetData(buffer.data(), 100, &got), APE_ERROR_DECOMPRESSING_FRAME);
  EXPECT_EQ(got, 0);
  EXPECT_EQ(e->GetInfo(APE_DECOMPRESS_CURRENT_BLOCK), 2 * 73728);
}

TEST(DecompressTest, SeekLandsOnTheBlock) {
  const Fixture& f = fixture();
  MemoryIO io(f.stream);
  std::unique_ptr<IAPEDecompress> d(CreateIAPEDecompressEx(&io, nullptr));
  ASSERT_TRUE(d);
  const int total = 2 * 73728 + 100;
  std::vector<char> buffer(4096 * 4);
  // Covers the start, both sides of the first frame boundary, the middle of a frame, the start of
  // the short last frame and its end. The final 5 jumps backwards from there.
  for (int block : {0, 1, 73727, 73728, 100000, 73728 * 2, total - 3, 5}) {
    ASSERT_EQ(d->Seek(block), 0) << block;
    int got = 0;
    ASSERT_EQ(d->GetData(buffer.data(), 4096, &got), 0);
    // Less than asked for comes back only at the end: 100 blocks from 147456 and 3 from total - 3.
    // From 73727 one call delivers a full 4096, one block from the first frame and 4095 from the
    // second.
    ASSERT_EQ(got, std::min(4096, total - block)) << block;
    EXPECT_EQ(std::memcmp(buffer.data(), f.pcm.data() + size_t(block) * 4, size_t(got) * 4), 0) << block;
    EXPECT_EQ(d->GetInfo(APE_DECOMPRESS_CURRENT_BLOCK), block + got);
  }
  // Starts at -1 so that the 0 expected below must have been written by GetData.
  int got = -1;
  // The position just behind the last block is a valid target and reads as the end without an
  // error; one block further is refused.
  EXPECT_EQ(d->Seek(total), 0);
  EXPECT_EQ(d->GetData(buffer.data(), 10, &got), 0);
  EXPECT_EQ(got, 0);
  EXPECT_EQ(d->Seek(total + 1), APE_ERROR_BAD_PARAMETER);
  EXPECT_EQ(d->Seek(-1), APE_ERROR_BAD_PARAMETER);
  EXPECT_EQ(d->GetData(nullptr, 10, &got), APE_ERROR_BAD_PARAMETER);
}

TEST(DecompressTest, InformationFields) {
  const Fixture& f = fixture();
  MemoryIO io(f.stream);
  std::unique_ptr<IAPEDecompress> d(CreateIAPEDecompressEx(&io, nullptr));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->GetInfo(APE_INFO_FILE_VERSION), 3990);
  // The reported positions equal the stored entries here because nothing stands in front of the
  // stream.
  EXPECT_EQ(d->GetInfo(APE_INFO_SEEK_BYTE, 0), intptr_t(le32(f.stream, Fixture::kSeekTable)));
  EXPECT_EQ(d->GetInfo(APE_INFO_SEEK_BYTE, 2), intptr_t(le32(f.stream, Fixture::kSeekTable + 8)));
  EXPECT_EQ(d->GetInfo(APE_INFO_FRAME_BLOCKS, 2), 100);
  const int64_t ms = int64_t(2 * 73728 + 100) * 1000 / 44100;
  // Bits per millisecond are kilobits per second. 147556 blocks last 3345 ms after rounding down,
  // and the size counted is the whole stream's, head included.
  EXPECT_EQ(d->GetInfo(APE_DECOMPRESS_AVERAGE_BITRATE), intptr_t(int64_t(f.stream.size()) * 8 / ms));
  EXPECT_EQ(d->GetInfo(APE_INFO_WAVEFORMATEX, 0), APE_ERROR_BAD_PARAMETER);
}

// A format and level together with whether StartEx should accept them.
struct StartCase {
  const char* name;
  int channels, bits, rate, level;
  bool ok;
};
class CompressStartTest : public ::testing::TestWithParam<StartCase> {};

TEST_P(CompressStartTest, TakesOnlyWhatTheFormatCanHold) {
  const StartCase& c = GetParam();
  WAVEFORMATEX format = pcmFormat(c.channels, c.bits, c.rate);
  format.nBlockAlign = 0;  // never relied on
  MemoryIO io;
  CAPECompress compressor;
  EXPECT_EQ(compressor.StartEx(&io, &format, -1, c.level) == 0, c.ok);
  // An accepted start writes to the sink at once, while a refused one must leave it untouched.
  EXPECT_EQ(io.bytes().empty(), !c.ok);
}

// The refused rows differ from an acceptable one in a single value. Level 2500 lies between two
// valid levels and 6000 just above the highest, so a mere range check would not be enough.
const StartCase kStartCases[] = {
    {"stereo16", 2, 16, 44100, 2000, true},   {"mono8", 1, 8, 8000, 1000, true},
    {"stereo24", 2, 24, 96000, 5000, true},   {"six_channels", 6, 16, 44100, 2000, false},
    {"no_channels", 0, 16, 44100, 2000, false}, {"bits_32", 2, 32, 44100, 2000, false},
    {"bits_12", 2, 12, 44100, 2000, false},   {"rate_0", 2, 16, 0, 2000, false},
    {"level_0", 2, 16, 44100, 0, false},      {"level_12345", 2, 16, 44100, 12345, false},
    {"level_2500", 2, 16, 44100, 2500, false}, {"level_6000", 2, 16, 44100, 6000, false},
};
INSTANTIATE_TEST_SUITE_P(Formats, CompressStartTest, ::testing::ValuesIn(kStartCases),
                         [](const ::testing::TestParamInfo<StartCase>& i) { return std::string(i.param.name); });

TEST(CompressTest, RefusesMisuseAndKeepsFailuresSticky) {
  const WAVEFORMATEX format = pcmFormat(2, 16, 44100);
  {
    // The same compressor gets all four calls, so a refused StartEx must not count as started for
    // AddData and Finish.
    CAPECompress compressor;
    MemoryIO io;
    EXPECT_EQ(compressor.StartEx(nullptr, &format), APE_ERROR_BAD_PARAMETER);
    EXPECT_EQ(compressor.StartEx(&io, nullptr), APE_ERROR_BAD_PARAMETER);
    unsigned char pcm[4] = {};
    EXPECT_NE(compressor.AddData(pcm, 4), 0);  // not started
    EXPECT_NE(compressor.Finish(nullptr, 0, 0), 0);
  }
  {
    // Started and finished without audio: refused, as no decoder takes a
    // stream of no frames.
    CAPECompress compressor;
    MemoryIO io;
    ASSERT_EQ(compressor.StartEx(&io, &format), 0);
    // One byte less than a 16-bit stereo sample frame. AddData accepts it and waits for the rest,
    // so Finish finds not a single whole block.
    unsigned char partial[3] = {1, 2, 3};
    EXPECT_EQ(compressor.AddData(partial, 3), 0);
    EXPECT_EQ(compressor.Finish(nullptr, 0, 0), APE_ERROR_NO_AUDIO);
    EXPECT_NE(compressor.AddData(partial, 3), 0);
  }
  {
    // A sink that fails to write fails the frame that hits it, and every
    // call after.
    CAPECompress compressor;
    MemoryIO io;
    ASSERT_EQ(compressor.StartEx(&io, &format), 0);
    // Counted from what StartEx has already written, so the head fits and the first frame's data
    // runs into the limit.
    io.failWritesAfter = int64_t(io.bytes().size()) + 1000;
    // Exactly one full frame, which makes AddData itself compress and write, rather than leaving
    // that to Finish.
    std::vector<uint8_t> pcm = makePcm(2, 16, 73728, 1);
    EXPECT_EQ(compressor.AddData(pcm.data(), int(pcm.size())), APE_ERROR_IO_WRITE);
    EXPECT_NE(compressor.AddData(pcm.data(), 4), 0);
    EXPECT_NE(compressor.Finish(nullptr, 0, 0), 0);
  }
  {
    // Finish reads the head back; a sink that cannot seek fails it.
    CAPECompress compressor;
    MemoryIO io;
    ASSERT_EQ(compressor.StartEx(&io, &format), 0);
    std::vector<uint8_t> pcm = makePcm(2, 16, 1000, 1);
    ASSERT_EQ(compressor.AddData(pcm.data(), int(pcm.size())), 0);
    // Set only after the audio went in without trouble, so the failure can come from nothing but
    // Finish.
    io.failSeeks = true;
    EXPECT_NE(compressor.Finish(nullptr, 0, 0), 0);
  }
}

TEST(CompressTest, DropsATrailingPartialSampleFrame) {
  // A sample frame is 6 bytes here. The two bytes added below never become a block, so 30002 bytes
  // go in and 30000 must come out.
  std::vector<uint8_t> pcm = makePcm(2, 24, 5000, 3);
  std::vector<uint8_t> extra(pcm);
  extra.push_back(0x55);
  extra.push_back(0x66);
  apetest::Decoded out = decode(encode(extra, pcmFormat(2, 24, 44100), 2000));
  EXPECT_TRUE(out.pcm == pcm);
}

TEST(CompressTest, StoresAGivenWaveHeaderAndTerminatingData) {
  const WAVEFORMATEX format = pcmFormat(1, 16, 22050);
  // The two fill values differ from each other, so stored header and trailing data can be told
  // apart in the output.
  std::vector<uint8_t> header(44, 0x11), tail(6, 0x22);
  std::vector<uint8_t> pcm = makePcm(1, 16, 3000, 4);
  MemoryIO io;
  CAPECompress compressor;
  // The 6000 bytes of audio are announced up front. They make 3000 blocks and so one frame, for
  // which a single four-byte seek entry is enough.
  ASSERT_EQ(compressor.StartEx(&io, &format, int(pcm.size()), 3000, header.data(), int(header.size())), 0);
  ASSERT_EQ(compressor.AddData(pcm.data(), int(pcm.size())), 0);
  ASSERT_EQ(compressor.Finish(tail.data(), int(tail.size()), int(tail.size())), 0);
  const std::vector<uint8_t>& b = io.bytes();
  EXPECT_EQ(le32(b, 16), 4u);   // a seek table sized for the announced audio
  EXPECT_EQ(le32(b, 20), 44u);  // the stored header
  EXPECT_EQ(le32(b, 32), 6u);
  // No tag is written here, so the trailing data is the very end of the stream.
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), b.end() - 6));
  // The flags sit two bytes into the header. The bit has to be clear because the WAVE header is
  // stored in the stream and need not be made up when decoding.
  EXPECT_EQ(uint16_t(b[52 + 2] | b[52 + 3] << 8) & ape::kFlagCreateWavHeader, 0);
  apetest::Decoded out = decode(b);
  // Neither the stored header nor the trailing data may show up as audio.
  EXPECT_TRUE(out.pcm == pcm);
}

TEST(TagTest, WritesItemsAndFooterAtTheEndAndComesBack) {
  // Ten bytes stand for existing content that the tag must be appended to without changing.
  MemoryIO io(std::vector<uint8_t>(10, 0xAA));
  // An arbitrary position away from both ends, so that the check after Save shows it being
  // restored.
  io.Seek(3, APE_FILE_BEGIN);
  CAPETag tag(&io, FALSE);
  EXPECT_EQ(tag.SetFieldString(L"Title", L"Caf\u00e9"), 0);
  EXPECT_EQ(tag.SetFieldString(L"Artist", L"A"), 0);
  EXPECT_EQ(tag.SetFieldString(L"TITLE", L"Tea"), 0);  // replaces, case aside
  EXPECT_EQ(tag.SetFieldString(L"Album", L""), 0);     // nothing to store
  EXPECT_EQ(tag.SetFieldString(L"Artist", nullptr), 0);  // removes
  EXPECT_EQ(tag.SetFieldString(L"Genre", L"Jazz"), 0);
  // Title and Genre are left: Artist was removed again and the empty Album was never stored.
  EXPECT_EQ(tag.fieldCount(), 2);
  ASSERT_EQ(tag.Save(), 0);
  EXPECT_EQ(io.GetPosition(), 3);

  const std::vector<uint8_t>& b = io.bytes();
  std::vector<uint8_t> expected(10, 0xAA);
  // An item is the value's length, a word of flags, the key, a NUL and the value without one.
  // "Title" with "Tea" takes 4 + 4 + 5 + 1 + 3 = 17 bytes.
  auto item = [&](const std::string& key, const std::string& value) {
    for (uint32_t v : {uint32_t(value.size()), 0u})
      for (int i = 0; i < 4; ++i) expected.push_back(uint8_t(v >> (8 * i)));
    expected.insert(expected.end(), key.begin(), key.end());
    expected.push_back(0);
    expected.insert(expected.end(), value.begin(), value.end());
  };
  // The replaced title keeps its first place and the spelling "Title" it was first set with; only
  // the value is the new one.
  item("Title", "Tea");
  item("Genre", "Jazz");
  // The size covers items and footer but not the ten bytes in front: 17 + 18 + 32 = 67.
  const uint32_t size = uint32_t(expected.size() - 10 + 32);
  const char id[] = "APETAGEX";
  expected.insert(expected.end(), id, id + 8);
  // Version, size, item count and flags. With the eight-byte id before and eight zero bytes after,
  // the footer comes to 32 bytes.
  for (uint32_t v : {2000u, size, 2u, 0u})
    for (int i = 0; i < 4; ++i) expected.push_back(uint8_t(v >> (8 * i)));
  expected.insert(expected.end(), 8, 0);
  EXPECT_TRUE(b == expected);
}

TEST(TagTest, TextBecomesUtf8AndBadKeysAreRefused) {
  MemoryIO io;
  CAPETag tag(&io, FALSE);
  EXPECT_EQ(tag.SetFieldString(L"Title", L"Caf\u00e9 \u263A"), 0);
  ASSERT_EQ(tag.Save(), 0);
  // The value starts after 8 bytes of length and flags, the 5 of "Title" and a NUL, hence 14, and
  // ends where the 32-byte footer begins.
  const std::string text(io.bytes().begin() + 14, io.bytes().end() - 32);
  // The accented letter becomes two bytes and U+263A three, so the length stored in a tag must
  // count UTF-8 bytes and not characters.
  EXPECT_EQ(text, "Caf\xC3\xA9 \xE2\x98\xBA");
  // APEv2 keys need at least two characters of printable ASCII, and a few names are reserved. The
  // lower-case "tag" shows that these are matched without regard to case.
  for (const wchar_t* key : {L"", L"A", L"ID3", L"tag", L"OggS", L"MP+", L"Tab\there", L"Caf\u00e9"})
    EXPECT_EQ(tag.SetFieldString(key, L"x"), APE_ERROR_BAD_PARAMETER);
  EXPECT_EQ(tag.SetFieldString(nullptr, L"x"), APE_ERROR_BAD_PARAMETER);
  MemoryIO empty;
  CAPETag none(&empty, FALSE);
  // With no fields there is nothing to save: the call succeeds and not even a footer is written.
  EXPECT_EQ(none.Save(), 0);
  EXPECT_TRUE(empty.bytes().empty());
}

}  // namespace
