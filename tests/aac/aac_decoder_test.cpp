// The AAC decoder: its type checks and refusals, and decoding real frames
// through a graph of the host's push source, the decoder and the renderer,
// compared sample for sample with the faad tool.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "decoders/aac/aac_decode_filter.h"
#include "framework/class_ids.h"
#include "framework/media_types.h"
#include "splitters/aac/aac_container.h"
#include "tests/aac/aac_test_support.h"
#include "tests/support/container_harness.h"
#include "tests/support/named_cases.h"
#include "tests/support/pcm_compare.h"
#include "tests/support/reference_decoders.h"

namespace {

using aactest::aacInputType;
using aactest::aacWaveFormat;
using Decoder = aktest::Created<CAacDecodeFilter>;

// A raw AAC type whose cbSize says `cbSize`, followed by `extra` bytes, the
// format block cut to `formatLength` when that is not 0.
CMediaType inputType(const GUID& subtype, WORD cbSize, const std::vector<BYTE>& extra,
                     ULONG formatLength = 0) {
  std::vector<BYTE> format = aacWaveFormat(cbSize, extra);
  // The cut comes after the block is built, so a formatLength of 17 turns an 18-byte WAVEFORMATEX
  // with no extra bytes into one that ends a byte early. A length of 0 means no cut, so this
  // helper cannot make an empty block.
  if (formatLength) format.resize(formatLength);
  return aacInputType(format, subtype);
}

TEST(AacDecoderTypeTest, CreatesWithADecoder) {
  Decoder decoder;
  // This has to be an ASSERT, as the lines below call through the pointer.
  ASSERT_NE(decoder.get(), nullptr);
  EXPECT_EQ(decoder.result(), S_OK);
  CLSID clsid;
  EXPECT_EQ(decoder->GetClassID(&clsid), S_OK);
  EXPECT_TRUE(IsEqualGUID(clsid, CLSID_AACDecoder));
}

// The channels and sampleRate fields are compared only when expected is S_OK; refused cases hold 0
// in both.
struct InputCase {
  const char* name;
  CMediaType type;
  HRESULT expected;
  int channels;
  int sampleRate;
};

class AacDecoderInputTypeTest : public ::testing::TestWithParam<InputCase> {};

TEST_P(AacDecoderInputTypeTest, CheckInputType) {
  const InputCase& c = GetParam();
  Decoder decoder;
  EXPECT_EQ(decoder->CheckInputType(&c.type), c.expected);
  if (c.expected != S_OK) return;
  // The decoder is not connected here, so GetMediaType has to describe the output from the type
  // CheckInputType has just accepted. The order of the two calls matters.
  CMediaType out;
  ASSERT_EQ(decoder->GetMediaType(0, &out), S_OK);
  WAVEFORMATEXTENSIBLE wfx;
  // The length is tested before the copy because memcpy reads a whole WAVEFORMATEXTENSIBLE from
  // the block; a shorter block would be read past its end.
  ASSERT_EQ(out.FormatLength(), sizeof(wfx));
  std::memcpy(&wfx, out.Format(), sizeof(wfx));
  EXPECT_EQ(wfx.Format.nChannels, c.channels);
  EXPECT_EQ(static_cast<int>(wfx.Format.nSamplesPerSec), c.sampleRate);
}

std::vector<InputCase> inputCases() {
  const std::vector<BYTE> lcStereo = {0x12, 0x10};
  const std::vector<BYTE> lc51At48k = {0x11, 0xB0};
  std::vector<InputCase> cases = {
      {"raw_aac", inputType(MEDIASUBTYPE_RAW_AAC1, 2, lcStereo), S_OK, 2, 44100},
      {"five_one", inputType(MEDIASUBTYPE_RAW_AAC1, 2, lc51At48k), S_OK, 6, 48000},
      {"pcm_subtype", inputType(MEDIASUBTYPE_PCM, 2, lcStereo), VFW_E_TYPE_NOT_ACCEPTED, 0, 0},
      {"adts_tag_subtype", inputType(FOURCCMap(0x1600), 2, lcStereo), VFW_E_TYPE_NOT_ACCEPTED, 0,
       0},
      // cbSize counts more bytes than the block holds.
      {"cbsize_past_the_block", inputType(MEDIASUBTYPE_RAW_AAC1, 5, lcStereo),
       VFW_E_TYPE_NOT_ACCEPTED, 0, 0},
      {"block_shorter_than_waveformatex", inputType(MEDIASUBTYPE_RAW_AAC1, 0, {}, 17),
       VFW_E_TYPE_NOT_ACCEPTED, 0, 0},
      // The RealMedia form: the config behind the WAVEFORMATEX, cbSize 0.
      {"config_not_counted_in_cbsize", inputType(MEDIASUBTYPE_RAW_AAC1, 0, lcStereo), S_OK, 2,
       44100},
      {"no_config", inputType(MEDIASUBTYPE_RAW_AAC1, 0, {}), VFW_E_TYPE_NOT_ACCEPTED, 0, 0},
      // Frequency index 15 asks for an explicit rate the two bytes lack.
      {"config_faad_refuses", inputType(MEDIASUBTYPE_RAW_AAC1, 2, {0x17, 0x80}),
       VFW_E_TYPE_NOT_ACCEPTED, 0, 0},
  };
  // The major type and format type are not looked at.
  CMediaType noMajor = inputType(MEDIASUBTYPE_RAW_AAC1, 2, lcStereo);
  // The copy keeps the subtype and format block of the accepted raw_aac case, so the two nulled
  // GUIDs are the only difference and S_OK shows that neither is needed.
  noMajor.SetType(&GUID_NULL);
  noMajor.SetFormatType(&GUID_NULL);
  cases.push_back({"major_and_format_type_not_tested", noMajor, S_OK, 2, 44100});
  // SetFormat is not called, so the type has a format length of 0. The decoder has to test the
  // length before it looks for a WAVEFORMATEX.
  CMediaType noBlock;
  noBlock.SetType(&MEDIATYPE_Audio);
  noBlock.SetSubtype(&MEDIASUBTYPE_RAW_AAC1);
  cases.push_back({"no_format_block", noBlock, VFW_E_TYPE_NOT_ACCEPTED, 0, 0});
  return cases;
}
AKTEST_NAMED_CASES(Types, AacDecoderInputTypeTest, inputCases());

struct TransformCase {
  const char* name;
  std::vector<BYTE> config;
  const GUID* outMajor;
  const GUID* outSubtype;
  HRESULT expected;
};

class AacDecoderTransformTest : public ::testing::TestWithParam<TransformCase> {};

TEST_P(AacDecoderTransformTest, CheckTransform) {
  const TransformCase& c = GetParam();
  const CMediaType in = inputType(MEDIASUBTYPE_RAW_AAC1, 2, c.config);
  // The output type gets a major type and a subtype but no format block, so the S_OK of pcm_out
  // also shows that CheckTransform accepts an output type without one.
  CMediaType out;
  out.SetType(c.outMajor);
  out.SetSubtype(c.outSubtype);
  Decoder decoder;
  // CheckInputType is not called first: CheckTransform has to judge the input by itself. In
  // input_refused_first the output is the one pcm_out accepts, so the refusal can only come from
  // the config.
  EXPECT_EQ(decoder->CheckTransform(&in, &out), c.expected);
}

const TransformCase kTransformCases[] = {
    {"pcm_out", {0x12, 0x10}, &MEDIATYPE_Audio, &MEDIASUBTYPE_PCM, S_OK},
    {"float_out", {0x12, 0x10}, &MEDIATYPE_Audio, &MEDIASUBTYPE_IEEE_FLOAT,
     VFW_E_TYPE_NOT_ACCEPTED},
    {"not_audio_out", {0x12, 0x10}, &MEDIATYPE_Stream, &MEDIASUBTYPE_PCM,
     VFW_E_TYPE_NOT_ACCEPTED},
    {"input_refused_first", {0x17, 0x80}, &MEDIATYPE_Audio, &MEDIASUBTYPE_PCM,
     VFW_E_TYPE_NOT_ACCEPTED},
};
AKTEST_NAMED_CASES(Types, AacDecoderTransformTest, kTransformCases);

TEST(AacDecoderTypeTest, OutputType) {
  Decoder decoder;
  const CMediaType in = inputType(MEDIASUBTYPE_RAW_AAC1, 2, {0x11, 0x90});
  ASSERT_EQ(decoder->CheckInputType(&in), S_OK);
  CMediaType out;
  // The decoder offers exactly one output type, at index 0. A negative index is an error, while an
  // index past the end gives VFW_S_NO_MORE_ITEMS, which is a success code: a caller that tests
  // only SUCCEEDED would take it for a type.
  EXPECT_EQ(decoder->GetMediaType(-1, &out), E_INVALIDARG);
  EXPECT_EQ(decoder->GetMediaType(1, &out), VFW_S_NO_MORE_ITEMS);
  ASSERT_EQ(decoder->GetMediaType(0, &out), S_OK);
  EXPECT_TRUE(IsEqualGUID(*out.Type(), MEDIATYPE_Audio));
  EXPECT_TRUE(IsEqualGUID(*out.Subtype(), MEDIASUBTYPE_PCM));
  EXPECT_TRUE(IsEqualGUID(*out.FormatType(), FORMAT_WaveFormatEx));
  WAVEFORMATEXTENSIBLE wfx;
  // The 40 bytes are the 18 of WAVEFORMATEX and the 22 that cbSize counts below. The other sizes
  // follow from 2 channels of 16 bits: 2 * 2 = 4 bytes per block, and 48,000 * 4 = 192,000 bytes
  // per second.
  ASSERT_EQ(out.FormatLength(), 40u);
  std::memcpy(&wfx, out.Format(), sizeof(wfx));
  EXPECT_EQ(wfx.Format.wFormatTag, WAVE_FORMAT_EXTENSIBLE);
  EXPECT_EQ(wfx.Format.nChannels, 2);
  EXPECT_EQ(wfx.Format.nSamplesPerSec, 48000u);
  EXPECT_EQ(wfx.Format.nBlockAlign, 4);
  EXPECT_EQ(wfx.Format.nAvgBytesPerSec, 192000u);
  EXPECT_EQ(wfx.Format.wBitsPerSample, 16);
  EXPECT_EQ(wfx.Format.cbSize, 22);
  EXPECT_EQ(wfx.Samples.wValidBitsPerSample, 16);
  EXPECT_EQ(wfx.dwChannelMask, 0x3u);
  EXPECT_TRUE(IsEqualGUID(wfx.SubFormat, KSDATAFORMAT_SUBTYPE_PCM));
  EXPECT_TRUE(out.IsFixedSize());
  EXPECT_EQ(out.GetSampleSize(), 4u);

  CMediaType none;
  // With 0 channels a block would be 0 bytes long, so the type must not claim samples of a fixed
  // size.
  decoder->buildOutputType(&none, 0);
  EXPECT_FALSE(none.IsFixedSize());
}

struct MaskCase {
  const char* name;
  int channels;
  DWORD mask;
};

class AacDecoderOutputMaskTest : public ::testing::TestWithParam<MaskCase> {};

// Calls buildOutputType directly with a bare channel count, with no input type checked before, so
// counts can be tested without a stream that has them.
TEST_P(AacDecoderOutputMaskTest, ByChannelCount) {
  const MaskCase& c = GetParam();
  Decoder decoder;
  CMediaType type;
  decoder->buildOutputType(&type, c.channels);
  WAVEFORMATEXTENSIBLE wfx;
  std::memcpy(&wfx, type.Format(), sizeof(wfx));
  EXPECT_EQ(wfx.dwChannelMask, c.mask);
  EXPECT_EQ(wfx.Format.nBlockAlign, 2 * c.channels);
}

// A count of seven alone gets mask 0, which names no speakers. The six_one case of AacLayoutTest
// also has seven channels but expects 0x70F, so there the mask has to come from more than the
// count.
const MaskCase kMaskCases[] = {
    {"mono", 1, 0x4}, {"stereo", 2, 0x3}, {"five_one", 6, 0x3F}, {"seven", 7, 0},
    {"seven_one", 8, 0x63F}};
AKTEST_NAMED_CASES(Counts, AacDecoderOutputMaskTest, kMaskCases);

TEST(AacDecoderTypeTest, DecideBufferSizeNeedsAConnectedInput) {
  Decoder decoder;
  ALLOCATOR_PROPERTIES properties = {};
  // The allocator is null, so the refusal has to come before the allocator is used.
  EXPECT_EQ(decoder->DecideBufferSize(nullptr, &properties), E_UNEXPECTED);
}

// The packets of an ADTS file as push-source samples, and the track's type.
bool readPackets(const std::string& path, CMediaType* type, std::vector<host::PushSample>* out) {
  aktest::ContainerUnderTest<CAACContainer> container(path);
  if (!container.ok() || !container->open()) return false;
  const TrackList tracks = aktest::tracksOf(*container);
  if (tracks.empty()) return false;
  *type = *tracks[0]->m_mediaTypes[0];
  // Reading starts from time 0, so the first packet is the file's first frame; the tests count on
  // this when they expect one output fewer than packets.
  container->seek(0);
  *out = aktest::pushSamplesOf(aktest::readAllPackets(*container));
  // An empty list counts as failure. Callers rely on it: they use packets.back() and
  // packets.size() - 1, which would wrap around for an empty vector.
  return !out->empty();
}

aktest::PushedDecode decode(const CMediaType& type, const std::vector<host::PushSample>& samples) {
  return aktest::decodeSamples(aactest::kAacDecoder, type, samples);
}

struct FileCase {
  const char* name;
  aactest::AdtsSource source;
  int sourceChannels;
  int channels;  // decoded: FAAD2 makes stereo of mono
  int sampleRate;
  DWORD mask;
};

class AacDecoderFileTest : public ::testing::TestWithParam<FileCase> {};

TEST_P(AacDecoderFileTest, EqualsFaadSampleForSample) {
  AKTEST_REQUIRE_TOOLS("ffmpeg", "faad");
  const FileCase& c = GetParam();
  const std::string path = aactest::adtsFixture(c.source);
  ASSERT_FALSE(path.empty()) << aktest::lastToolOutput();
  aktest::Pcm reference;
  ASSERT_TRUE(aktest::decodeWithFaad(path, &reference)) << aktest::lastToolOutput();

  CMediaType type;
  std::vector<host::PushSample> packets;
  ASSERT_TRUE(readPackets(path, &type, &packets));
  const aktest::PushedDecode decoded = decode(type, packets);
  ASSERT_TRUE(decoded.ok());

  WAVEFORMATEXTENSIBLE wfx;
  // Fatal on a mismatch, since the copy below reads sizeof(wfx) bytes from the vector.
  ASSERT_EQ(decoded.out.format.size(), sizeof(wfx));
  std::memcpy(&wfx, decoded.out.format.data(), sizeof(wfx));
  EXPECT_EQ(wfx.Format.nChannels, c.channels);
  EXPECT_EQ(static_cast<int>(wfx.Format.nSamplesPerSec), c.sampleRate);
  EXPECT_EQ(wfx.dwChannelMask, c.mask);
  // The faad tool's own channel count is held to the same number, so a mono source has to give two
  // channels on both sides before the samples are compared.
  EXPECT_EQ(reference.channels, c.channels);

  const aktest::Pcm& pcm = decoded.out.pcm;
  EXPECT_TRUE(aktest::pcmMatches(pcm, reference)) << "PCM differs from faad's";

  // Every channel carries the tone of its speaker.
  const std::vector<double> tones = aktest::toneFrequencies(c.sourceChannels);
  std::vector<double> expected;
  // The index wraps around the source's tones. For mono there is one tone, so channels 0 and 1
  // both expect tones[0]; with equal channel counts the wrap changes nothing.
  for (int ch = 0; ch < c.channels; ++ch)
    expected.push_back(tones[static_cast<size_t>(ch) % tones.size()]);
  EXPECT_EQ(aktest::dominantFrequencies(pcm, tones), expected);

  // One output sample per frame after the first (which FAAD2 keeps to
  // itself): 1,024 samples per channel, timed as its input, each a sync point.
  const std::vector<host::ReceivedSample>& samples = decoded.out.samples;
  ASSERT_EQ(samples.size(), packets.size() - 1);
  // Output i belongs to packet i + 1, because packet 0 gives no output. Comparing with packets[i]
  // would be one frame off in every start time.
  for (size_t i = 0; i < samples.size(); ++i) {
    const host::ReceivedSample& s = samples[i];
    EXPECT_EQ(s.length, 1024 * 2 * c.channels);
    EXPECT_EQ(s.start, packets[i + 1].start);
    // Times are in units of 100 ns, and the division drops the fraction: 10,240,000,000 / 44,100
    // gives 232,199, and / 48,000 gives 213,333. The LL is needed because the product does not fit
    // in 32 bits.
    EXPECT_EQ(s.stop - s.start, 1024LL * 10000000 / c.sampleRate);
    EXPECT_TRUE(s.syncPoint);
    EXPECT_FALSE(s.preroll);
  }
  // The first frame gave no output: one skip, one quality-change event.
  EXPECT_EQ(decoded.countEvents(EC_QUALITY_CHANGE), 1);
}

const FileCase kFileCases[] = {
    {"mono_44100", aactest::monoSource(44100, 2), 1, 2, 44100, 0x3},
    {"stereo_44100", aactest::stereoSource(44100, 2), 2, 2, 44100, 0x3},
    {"stereo_48000", aactest::stereoSource(48000, 2), 2, 2, 48000, 0x3},
    {"surround_51", aactest::surround51Source(48000, 2), 6, 6, 48000, 0x3F},
};
AKTEST_NAMED_CASES(Files, AacDecoderFileTest, kFileCases);

class AacDecoderSampleTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests can index m_packets
  // directly. One second at 44,100 Hz is about 43 frames of 1,024 samples, well past index 9, the
  // highest they touch.
  void SetUp() override {
    AKTEST_REQUIRE_TOOLS("ffmpeg");
    const std::string path = aactest::adtsFixture(aactest::stereoSource(44100, 1));
    ASSERT_FALSE(path.empty()) << aktest::lastToolOutput();
    ASSERT_TRUE(readPackets(path, &m_type, &m_packets));
  }
  CMediaType m_type;
  // The tests change a copy of this list and compare the output with the copy's size.
  std::vector<host::PushSample> m_packets;
};

