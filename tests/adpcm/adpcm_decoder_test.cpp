// The ADPCM decoder: real Microsoft and IMA ADPCM blocks made by ffmpeg and
// sox, pushed as a splitter would push them, against the reference decoders;
// the Part's block sizes and timing as a table; the type checks and offers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "decoders/adpcm/adpcm_blocks.h"
#include "decoders/adpcm/adpcm_decoder.h"
#include "framework/media_types.h"
#include "framework/wave_subtypes.h"
#include "platform/dshow/mmreg.h"
#include "tests/adpcm/adpcm_test_support.h"
#include "tests/support/fixtures.h"
#include "tests/support/graph_playback.h"
#include "tests/support/named_cases.h"
#include "tests/support/pcm_compare.h"
#include "tests/support/reference_decoders.h"

namespace {

using adpcmtest::AdpcmFile;
using adpcmtest::Bytes;
using adpcmtest::kAdpcmDecoder;

const char kSoxDecode[] = "sox {in} -e signed -b 16 {out}";

struct RealCase {
  const char* name;
  int rate;
  int channels;
  const char* command;
  bool ima;
};

void PrintTo(const RealCase& c, std::ostream* os) { *os << c.name; }

class AdpcmRealFileTest : public ::testing::TestWithParam<RealCase> {
 protected:
  void SetUp() override {
    AKTEST_REQUIRE_TOOLS("ffmpeg", "sox");
    ASSERT_TRUE(adpcmtest::makeAdpcmFile(GetParam().rate, GetParam().channels, 1.3,
                                         GetParam().command, &m_file))
        << aktest::lastToolOutput();
    // Microsoft ADPCM: ffmpeg decodes as the standard does. IMA ADPCM: sox
    // does; ffmpeg 5.1 forms each difference as (2 x code + 1) x step / 8
    // in one rounding where the standard adds the truncated shifts of the
    // step, and drifts from it (measured below).
    const bool decoded = GetParam().ima
                             ? aktest::decodeWithTool(kSoxDecode, m_file.path, &m_reference)
                             : aktest::decodeWithFfmpeg(m_file.path, &m_reference);
    ASSERT_TRUE(decoded) << aktest::lastToolOutput();
  }
  AdpcmFile m_file;
  aktest::Pcm m_reference;
};

TEST_P(AdpcmRealFileTest, BlocksDecodeAsTheReference) {
  for (const size_t chunk : {size_t(0), size_t(1000), size_t(4093)}) {
    SCOPED_TRACE("samples of " + std::to_string(chunk) + " bytes");
    const aktest::PushedDecode d =
        aktest::decodeSamples(kAdpcmDecoder, aktest::waveMediaType(m_file.format),
                              adpcmtest::pushSamples(m_file, chunk));
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d.out.format.size(), 18u);
    EXPECT_TRUE(aktest::pcmMatches(d.out.pcm, m_reference));
  }
}

TEST_P(AdpcmRealFileTest, OutputTimesFollowTheBlocks) {
  const aktest::PushedDecode d = aktest::decodeSamples(
      kAdpcmDecoder, aktest::waveMediaType(m_file.format), adpcmtest::pushSamples(m_file));
  ASSERT_TRUE(d.ok());
  const WAVEFORMATEX w = m_file.wave();
  const int64_t perBlock = static_cast<int64_t>(m_file.samplesPerBlock());
  ASSERT_EQ(d.out.samples.size(), m_file.data.size() / w.nBlockAlign);
  for (size_t i = 0; i < d.out.samples.size(); ++i) {
    const host::ReceivedSample& s = d.out.samples[i];
    EXPECT_EQ(s.start, static_cast<int64_t>(i) * perBlock * 10000000 / w.nSamplesPerSec) << i;
    EXPECT_EQ(s.stop - s.start, perBlock * 10000000 / w.nSamplesPerSec) << i;
    EXPECT_EQ(s.length, perBlock * w.nChannels * 2) << i;
  }
}

