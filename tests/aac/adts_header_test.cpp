// ADTS header decoding and the AudioSpecificConfig builder.
#include <gtest/gtest.h>

#include <neaacdec.h>

#include <vector>

#include "framework/codecs/aac_config.h"
#include "framework/codecs/adts_header.h"
#include "tests/support/named_cases.h"

namespace {

struct HeaderCase {
  const char* name;
  std::vector<BYTE> bytes;
  bool valid;
  // This is checked for rejected headers too, since adtsHeaderLength needs just the second byte;
  // the fields below count for valid cases alone.
  int headerLength;
  int frameLength;
  int payloadLength;
  int sampleRate;
  int channels;
  // Bytes per second, rounded down: frame length times sample rate over the 1024 samples of a
  // frame. For example, 347 * 44100 / 1024 gives 14944.
  int32_t byteRate;
  // The time of 1024 samples in 100 ns units, rounded down: 10240000000 / 44100 gives 232199.
  int64_t frameDuration;
};

// ff f1 50 80 2b 7f fc: MPEG-4, LC, 44.1 kHz, stereo, 347 bytes (the first
// header ffmpeg writes for a 128 kbit/s stereo stream).
const HeaderCase kHeaderCases[] = {
    {"lc_44100_stereo", {0xFF, 0xF1, 0x50, 0x80, 0x2B, 0x7F, 0xFC}, true, 7, 347, 340, 44100, 2,
     14944, 232199},
    {"lc_48000_stereo", {0xFF, 0xF1, 0x4C, 0x80, 0x2B, 0x7F, 0xFC}, true, 7, 347, 340, 48000, 2,
     16265, 213333},
    {"mpeg2_id_bit", {0xFF, 0xF9, 0x50, 0x80, 0x2B, 0x7F, 0xFC}, true, 7, 347, 340, 44100, 2,
     14944, 232199},
    {"crc_nine_bytes", {0xFF, 0xF0, 0x50, 0x80, 0x2B, 0x7F, 0xFC, 0x12, 0x34}, true, 9, 347, 338,
     44100, 2, 14944, 232199},
    {"crc_header_cut_to_seven", {0xFF, 0xF0, 0x50, 0x80, 0x2B, 0x7F, 0xFC}, false, 9, 0, 0, 0, 0,
     0, 0},
    {"six_bytes", {0xFF, 0xF1, 0x50, 0x80, 0x2B, 0x7F}, false, 7, 0, 0, 0, 0, 0, 0},
    {"no_sync", {0xFF, 0xE1, 0x50, 0x80, 0x2B, 0x7F, 0xFC}, false, 7, 0, 0, 0, 0, 0, 0},
    {"layer_1", {0xFF, 0xF3, 0x50, 0x80, 0x2B, 0x7F, 0xFC}, false, 7, 0, 0, 0, 0, 0, 0},
    {"frequency_index_12", {0xFF, 0xF1, 0x70, 0x80, 0x2B, 0x7F, 0xFC}, false, 7, 0, 0, 0, 0, 0, 0},
    {"frequency_index_15", {0xFF, 0xF1, 0x7C, 0x80, 0x2B, 0x7F, 0xFC}, false, 7, 0, 0, 0, 0, 0, 0},
    // frameLength 7: no payload behind a short header.
    {"frame_no_longer_than_header", {0xFF, 0xF1, 0x50, 0x80, 0x00, 0xFF, 0xFC}, false, 7, 0, 0, 0,
     0, 0, 0},
    {"one_byte_payload", {0xFF, 0xF1, 0x50, 0x80, 0x01, 0x1F, 0xFC}, true, 7, 8, 1, 44100, 2, 344,
     232199},
    // frameLength 9 behind a 9-byte header.
    {"crc_frame_no_longer_than_header", {0xFF, 0xF0, 0x50, 0x80, 0x01, 0x3F, 0xFC, 0, 0}, false, 9,
     0, 0, 0, 0, 0, 0},
    {"largest_frame_8khz", {0xFF, 0xF1, 0x6C, 0x43, 0xFF, 0xFF, 0xFC}, true, 7, 8191, 8184, 8000,
     1, 63992, 1280000},
    {"largest_frame_96khz_config7", {0xFF, 0xF1, 0x41, 0xC3, 0xFF, 0xFF, 0xFC}, true, 7, 8191, 8184,
     96000, 7, 767906, 106666},
};

class AdtsHeaderTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(AdtsHeaderTest, Decodes) {
  const HeaderCase& c = GetParam();
  AdtsHeader header;
  // The size goes in with the data because a header that is cut short must be refused. The frame
  // behind it need not be there: the valid cases claim up to 8191 bytes and hand over just the
  // header.
  ASSERT_EQ(decodeAdtsHeader(c.bytes.data(), static_cast<int>(c.bytes.size()), &header), c.valid);
  // The length is read from byte 1, so a case with fewer than two bytes has nothing to ask about.
  if (c.bytes.size() >= 2) {
    EXPECT_EQ(adtsHeaderLength(c.bytes[1]), c.headerLength);
  }
  // What a refused header leaves in the output is not part of the test.
  if (!c.valid) return;
  EXPECT_EQ(header.headerLength(), c.headerLength);
  EXPECT_EQ(header.frameLength, c.frameLength);
  EXPECT_EQ(header.payloadLength, c.payloadLength);
  EXPECT_EQ(header.sampleRate(), c.sampleRate);
  EXPECT_EQ(header.channelConfiguration, c.channels);
  EXPECT_EQ(header.byteRate, c.byteRate);
  EXPECT_EQ(header.frameDuration, c.frameDuration);
}

AKTEST_NAMED_CASES(Table, AdtsHeaderTest, kHeaderCases);

TEST(AdtsHeaderTest, KeepsTheOtherFields) {
  // MPEG-2, profile 3, private bit, channel config 6, the four flags set,
  // buffer fullness 0x7FF, three extra raw data blocks, CRC 0xBEEF.
  const BYTE bytes[] = {0xFF, 0xF8, 0xDB, 0xBC, 0x2B, 0x7F, 0xFF, 0xBE, 0xEF};
  AdtsHeader h;
  // The length field says 347 although nine bytes are passed, so success again rests on the header
  // alone.
  ASSERT_TRUE(decodeAdtsHeader(bytes, sizeof(bytes), &h));
  EXPECT_EQ(h.id, 1);
  EXPECT_EQ(h.profile, 3);
  EXPECT_EQ(h.samplingFrequencyIndex, 6);
  EXPECT_EQ(h.privateBit, 1);
  EXPECT_EQ(h.channelConfiguration, 6);
  // Each flag is a single bit, so the sum reaches 4 when all four are set; it would not show two
  // of them swapped.
  EXPECT_EQ(h.originalCopy + h.home + h.copyrightIdBit + h.copyrightIdStart, 4);
  EXPECT_EQ(h.bufferFullness, 0x7FF);
  EXPECT_EQ(h.rawDataBlocks, 3);
  EXPECT_EQ(h.crc, 0xBEEF);
}

struct RateCase {
  const char* name;
  int index;
  int rate;
};

class AdtsSampleRateTest : public ::testing::TestWithParam<RateCase> {};

TEST_P(AdtsSampleRateTest, ByIndex) {
  EXPECT_EQ(adtsSampleRate(GetParam().index), GetParam().rate);
}

// The rows run through the twelve defined indexes and one step past either end, where the answer
// has to be 0 and not a read outside the table.
const RateCase kRateCases[] = {
    {"index_0", 0, 96000},  {"index_1", 1, 88200},   {"index_2", 2, 64000},
    {"index_3", 3, 48000},  {"index_4", 4, 44100},   {"index_5", 5, 32000},
    {"index_6", 6, 24000},  {"index_7", 7, 22050},   {"index_8", 8, 16000},
    {"index_9", 9, 12000},  {"index_10", 10, 11025}, {"index_11", 11, 8000},
    {"index_12_reserved", 12, 0}, {"negative", -1, 0},
};
AKTEST_NAMED_CASES(Table, AdtsSampleRateTest, kRateCases);

struct ConfigCase {
  const char* name;
  int sampleRate;
  // The ADTS profile, one less than the object type that is written; -1 asks for the HE-AAC form
  // with its SBR extension.
  int profile;
  int channels;
  std::vector<BYTE> bytes;
};

const ConfigCase kConfigCases[] = {
    {"lc_44100_stereo", 44100, 1, 2, {0x12, 0x10}},
    {"lc_48000_stereo", 48000, 1, 2, {0x11, 0x90}},
    {"lc_48000_five_one", 48000, 1, 6, {0x11, 0xB0}},
    {"main_8000_mono", 8000, 0, 1, {0x0D, 0x88}},
    {"ssr_96000_config_0", 96000, 3, 0, {0x20, 0x00}},
    // The thresholds sit halfway between the standard rates.
    {"above_halfway_to_96000", 92017, 1, 2, {0x10, 0x10}},
    {"halfway_to_96000_goes_down", 92016, 1, 2, {0x10, 0x90}},
    {"above_halfway_to_11025", 9391, 1, 2, {0x15, 0x10}},
    {"halfway_to_11025_goes_down", 9390, 1, 2, {0x15, 0x90}},
    {"rate_0", 0, 1, 2, {0x15, 0x90}},
    // channel configuration 7, and a count too large for the 4-bit field.
    {"config_7", 44100, 1, 7, {0x12, 0x38}},
    {"sixteen_channels", 44100, 1, 16, {0x12, 0x00}},
    // HE-AAC: LC at the core rate, then SBR at twice the rate.
    {"he_aac_22050_stereo", 22050, -1, 2, {0x13, 0x90, 0x56, 0xE5, 0xA0}},
    {"he_aac_24000_mono", 24000, -1, 1, {0x13, 0x08, 0x56, 0xE5, 0x98}},
};

class MakeAudioSpecificConfigTest : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(MakeAudioSpecificConfigTest, Bytes) {
  const ConfigCase& c = GetParam();
  BYTE out[kMaxAudioSpecificConfigLength] = {};
  const int n = makeAudioSpecificConfig(c.sampleRate, c.profile, c.channels, out);
  // The vector is built from the returned count, so a wrong length fails as well as a wrong byte:
  // plain configurations take two bytes, HE-AAC ones five.
  EXPECT_EQ(std::vector<BYTE>(out, out + n), c.bytes);
}
AKTEST_NAMED_CASES(Table, MakeAudioSpecificConfigTest, kConfigCases);

// FAAD2 reads back what the builder writes; with the explicit SBR signal it
// reports HE-AAC at the doubled rate.
struct ReadBackCase {
  const char* name;
  int sampleRate, profile, channels;
  // What FAAD2 should report, not what goes in: for HE-AAC the rate here is twice sampleRate.
  int objectType, samplingFrequency;
  bool sbr;
};

class MakeAudioSpecificConfigReadBackTest : public ::testing::TestWithParam<ReadBackCase> {};

TEST_P(MakeAudioSpecificConfigReadBackTest, Faad2ReadsItBack) {
  const ReadBackCase& c = GetParam();
  BYTE out[kMaxAudioSpecificConfigLength];
  const int n = makeAudioSpecificConfig(c.sampleRate, c.profile, c.channels, out);
  mp4AudioSpecificConfig config = {};
  // FAAD2 returns 0 for success. The assertion ends the test on a failure, as the fields below
  // would then mean nothing.
  ASSERT_EQ(NeAACDecAudioSpecificConfig(out, n, &config), 0);
  EXPECT_EQ(config.objectTypeIndex, c.objectType);
  EXPECT_EQ(static_cast<int>(config.samplingFrequency), c.samplingFrequency);
  EXPECT_EQ(config.channelsConfiguration, c.channels);
  EXPECT_EQ(config.sbr_present_flag == 1, c.sbr);

  // The second half hands the same bytes to a real decoder, since opening a stream goes through
  // NeAACDecInit2 and not just the parser above.
  NeAACDecHandle decoder = NeAACDecOpen();
  unsigned long rate = 0;
  unsigned char channels = 0;
  // These checks do not end the test when they fail, so the close below is still reached and the
  // handle is freed.
  EXPECT_EQ(NeAACDecInit2(decoder, out, n, &rate, &channels), 0);
  EXPECT_EQ(static_cast<int>(rate), c.samplingFrequency);
  NeAACDecClose(decoder);
}

// Profile 1 comes back as LC and profile 0 as MAIN, the object type being one above the profile;
// the -1 rows come back as HE_AAC with the SBR flag set.
const ReadBackCase kReadBackCases[] = {
    {"lc_44100", 44100, 1, 2, LC, 44100, false},
    {"main_48000_five_one", 48000, 0, 6, MAIN, 48000, false},
    {"he_aac_22050", 22050, -1, 2, HE_AAC, 44100, true},
    {"he_aac_24000", 24000, -1, 2, HE_AAC, 48000, true},
};
AKTEST_NAMED_CASES(Table, MakeAudioSpecificConfigReadBackTest, kReadBackCases);

}  // namespace