TEST_F(AacDecoderSampleTest, SamplesThatDecodeToNothingAreNotDelivered) {
  std::vector<host::PushSample> samples = m_packets;
  // Before the segment start, and empty: neither is delivered.
  samples[3].start = -100;
  samples[5].bytes.clear();
  const aktest::PushedDecode decoded = decode(m_type, samples);
  ASSERT_TRUE(decoded.ok());
  // Three samples are missing: the one for the first frame, which the decoder keeps back, and the
  // two altered above.
  EXPECT_EQ(decoded.out.samples.size(), samples.size() - 3);
  for (const host::ReceivedSample& s : decoded.out.samples) {
    EXPECT_GE(s.start, 0);
    EXPECT_GT(s.length, 0);
  }
}

TEST_F(AacDecoderSampleTest, FlagsFollowTheInput) {
  std::vector<host::PushSample> samples = m_packets;
  samples[2].preroll = true;
  samples[4].discontinuity = true;
  samples[6].syncPoint = false;
  const aktest::PushedDecode decoded = decode(m_type, samples);
  ASSERT_TRUE(decoded.ok());
  // The preroll sample is delivered too, with its flag set, so only the first frame is missing
  // from the count.
  ASSERT_EQ(decoded.out.samples.size(), samples.size() - 1);
  for (size_t i = 0; i < decoded.out.samples.size(); ++i) {
    const size_t in = i + 1;
    EXPECT_EQ(decoded.out.samples[i].preroll, in == 2) << in;
    EXPECT_EQ(decoded.out.samples[i].discontinuity, in == 4) << in;
    // Input 6 was marked as no sync point, yet its output is one: this flag does not follow the
    // input, as every block of PCM can be played from its start.
    EXPECT_TRUE(decoded.out.samples[i].syncPoint) << in;
  }
}