const RealCase kRealFiles[] = {
    {"ms_ffmpeg_mono_8k", 8000, 1, "ffmpeg -v error -y -i {in} -c:a adpcm_ms {out}", false},
    {"ms_ffmpeg_stereo_44k_block_256", 44100, 2,
     "ffmpeg -v error -y -i {in} -c:a adpcm_ms -block_size 256 {out}", false},
    {"ms_ffmpeg_stereo_48k_block_4096", 48000, 2,
     "ffmpeg -v error -y -i {in} -c:a adpcm_ms -block_size 4096 {out}", false},
    {"ms_sox_mono_22k", 22050, 1, "sox {in} -e ms-adpcm {out}", false},
    {"ima_ffmpeg_mono_16k", 16000, 1, "ffmpeg -v error -y -i {in} -c:a adpcm_ima_wav {out}", true},
    {"ima_ffmpeg_stereo_44k_block_512", 44100, 2,
     "ffmpeg -v error -y -i {in} -c:a adpcm_ima_wav -block_size 512 {out}", true},
    {"ima_sox_stereo_32k", 32000, 2, "sox {in} -e ima-adpcm {out}", true},
    {"ima_sox_mono_8k", 8000, 1, "sox {in} -e ima-adpcm {out}", true},
};
AKTEST_NAMED_CASES(Files, AdpcmRealFileTest, kRealFiles);

// The two reference decoders on the same blocks: Microsoft ADPCM from
// ffmpeg's encoder decodes alike in both; on IMA ADPCM they part, and the
// decoder is sox's sample for sample.
TEST(AdpcmReferenceTest, FfmpegAndSoxMeasuredAgainstEachOther) {
  AKTEST_REQUIRE_TOOLS("ffmpeg", "sox");
  struct Measured {
    const char* command;
    bool ima;
  };
  for (const Measured& m : {Measured{"ffmpeg -v error -y -i {in} -c:a adpcm_ms {out}", false},
                            Measured{"ffmpeg -v error -y -i {in} -c:a adpcm_ima_wav {out}", true},
                            Measured{"sox {in} -e ima-adpcm {out}", true}}) {
    SCOPED_TRACE(m.command);
    AdpcmFile file;
    ASSERT_TRUE(adpcmtest::makeAdpcmFile(44100, 2, 1.3, m.command, &file));
    aktest::Pcm byFfmpeg, bySox;
    ASSERT_TRUE(aktest::decodeWithFfmpeg(file.path, &byFfmpeg)) << aktest::lastToolOutput();
    ASSERT_TRUE(aktest::decodeWithTool(kSoxDecode, file.path, &bySox)) << aktest::lastToolOutput();
    const aktest::PcmDifference apart = aktest::measurePcmDifference(byFfmpeg, bySox, 0, 0);
    ASSERT_TRUE(apart.inRange);
    if (m.ima) {
      // Up to a few dozen apart on these tones.
      EXPECT_GT(apart.worst, 0);
      EXPECT_LT(apart.worst, 200);
    } else {
      EXPECT_EQ(apart.worst, 0);
    }
    const aktest::PushedDecode d = aktest::decodeSamples(
        kAdpcmDecoder, aktest::waveMediaType(file.format), adpcmtest::pushSamples(file));
    ASSERT_TRUE(d.ok());
    EXPECT_TRUE(aktest::pcmMatches(d.out.pcm, m.ima ? bySox : byFfmpeg));
  }
}

// ---------------------------------------------------------------------------
// Hand-made blocks.

// The header, then data bytes from `fill` on, each `step` above the last.
Bytes msBlock(int channels, size_t bytes, int predictor, int delta, int sample1, int sample2,
              uint8_t fill, int step = 13) {
  aktest::ByteWriter w;
  for (int c = 0; c < channels; ++c) w.u8(predictor);
  for (int c = 0; c < channels; ++c) w.le16(static_cast<uint16_t>(delta));
  for (int c = 0; c < channels; ++c) w.le16(static_cast<uint16_t>(sample1 + c));
  for (int c = 0; c < channels; ++c) w.le16(static_cast<uint16_t>(sample2 + c));
  Bytes b = w.take();
  for (size_t i = 0; b.size() < bytes; ++i) b.push_back(static_cast<uint8_t>(fill + i * step));
  return b;
}

