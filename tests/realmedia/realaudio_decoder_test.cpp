// The RealAudio decoder: which input types it takes and how it finds its
// codec library through the registry, as tables; and, through a graph of
// push source, decoder and renderer, the blocks it hands the codec (over
// an echo codec that gives back what it was handed), its times, and the
// PCM of the real codec libraries against ffmpeg's and faad's.
#include "decoders/realaudio/realaudio_decoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/class_list.h"
#include "framework/media_types.h"
#include "platform/dshow/mmreg.h"
#include "platform/registry.h"
#include "tests/realaudio_codecs/codec_folder.h"
#include "tests/realmedia/rm_builder.h"
#include "tests/support/graph_playback.h"
#include "tests/support/named_cases.h"
#include "tests/support/test_support.h"

namespace {

using rmtest::Bytes;
using rmtest::inputType;
using rmtest::wave;
using rmtest::RealAudioHeaderSpec;

const wchar_t kRealNetworksKey[] = L"Software\\RealNetworks\\Preferences\\DT_Codecs";
const wchar_t kHelixKey[] = L"Helix\\HelixSDK\\10.0\\Preferences\\DT_Codecs";

void setFolder(const wchar_t* key, const std::wstring& folder) {
  HKEY handle = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CLASSES_ROOT, key, 0, nullptr, 0, KEY_ALL_ACCESS,
                                           nullptr, &handle, nullptr));
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(handle, nullptr, 0, REG_SZ,
                                          reinterpret_cast<const BYTE*>(folder.c_str()),
                                          static_cast<DWORD>((folder.size() + 1) * sizeof(WCHAR))));
  RegCloseKey(handle);
}

// The codec libraries' folder where the decoder looks: the RealNetworks key
// names the build's codec folder (under Wine the test registers it; every
// suite registers the same value, so suites running side by side agree).
class RealAudioDecoderTest : public ::testing::Test {
 protected:
  void SetUp() override { setFolder(kRealNetworksKey, ratest::wideCodecFolder()); }
};

typedef aktest::Created<CRealAudioDecoder> DecoderRef;
const aktest::FilterMaker kDecoder{classInfo(kRealAudioDecoderRow).text,
                                  CRealAudioDecoder::CreateInstance};

RealAudioHeaderSpec raHeader(const char* codec, uint16_t rate, uint16_t channels, uint32_t cfs,
                             uint16_t h, uint16_t sps, Bytes codecData = {}, uint16_t flavor = 0,
                             int version = 4) {
  RealAudioHeaderSpec spec;
  spec.version = version;
  spec.codec = codec;
  spec.sampleRate = rate;
  spec.channels = channels;
  spec.codedFrameSize = cfs;
  spec.frameSize = static_cast<uint16_t>(cfs);
  spec.subPacketHeight = h;
  spec.subPacketSize = sps;
  spec.codecData = codecData;
  spec.flavor = flavor;
  return spec;
}

const Bytes kCookStereo = {0x01, 0x00, 0x00, 0x02, 0x02, 0x00, 0x00, 0x10};
const Bytes kAacConfig = {0x12, 0x10};

struct TypeCase {
  const char* name;
  CMediaType type;
  HRESULT expected;
};

class RealAudioInputTypeTest : public RealAudioDecoderTest,
                               public ::testing::WithParamInterface<TypeCase> {};

TEST_P(RealAudioInputTypeTest, CheckInputType) {
  const TypeCase& c = GetParam();
  DecoderRef decoder;
  ASSERT_EQ(S_OK, decoder.result());
  EXPECT_EQ(c.expected, decoder->CheckInputType(&c.type));
}

Bytes header(const RealAudioHeaderSpec& spec) { return rmtest::realAudioHeader(spec); }

Bytes withCodecData(Bytes config) {
  config.insert(config.begin(), 2);
  return config;
}