TEST_F(AacDecoderSampleTest, UndecodableFramesAreSkippedWithOneQualityEvent) {
  std::vector<host::PushSample> samples = m_packets;
  // Each frame keeps its length and only its content is destroyed, so these are full-sized samples
  // and not the empty kind tested above.
  for (size_t i : {4u, 7u, 9u}) std::fill(samples[i].bytes.begin(), samples[i].bytes.end(), 0xFF);
  const aktest::PushedDecode decoded = decode(m_type, samples);
  ASSERT_TRUE(decoded.ok());
  // Only an upper bound, not size() - 4: the test leaves open how many frames around a damaged one
  // are lost as well.
  EXPECT_LT(decoded.out.samples.size(), samples.size() - 1);
  // The first frame's missing output and the three damaged frames are separate skips, but together
  // they may raise only one event.
  EXPECT_EQ(decoded.countEvents(EC_QUALITY_CHANGE), 1);
}

// Layouts ffmpeg writes with a program config element (channel
// configuration 0), and 7.1 (configuration 7): the output type has the
// source's channel count and a mask, and each channel carries the tone of
// its speaker in the mask's order.
struct LayoutCase {
  const char* name;
  int channels;
  DWORD sourceMask;
  DWORD outputMask;
  // Output channel c carries the source's channel place[c].
  std::vector<int> place;
};

class AacLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(AacLayoutTest, EveryChannelInItsPlace) {
  AKTEST_REQUIRE_TOOLS("ffmpeg");
  const LayoutCase& c = GetParam();
  // The stereo source supplies the rate and length; channel count and mask are then replaced
  // together, since they have to describe the same layout.
  aactest::AdtsSource source = aactest::stereoSource(48000, 1);
  source.signal.channels = c.channels;
  source.signal.channelMask = c.sourceMask;
  source.bitrate = "384k";
  const std::string path = aactest::adtsFixture(source);
  ASSERT_FALSE(path.empty()) << aktest::lastToolOutput();
  CMediaType type;
  std::vector<host::PushSample> packets;
  ASSERT_TRUE(readPackets(path, &type, &packets));
  const aktest::PushedDecode decoded = decode(type, packets);
  ASSERT_TRUE(decoded.ok());
  WAVEFORMATEXTENSIBLE wfx;
  ASSERT_EQ(decoded.out.format.size(), sizeof(wfx));
  std::memcpy(&wfx, decoded.out.format.data(), sizeof(wfx));
  EXPECT_EQ(wfx.Format.nChannels, c.channels);
  EXPECT_EQ(wfx.Format.nBlockAlign, 2 * c.channels);
  EXPECT_EQ(wfx.dwChannelMask, c.outputMask);
  const aktest::Pcm& pcm = decoded.out.pcm;
  ASSERT_EQ(pcm.channels, c.channels);
  // A loose bound on one second at 48,000 Hz. It makes sure there is enough sound for the tone
  // checks below to mean something.
  EXPECT_GT(pcm.frames(), 40000);
  const std::vector<double> tones = aktest::toneFrequencies(c.channels);
  for (int ch = 0; ch < c.channels; ++ch)
    EXPECT_EQ(aktest::dominantFrequency(pcm, ch, tones), tones[static_cast<size_t>(c.place[ch])])
        << "channel " << ch;
}