Bytes imaBlock(int channels, size_t bytes, int sample, int index, uint8_t fill) {
  aktest::ByteWriter w;
  for (int c = 0; c < channels; ++c) w.le16(static_cast<uint16_t>(sample - c)).u8(index).u8(0);
  Bytes b = w.take();
  for (size_t i = 0; b.size() < bytes; ++i) b.push_back(static_cast<uint8_t>(fill + i * 7));
  return b;
}

host::PushSample sampleOf(const Bytes& bytes, REFERENCE_TIME start) {
  host::PushSample s;
  s.bytes = bytes;
  s.start = s.stop = start;
  return s;
}

int16_t frameSample(const aktest::Pcm& pcm, int64_t frame, int channel) {
  return static_cast<int16_t>(pcm.at(frame, channel));
}

struct BlockCase {
  const char* name;
  Bytes format;
  std::vector<host::PushSample> samples;
  int64_t frames;  // decoded frames in all
  // Start and length in frames of each delivered buffer.
  std::vector<std::pair<REFERENCE_TIME, int64_t>> buffers;
  std::function<void(const aktest::Pcm&)> check;
  std::vector<size_t> newSegmentBefore = {};
};

void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.name; }

REFERENCE_TIME at(int64_t frames, int64_t rate) { return frames * 10000000 / rate; }