const TypeCase kTypeCases[] = {
    {"lpc",
     inputType(MEDIASUBTYPE_14_4, wave(8000, 1), header(raHeader("14_4", 8000, 1, 20, 1, 0))),
     S_OK},
    {"lpc_version_5",
     inputType(MEDIASUBTYPE_14_4, wave(8000, 1),
               header(raHeader("14_4", 8000, 1, 20, 1, 0, {}, 0, 5))),
     S_OK},
    {"cook",
     inputType(MEDIASUBTYPE_COOK, wave(44100, 2),
               header(raHeader("cook", 44100, 2, 372, 2, 186, kCookStereo))),
     S_OK},
    {"sipro_flavour_3",
     inputType(MEDIASUBTYPE_SIPR, wave(16000, 1),
               header(raHeader("sipr", 16000, 1, 40, 2, 0, {}, 3))),
     S_OK},
    // A flavour the Sipro codec does not know fails the set-up.
    {"sipro_flavour_9",
     inputType(MEDIASUBTYPE_SIPR, wave(16000, 1),
               header(raHeader("sipr", 16000, 1, 40, 2, 0, {}, 9))),
     VFW_E_TYPE_NOT_ACCEPTED},
    {"racp_loads_the_aac_library",
     inputType(MEDIASUBTYPE_RACP, wave(44100, 2),
               header(raHeader("racp", 44100, 2, 0, 0, 0, withCodecData(kAacConfig)))),
     S_OK},
    // The "Real" type carries the config behind a cbSize of 0.
    {"raw_aac_uncounted_config", inputType(MEDIASUBTYPE_RAW_AAC1, wave(44100, 2), kAacConfig),
     S_OK},
    {"raw_aac_counted_config", inputType(MEDIASUBTYPE_RAW_AAC1, wave(44100, 2, 16, 2), kAacConfig),
     S_OK},
    {"raw_aac_without_config", inputType(MEDIASUBTYPE_RAW_AAC1, wave(44100, 2), {}),
     VFW_E_TYPE_NOT_ACCEPTED},
    {"cb_size_past_the_block", inputType(MEDIASUBTYPE_RAW_AAC1, wave(44100, 2, 16, 40), kAacConfig),
     VFW_E_TYPE_NOT_ACCEPTED},
    // A cbSize of 18 counts as 0: the search starts right behind the
    // WAVEFORMATEX.
    {"cb_size_18",
     inputType(MEDIASUBTYPE_14_4, wave(8000, 1, 16, 18),
               header(raHeader("14_4", 8000, 1, 20, 1, 0))),
     S_OK},
    {"no_header", inputType(MEDIASUBTYPE_14_4, wave(8000, 1), Bytes(64, 0)),
     VFW_E_TYPE_NOT_ACCEPTED},
    {"header_version_3",
     inputType(MEDIASUBTYPE_14_4, wave(8000, 1),
               header(raHeader("14_4", 8000, 1, 20, 1, 0, {}, 0, 3))),
     VFW_E_TYPE_NOT_ACCEPTED},
    {"empty_block",
     inputType(MEDIASUBTYPE_14_4, wave(8000, 1), header(raHeader("14_4", 8000, 1, 0, 1, 0))),
     VFW_E_TYPE_NOT_ACCEPTED},
    {"block_too_large",
     inputType(MEDIASUBTYPE_14_4, wave(8000, 1),
               header(raHeader("14_4", 8000, 1, 0x10000, 0xFFFF, 0))),
     VFW_E_TYPE_NOT_ACCEPTED},
    // No codec library of this system decodes AC-3.
    {"ac3_has_no_library",
     inputType(MEDIASUBTYPE_DNET, wave(48000, 2), header(raHeader("dnet", 48000, 2, 384, 1, 0))),
     VFW_E_TYPE_NOT_ACCEPTED},
    {"not_audio",
     inputType(MEDIASUBTYPE_14_4, wave(8000, 1), header(raHeader("14_4", 8000, 1, 20, 1, 0)),
               MEDIATYPE_Stream),
     VFW_E_TYPE_NOT_ACCEPTED},
    {"pcm", inputType(MEDIASUBTYPE_PCM, wave(8000, 1), {}), VFW_E_TYPE_NOT_ACCEPTED},
};
AKTEST_NAMED_CASES(Types, RealAudioInputTypeTest, kTypeCases);