// In every row place maps each channel to itself, so two swapped channels fail the tone check even
// when count and mask are right. For five_side the mask bits move from 0x600 to 0x30 while the
// order of the channels stays.
const LayoutCase kLayoutCases[] = {
    {"quad", 4, 0x33, 0x33, {0, 1, 2, 3}},
    // FL FR FC SL SR: the side pair takes the back places of the mask.
    {"five_side", 5, 0x607, 0x37, {0, 1, 2, 3, 4}},
    // FL FR FC LFE BC SL SR, which ffmpeg's element describes as no WAVE
    // layout (its LFE a side channel): delivered in that order as 6.1.
    {"six_one", 7, 0x70F, 0x70F, {0, 1, 2, 3, 4, 5, 6}},
    {"seven_one", 8, 0x63F, 0x63F, {0, 1, 2, 3, 4, 5, 6, 7}},
};
AKTEST_NAMED_CASES(Layouts, AacLayoutTest, kLayoutCases);

// Frames of another channel count than the output type's are skipped, not
// delivered under a type that does not describe them.
TEST(AacDecoderChannelsTest, FramesOfAnotherChannelCountAreSkipped) {
  AKTEST_REQUIRE_TOOLS("ffmpeg");
  const std::string stereo = aactest::adtsFixture(aactest::stereoSource(44100, 1));
  const std::string surround = aactest::adtsFixture(aactest::surround51Source(44100, 1));
  ASSERT_FALSE(stereo.empty() || surround.empty()) << aktest::lastToolOutput();
  CMediaType type, other;
  std::vector<host::PushSample> packets, foreign;
  ASSERT_TRUE(readPackets(stereo, &type, &packets));
  ASSERT_TRUE(readPackets(surround, &other, &foreign));
  // Taken before the loop below appends the 5.1 packets to the same vector; afterwards its size
  // would count both streams.
  const size_t stereoFrames = packets.size();
  REFERENCE_TIME next = packets.back().stop;
  // Puts the 5.1 packets right behind the stereo ones, each keeping its duration. The stop has to
  // be set first because it uses the old start: with next at 10,000,000, a packet from 0 to
  // 232,199 becomes 10,000,000 to 10,232,199.
  for (host::PushSample sample : foreign) {
    sample.stop = next + (sample.stop - sample.start);
    sample.start = next;
    next = sample.stop;
    packets.push_back(sample);
  }
  // The whole list runs under the stereo type; the type read from the 5.1 file is not used.
  const aktest::PushedDecode decoded = decode(type, packets);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded.out.pcm.channels, 2);
  // Only the stereo frames come out, less the first. Each is 1,024 samples of 2 channels at 2
  // bytes, so 4,096 bytes; a 5.1 frame let through would be 12,288.
  EXPECT_EQ(decoded.out.samples.size(), stereoFrames - 1);
  for (const host::ReceivedSample& s : decoded.out.samples) EXPECT_EQ(s.length, 1024 * 4);
  // The skip at the start and the long run of skipped 5.1 frames at the end share a single event.
  EXPECT_EQ(decoded.countEvents(EC_QUALITY_CHANGE), 1);
}

}  // namespace