std::vector<BlockCase> blockCases() {
  using adpcmtest::adpcmFormat;
  const Bytes ms256 = adpcmFormat(WAVE_FORMAT_ADPCM, 1, 8000, 256);
  const Bytes ima256 = adpcmFormat(WAVE_FORMAT_IMA_ADPCM, 1, 8000, 256);
  const Bytes msBlock256 = msBlock(1, 256, 1, 40, 1000, 900, 0x35);
  Bytes fourBlocks;
  for (int i = 0; i < 4; ++i)
    aktest::append(&fourBlocks, msBlock(1, 256, i % 7, 50 + i, 100 * i, -50 * i, 0x20 + i));
  Bytes imaZeroAlign = adpcmFormat(WAVE_FORMAT_IMA_ADPCM, 1, 8000, 0);
  Bytes ms8192 = adpcmFormat(WAVE_FORMAT_ADPCM, 1, 8000, 8192);
  return {
      {"ms_mono_256_gives_500", ms256, {sampleOf(msBlock256, 0)}, 500, {{0, 500}},
       [](const aktest::Pcm& pcm) {
         // sample2, then sample1, then the decoded codes.
         EXPECT_EQ(frameSample(pcm, 0, 0), 900);
         EXPECT_EQ(frameSample(pcm, 1, 0), 1000);
       }},
      {"ima_mono_256_gives_505", ima256, {sampleOf(imaBlock(1, 256, -1234, 20, 0x11), 0)}, 505,
       {{0, 505}}, [](const aktest::Pcm& pcm) { EXPECT_EQ(frameSample(pcm, 0, 0), -1234); }},
      {"ms_stereo_512_gives_500", adpcmFormat(WAVE_FORMAT_ADPCM, 2, 8000, 512),
       {sampleOf(msBlock(2, 512, 3, 30, 10, 20, 0x44), 0)}, 500, {{0, 500}},
       [](const aktest::Pcm& pcm) {
         EXPECT_EQ(frameSample(pcm, 0, 0), 20);
         EXPECT_EQ(frameSample(pcm, 0, 1), 21);
         EXPECT_EQ(frameSample(pcm, 1, 1), 11);
       }},
      {"ima_stereo_512_gives_505", adpcmFormat(WAVE_FORMAT_IMA_ADPCM, 2, 8000, 512),
       {sampleOf(imaBlock(2, 512, 77, 5, 0x52), 0)}, 505, {{0, 505}},
       [](const aktest::Pcm& pcm) { EXPECT_EQ(frameSample(pcm, 0, 1), 76); }},
      // 12 bytes of data: one group of 8, the 4 bytes left are not read.
      {"ima_stereo_data_not_a_multiple_of_8", adpcmFormat(WAVE_FORMAT_IMA_ADPCM, 2, 8000, 20),
       {sampleOf(imaBlock(2, 20, 0, 0, 0x77), 0)}, 9, {{0, 9}}, nullptr},
      {"block_align_0_is_1024", imaZeroAlign, {sampleOf(imaBlock(1, 1024, 5, 0, 1), 0)}, 2041,
       {{0, 2041}}, nullptr},
      // The fourth block's samples come with the next input sample, at the
      // time that block began, not at that sample's own start.
      {"three_and_a_half_blocks",
       ms256,
       {sampleOf(Bytes(fourBlocks.begin(), fourBlocks.begin() + 3 * 256 + 128), 0),
        sampleOf(Bytes(fourBlocks.begin() + 3 * 256 + 128, fourBlocks.end()), 9990000)},
       2000,
       {{0, 1500}, {at(1500, 8000), 500}},
       nullptr},
      {"predictor_9_takes_the_last_pair",
       ms256,
       {sampleOf(msBlock(1, 256, 9, 40, 1000, 900, 0x35), 0),
        sampleOf(msBlock(1, 256, 6, 40, 1000, 900, 0x35), at(500, 8000))},
       1000,
       {{0, 500}, {at(500, 8000), 500}},
       [](const aktest::Pcm& pcm) {
         for (int64_t f = 0; f < 500; ++f) ASSERT_EQ(pcm.at(f, 0), pcm.at(f + 500, 0)) << f;
       }},
      {"negative_start_not_delivered",
       ms256,
       {sampleOf(msBlock256, -10000000), sampleOf(msBlock256, 0)},
       500,
       {{0, 500}},
       nullptr},
      {"maximal_codes_clamp",
       ms256,
       {sampleOf(msBlock(1, 256, 0, 32767, 30000, 30000, 0x77, 0), 0)},
       500,
       {{0, 500}},
       [](const aktest::Pcm& pcm) {
         for (int64_t f = 2; f < 500; ++f) ASSERT_EQ(pcm.at(f, 0), 32767) << f;
       }},
      // Half a block, then a new segment: the half is dropped.
      {"new_segment_drops_a_partial_block",
       ms256,
       {sampleOf(Bytes(msBlock256.begin(), msBlock256.begin() + 100), 0),
        sampleOf(msBlock256, 0)},
       500,
       {{0, 500}},
       nullptr,
       {1}},
      // One second of output is 16,000 bytes; four blocks of 8,192 bytes
      // decode to about 65,000.
      {"buffers_hold_four_blocks", ms8192,
       {sampleOf([] {
          Bytes b;
          for (int i = 0; i < 4; ++i) aktest::append(&b, msBlock(1, 8192, 2, 16, 0, 0, 0x10));
          return b;
        }(), 0)},
       4 * 16372,
       {{0, 16372}, {at(16372, 8000), 16372}, {at(2 * 16372, 8000), 16372},
        {at(3 * 16372, 8000), 16372}},
       nullptr},
  };
}

class AdpcmBlockTest : public ::testing::TestWithParam<BlockCase> {};