TEST_F(RealAudioDecoderTest, TransformNeedsPcmOut) {
  DecoderRef decoder;
  const CMediaType in = inputType(MEDIASUBTYPE_14_4, wave(8000, 1), {});
  CMediaType out = inputType(MEDIASUBTYPE_PCM, wave(8000, 1), {});
  EXPECT_EQ(S_OK, decoder->CheckTransform(&in, &out));
  out.SetSubtype(&MEDIASUBTYPE_14_4);
  EXPECT_EQ(VFW_E_TYPE_NOT_ACCEPTED, decoder->CheckTransform(&in, &out));
  EXPECT_EQ(E_UNEXPECTED, decoder->GetMediaType(0, &out));
}

// The output of push source -> decoder -> renderer.
struct Decoded {
  bool ok = false;
  Bytes pcm;
  std::vector<host::ReceivedSample> samples;
  std::vector<BYTE> format;
};

Decoded decodeThroughGraph(const CMediaType& type, const std::vector<host::PushSample>& samples) {
  const aktest::PushedDecode pushed = aktest::decodeSamples(kDecoder, type, samples);
  return {pushed.ok(), pushed.out.bytes, pushed.out.samples, pushed.out.format};
}

host::PushSample sampleOf(const Bytes& bytes, REFERENCE_TIME start, bool timed = true) {
  host::PushSample sample;
  sample.bytes = bytes;
  sample.hasTime = timed;
  sample.start = start;
  sample.stop = start + 1;
  return sample;
}

// The 14.4 packets of an ffmpeg-made file decode through the graph equal to
// ffmpeg's own decode.
TEST_F(RealAudioDecoderTest, LpcPcmEqualsFfmpeg) {
  if (!aktest::haveTools({"ffmpeg"})) GTEST_SKIP() << "ffmpeg missing";
  aktest::TempDir dir;
  const std::string rm = dir.path("lpc.rm"), raw = dir.path("lpc.raw"), pcm = dir.path("lpc.pcm");
  ASSERT_TRUE(
      aktest::run("ffmpeg -v error -y -bitexact -f lavfi -i "
                  "\"sine=frequency=440:sample_rate=8000:duration=2\" -ac 1 -c:a real_144 " +
                  rm + " && ffmpeg -v error -y -i " + rm + " -map 0:a -c copy -f data " + raw +
                  " && ffmpeg -v error -y -i " + rm + " -f s16le " + pcm));
  const Bytes frames = aktest::readFile(raw);
  std::vector<host::PushSample> samples;
  for (size_t i = 0; i + 20 <= frames.size(); i += 20)
    samples.push_back(sampleOf(Bytes(frames.begin() + i, frames.begin() + i + 20),
                               static_cast<REFERENCE_TIME>(i / 20) * 200000));
  const Decoded decoded = decodeThroughGraph(
      inputType(MEDIASUBTYPE_14_4, wave(8000, 1), header(raHeader("14_4", 8000, 1, 20, 1, 0))),
      samples);
  ASSERT_TRUE(decoded.ok);
  EXPECT_TRUE(aktest::readFile(pcm) == decoded.pcm);
  ASSERT_EQ(samples.size(), decoded.samples.size());
  // 160 samples at 8 kHz: each output lasts 20 ms.
  EXPECT_EQ(200000, decoded.samples[1].start);
  EXPECT_EQ(400000, decoded.samples[1].stop);
}

// The codec library found through the registry decodes: 160 samples a
// 14.4 frame (no external tool needed, so this runs under Wine too).
TEST_F(RealAudioDecoderTest, LpcFramesDecodeThroughTheRegisteredLibrary) {
  std::vector<host::PushSample> samples;
  for (int i = 0; i < 5; ++i)
    samples.push_back(sampleOf(Bytes(20, static_cast<BYTE>(i * 40)), i * 200000));
  const Decoded decoded = decodeThroughGraph(
      inputType(MEDIASUBTYPE_14_4, wave(8000, 1), header(raHeader("14_4", 8000, 1, 20, 1, 0))),
      samples);
  ASSERT_TRUE(decoded.ok);
  EXPECT_EQ(5u * 320u, decoded.pcm.size());
  WAVEFORMATEX format;
  ASSERT_GE(decoded.format.size(), sizeof(format));
  std::memcpy(&format, decoded.format.data(), sizeof(format));
  EXPECT_EQ(WAVE_FORMAT_PCM, format.wFormatTag);
  EXPECT_EQ(8000u, format.nSamplesPerSec);
  EXPECT_EQ(1, format.nChannels);
  EXPECT_EQ(16, format.wBitsPerSample);
}

#ifndef _WIN32
// The echo codec's folder first (the Helix key), for the decoder's own
// paths. The registry is the process's own here; under Wine suites running
// side by side share one, so these stay on Linux.
class EchoCodecTest : public RealAudioDecoderTest {
 protected:
  void SetUp() override {
    RealAudioDecoderTest::SetUp();
    std::string folder = AK_ECHO_CODEC_FOLDER;
    setFolder(kHelixKey, std::wstring(folder.begin(), folder.end()));
  }
  void TearDown() override { RegDeleteTreeW(HKEY_CLASSES_ROOT, L"Helix"); }
};

TEST_F(EchoCodecTest, CookBlocksAreDeinterleavedBeforeDecoding) {
  // h = 2, cfs = 4, sps = 2: the block 1..8 reaches the codec as 1 2 5 6 3 4 7 8.
  const Decoded decoded = decodeThroughGraph(
      inputType(MEDIASUBTYPE_COOK, wave(44100, 2), header(raHeader("cook", 44100, 2, 4, 2, 2))),
      {sampleOf({1, 2, 3}, 0), sampleOf({4, 5, 6, 7, 8}, 100)});
  ASSERT_TRUE(decoded.ok);
  EXPECT_EQ((Bytes{1, 2, 5, 6, 3, 4, 7, 8}), decoded.pcm);
  // Two frames of cfs bytes, timed from the block's first sample.
  ASSERT_EQ(2u, decoded.samples.size());
  EXPECT_EQ(0, decoded.samples[0].start);
}

TEST_F(EchoCodecTest, SiproBlocksHaveTheirNibblesSwapped) {
  Bytes block(48);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<BYTE>(i * 5 + 1);
  Bytes expected = block;
  CRealAudioDecoder::swapSiproNibbles(expected.data(), 1, 48);
  const Decoded decoded = decodeThroughGraph(
      inputType(MEDIASUBTYPE_SIPR, wave(8000, 1), header(raHeader("sipr", 8000, 1, 48, 1, 0))),
      {sampleOf(block, 0)});
  ASSERT_TRUE(decoded.ok);
  EXPECT_EQ(expected, decoded.pcm);
}

// Time cases over the echo codec: 14.4 blocks of one frame (h = 1), and the
// PCM's length in bytes is the frame's.
struct TimeCase {
  const char* name;
  DWORD rate;
  WORD channels;
  uint32_t cfs;
  std::vector<host::PushSample> samples;
  std::vector<std::pair<REFERENCE_TIME, REFERENCE_TIME>> times;  // delivered
  size_t pcmBytes;
};

class EchoTimeTest : public EchoCodecTest, public ::testing::WithParamInterface<TimeCase> {};