TEST_P(AdpcmBlockTest, DecodesAndTimesTheBlocks) {
  const BlockCase& c = GetParam();
  aktest::PushOptions options;
  options.newSegmentBefore = c.newSegmentBefore;
  const aktest::PushedDecode d =
      aktest::decodeSamples(kAdpcmDecoder, aktest::waveMediaType(c.format), c.samples, options);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d.out.pcm.frames(), c.frames);
  ASSERT_EQ(d.out.samples.size(), c.buffers.size());
  const WAVEFORMATEX w = adpcmtest::AdpcmFile{"", c.format, {}}.wave();
  for (size_t i = 0; i < c.buffers.size(); ++i) {
    EXPECT_EQ(d.out.samples[i].start, c.buffers[i].first) << "buffer " << i;
    EXPECT_EQ(d.out.samples[i].length, c.buffers[i].second * 2 * w.nChannels) << "buffer " << i;
    EXPECT_EQ(d.out.samples[i].stop - d.out.samples[i].start,
              at(c.buffers[i].second, w.nSamplesPerSec))
        << "buffer " << i;
  }
  if (c.check) c.check(d.out.pcm);
}

AKTEST_NAMED_CASES(Table, AdpcmBlockTest, blockCases());

// Maximal codes against the reference: both hold the samples to 16 bits.
TEST(AdpcmBlockTest, MaximalCodesDecodeAsFfmpegDoes) {
  AKTEST_REQUIRE_TOOLS("ffmpeg");
  const Bytes format = adpcmtest::adpcmFormat(WAVE_FORMAT_ADPCM, 2, 8000, 512);
  Bytes data;
  for (const uint8_t code : {0x77, 0x99, 0x7F, 0x07})
    aktest::append(&data, msBlock(2, 512, 0, 16000, 100, 0, code, 0));
  aktest::TempDir dir;
  const std::string path = dir.path("maximal.wav");
  ASSERT_TRUE(aktest::writeFile(path, adpcmtest::wavFile(format, data)));
  aktest::Pcm reference;
  ASSERT_TRUE(aktest::decodeWithFfmpeg(path, &reference)) << aktest::lastToolOutput();
  AdpcmFile file{path, format, data};
  const aktest::PushedDecode d = aktest::decodeSamples(
      kAdpcmDecoder, aktest::waveMediaType(format), adpcmtest::pushSamples(file));
  ASSERT_TRUE(d.ok());
  EXPECT_TRUE(aktest::pcmMatches(d.out.pcm, reference));
}

// ---------------------------------------------------------------------------
// Type checks and offers.

CMediaType typeOf(const Bytes& format, const GUID& major = MEDIATYPE_Audio,
                  const GUID* subtype = nullptr) {
  CMediaType type = aktest::waveMediaType(format);
  type.SetType(&major);
  if (subtype) type.SetSubtype(subtype);
  return type;
}

Bytes patched(Bytes format, size_t at, uint64_t value, int width) {
  aktest::patchLE(&format, at, value, width);
  return format;
}

struct TypeCase {
  const char* name;
  CMediaType type;
  HRESULT expected;
};

void PrintTo(const TypeCase& c, std::ostream* os) { *os << c.name; }

std::vector<TypeCase> typeCases() {
  using adpcmtest::adpcmFormat;
  const Bytes ms = adpcmFormat(WAVE_FORMAT_ADPCM, 2, 44100, 1024);
  const Bytes ima = adpcmFormat(WAVE_FORMAT_IMA_ADPCM, 1, 8000, 256);
  return {
      {"ms_adpcm", typeOf(ms), S_OK},
      {"ima_adpcm", typeOf(ima), S_OK},
      {"stream_major", typeOf(ms, MEDIATYPE_Stream), VFW_E_TYPE_NOT_ACCEPTED},
      {"pcm_subtype", typeOf(ms, MEDIATYPE_Audio, &MEDIASUBTYPE_PCM), VFW_E_TYPE_NOT_ACCEPTED},
      {"wma_subtype", typeOf(ms, MEDIATYPE_Audio, &MEDIASUBTYPE_WAVE_WMAUDIO2),
       VFW_E_TYPE_NOT_ACCEPTED},
      {"tag_not_adpcm", typeOf(patched(ms, 0, 1, 2), MEDIATYPE_Audio, &MEDIASUBTYPE_WAVE_ADPCM),
       E_FAIL},
      {"no_channels", typeOf(patched(ms, 2, 0, 2)), E_FAIL},
      {"three_channels", typeOf(patched(ms, 2, 3, 2)), E_FAIL},
      {"rate_0", typeOf(patched(ima, 4, 0, 4)), E_FAIL},
      {"format_shorter_than_waveformatex",
       typeOf(Bytes(ms.begin(), ms.begin() + 16), MEDIATYPE_Audio, &MEDIASUBTYPE_WAVE_ADPCM), E_FAIL},
      {"ms_block_below_its_header", typeOf(patched(ms, 12, 13, 2)), E_FAIL},
      {"ima_block_below_its_header", typeOf(patched(ima, 12, 3, 2)), E_FAIL},
      {"ms_block_of_just_its_header", typeOf(patched(ms, 12, 14, 2)), S_OK},
  };
}