TEST_P(EchoTimeTest, StampsOutput) {
  const TimeCase& c = GetParam();
  const Decoded decoded = decodeThroughGraph(
      inputType(MEDIASUBTYPE_14_4, wave(c.rate, c.channels),
                header(raHeader("14_4", static_cast<uint16_t>(c.rate), c.channels, c.cfs, 1, 0))),
      c.samples);
  ASSERT_TRUE(decoded.ok);
  ASSERT_EQ(c.times.size(), decoded.samples.size());
  for (size_t i = 0; i < c.times.size(); ++i) {
    EXPECT_EQ(c.times[i].first, decoded.samples[i].start) << i;
    EXPECT_EQ(c.times[i].second, decoded.samples[i].stop) << i;
  }
  EXPECT_EQ(c.pcmBytes, decoded.pcm.size());
}

Bytes filled(size_t size, BYTE value) { return Bytes(size, value); }

const TimeCase kTimeCases[] = {
    // 4,096 bytes at 176,400 bytes a second last 232,199 units (not the
    // 230,000 of whole milliseconds).
    {"hundred_nanosecond_precision",
     44100,
     2,
     4096,
     {sampleOf(filled(4096, 1), 1000000)},
     {{1000000, 1232199}},
     4096},
    // The block waits for its second sample and takes the first's time.
    {"block_over_two_samples",
     8000,
     1,
     20,
     {sampleOf(filled(8, 1), 400000), sampleOf(filled(12, 1), 500000)},
     {{400000, 412500}},
     20},
    // A refused frame is passed over and the next one decoded.
    {"refused_frame_passed_over",
     8000,
     1,
     20,
     {sampleOf(filled(20, 0xEE), 0), sampleOf(filled(20, 1), 200000)},
     {{200000, 212500}},
     20},
    // PCM that ends at or before the segment start is not delivered.
    {"before_segment_start",
     8000,
     1,
     20,
     {sampleOf(filled(20, 1), -400000), sampleOf(filled(20, 1), -12500),
      sampleOf(filled(20, 1), 0)},
     {{0, 12500}},
     20},
    // Bytes beyond the block are dropped with it.
    {"bytes_beyond_the_block",
     8000,
     1,
     20,
     {sampleOf(filled(50, 1), 0), sampleOf(filled(20, 2), 100)},
     {{0, 12500}, {100, 12600}},
     40},
};
AKTEST_NAMED_CASES(Times, EchoTimeTest, kTimeCases);

TEST_F(EchoCodecTest, UntimedOutputCarriesNoTime) {
  const Decoded decoded = decodeThroughGraph(
      inputType(MEDIASUBTYPE_14_4, wave(8000, 1), header(raHeader("14_4", 8000, 1, 20, 1, 0))),
      {sampleOf(filled(20, 1), 0, false)});
  ASSERT_TRUE(decoded.ok);
  ASSERT_EQ(1u, decoded.samples.size());
  EXPECT_FALSE(decoded.samples[0].hasTime);
}

TEST_F(EchoCodecTest, BothKeysMissingLeavesTheUsualSearch) {
  RegDeleteTreeW(HKEY_CLASSES_ROOT, L"Helix");
  RegDeleteTreeW(HKEY_CLASSES_ROOT, kRealNetworksKey);
  DecoderRef decoder;
  const CMediaType type =
      inputType(MEDIASUBTYPE_14_4, wave(8000, 1), header(raHeader("14_4", 8000, 1, 20, 1, 0)));
  // The usual search of this process does not reach the codec folders.
  EXPECT_EQ(VFW_E_TYPE_NOT_ACCEPTED, decoder->CheckInputType(&type));
  // A folder without a separator at its end still names the folder.
  std::string folder = ratest::codecFolder();
  folder.pop_back();
  setFolder(kRealNetworksKey, std::wstring(folder.begin(), folder.end()));
  EXPECT_EQ(S_OK, decoder->CheckInputType(&type));
}
#endif

}  // namespace