class AdpcmTypeTest : public ::testing::TestWithParam<TypeCase> {};

TEST_P(AdpcmTypeTest, CheckInputType) {
  aktest::Created<CAdpcmDecoder> decoder;
  ASSERT_NE(decoder.get(), nullptr);
  EXPECT_EQ(decoder->CheckInputType(&GetParam().type), GetParam().expected);
}

AKTEST_NAMED_CASES(Table, AdpcmTypeTest, typeCases());

TEST(AdpcmDecoderTest, ZeroBlockAlignTakes1024) {
  aktest::Created<CAdpcmDecoder> decoder;
  const CMediaType type = typeOf(adpcmtest::adpcmFormat(WAVE_FORMAT_IMA_ADPCM, 2, 8000, 0));
  ASSERT_EQ(decoder->CheckInputType(&type), S_OK);
  EXPECT_EQ(decoder->blockSize(), 1024);
  EXPECT_EQ(decoder->formatTag(), WAVE_FORMAT_IMA_ADPCM);
}

TEST(AdpcmDecoderTest, CheckTransformWantsPcmOut) {
  aktest::Created<CAdpcmDecoder> decoder;
  const CMediaType in = typeOf(adpcmtest::adpcmFormat(WAVE_FORMAT_ADPCM, 1, 8000, 256));
  CMediaType pcm;
  pcm.SetType(&MEDIATYPE_Audio);
  pcm.SetSubtype(&MEDIASUBTYPE_PCM);
  EXPECT_EQ(decoder->CheckTransform(&in, &pcm), S_OK);
  CMediaType notPcm = pcm;
  notPcm.SetSubtype(&MEDIASUBTYPE_WAVE_ADPCM);
  EXPECT_EQ(decoder->CheckTransform(&in, &notPcm), VFW_E_TYPE_NOT_ACCEPTED);
  CMediaType stream = pcm;
  stream.SetType(&MEDIATYPE_Stream);
  EXPECT_EQ(decoder->CheckTransform(&in, &stream), VFW_E_TYPE_NOT_ACCEPTED);
  EXPECT_EQ(decoder->CheckTransform(&pcm, &pcm), VFW_E_TYPE_NOT_ACCEPTED);
}

TEST(AdpcmDecoderTest, OffersPlainPcmOnceConnected) {
  aktest::Created<CAdpcmDecoder> decoder;
  CMediaType out;
  EXPECT_EQ(decoder->GetMediaType(0, &out), E_UNEXPECTED);
  const aktest::PushedDecode d = aktest::decodeSamples(
      kAdpcmDecoder, typeOf(adpcmtest::adpcmFormat(WAVE_FORMAT_ADPCM, 2, 22050, 512)), {});
  ASSERT_TRUE(d.ok());
  aktest::Pcm layout;
  ASSERT_TRUE(aktest::pcmLayoutOf(d.out.format, &layout));
  EXPECT_EQ(d.out.format.size(), 18u);
  EXPECT_EQ(layout.channels, 2);
  EXPECT_EQ(layout.sampleRate, 22050);
  EXPECT_EQ(layout.bits, 16);
}

}  // namespace
