// The FLAC decoder filter: its type checks and output types, buffer sizes,
// and decoding hand-made frames pushed one per sample: widths, frames split
// across or packed into samples, refused frames and gaps in the stream.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "decoders/flac/flac_decoder.h"
#include "framework/media_types.h"
#include "platform/dshow/mmreg.h"
#include "splitters/flac/flac_container.h"
#include "tests/flac/flac_test_support.h"
#include "tests/support/container_harness.h"
#include "tests/support/graph_playback.h"
#include "tests/support/named_cases.h"

namespace {

using flactest::Bytes;
using flactest::FrameSpec;
using flactest::StreamInfo;

// The FLAC input type a splitter offers for `info`: WAVEFORMATEX, then
// "fLaC" and STREAMINFO (cbSize 42).
CMediaType inputType(const StreamInfo& info, bool withFormat = true) {
  // Asked for no frames, constantStream leaves the marker and the STREAMINFO block, 42 bytes in
  // all. The top bit of byte 4 then marks that block as the last one, as in the codec private the
  // container builds.
  Bytes head = flactest::constantStream(info, 0);
  head[4] |= 0x80;
  WAVEFORMATEX wfx = {};
  wfx.nChannels = static_cast<WORD>(info.channels);
  wfx.nSamplesPerSec = static_cast<DWORD>(info.sampleRate);
  wfx.wBitsPerSample = static_cast<WORD>(info.bitsPerSample);
  wfx.cbSize = static_cast<WORD>(head.size());
  Bytes format(sizeof(WAVEFORMATEX));
  std::memcpy(format.data(), &wfx, sizeof(wfx));
  format.insert(format.end(), head.begin(), head.end());
  CMediaType type;
  type.SetType(&MEDIATYPE_Audio);
  type.SetSubtype(&MEDIASUBTYPE_FLAC);
  type.SetFormatType(&FORMAT_WaveFormatEx);
  if (withFormat) type.SetFormat(format.data(), static_cast<ULONG>(format.size()));
  return type;
}

WAVEFORMATEXTENSIBLE outputFormat(const CMediaType& type) {
  WAVEFORMATEXTENSIBLE f = {};
  // A missing or short format block gives a structure of zeros, so the comparisons fail instead of
  // reading past the block.
  if (type.Format() && type.FormatLength() >= sizeof(f)) std::memcpy(&f, type.Format(), sizeof(f));
  return f;
}

TEST(FlacDecoderTypeTest, OutputTypes) {
  // The container width is the bit depth rounded up to whole bytes, so 12 bits go into 16 and 20
  // into 24, while wValidBitsPerSample keeps the real depth. The block align is channels times
  // container bytes: 6 channels of 16 bits give 12, and 2 channels of 20 bits give 6. Seven
  // channels get the mask 0, which names no speakers.
  const struct {
    int channels;
    int bits;
    WORD container;
    WORD blockAlign;
    DWORD mask;
  } cases[] = {
      {2, 16, 16, 4, 0x3}, {1, 8, 8, 1, 0x4}, {6, 16, 16, 12, 0x3F}, {7, 16, 16, 14, 0},
      {8, 16, 16, 16, 0x63F}, {2, 12, 16, 4, 0x3}, {2, 20, 24, 6, 0x3}, {2, 24, 24, 6, 0x3},
  };
  for (const auto& c : cases) {
    StreamInfo info;
    info.channels = c.channels;
    info.bitsPerSample = c.bits;
    CMediaType out;
    CFlacDecoder::buildOutputType(&out, inputType(info));
    EXPECT_TRUE(IsEqualGUID(*out.Type(), MEDIATYPE_Audio));
    EXPECT_TRUE(IsEqualGUID(*out.Subtype(), MEDIASUBTYPE_PCM));
    EXPECT_TRUE(IsEqualGUID(*out.FormatType(), FORMAT_WaveFormatEx));
    EXPECT_FALSE(out.IsTemporalCompressed());
    ASSERT_EQ(out.FormatLength(), 40u);
    const WAVEFORMATEXTENSIBLE f = outputFormat(out);
    EXPECT_EQ(f.Format.wFormatTag, 0xFFFE);
    EXPECT_EQ(f.Format.nChannels, c.channels);
    EXPECT_EQ(f.Format.nSamplesPerSec, 44100u);
    EXPECT_EQ(f.Format.wBitsPerSample, c.container) << c.bits;
    EXPECT_EQ(f.Samples.wValidBitsPerSample, c.bits);
    EXPECT_EQ(f.Format.nBlockAlign, c.blockAlign) << c.channels << " x " << c.bits;
    EXPECT_EQ(f.Format.nAvgBytesPerSec, 44100u * c.blockAlign);
    EXPECT_EQ(f.Format.cbSize, 22);
    EXPECT_EQ(f.dwChannelMask, c.mask) << c.channels;
    EXPECT_TRUE(IsEqualGUID(f.SubFormat, KSDATAFORMAT_SUBTYPE_PCM));
  }
  // Without an input format there is nothing to derive a wave format from, so the type is still
  // PCM but carries no format block.
  CMediaType none;
  CFlacDecoder::buildOutputType(&none, inputType(StreamInfo(), false));
  EXPECT_EQ(none.FormatLength(), 0u);
  EXPECT_TRUE(IsEqualGUID(*none.Subtype(), MEDIASUBTYPE_PCM));
}

TEST(FlacDecoderTypeTest, TypeChecks) {
  aktest::Created<CFlacDecoder> decoder;
  ASSERT_NE(decoder.get(), nullptr);
  const CMediaType good = inputType(StreamInfo());
  // Copying a CMediaType copies its format block too, so the changes below leave `good` as it is.
  CMediaType framed = good, video = good, shortBlock = good, bigCbSize = good;
  framed.SetSubtype(&MEDIASUBTYPE_FLAC_FRAMED);
  video.SetType(&FORMAT_WaveFormatEx);  // no audio major type
  BYTE tiny[10] = {};
  shortBlock.SetFormat(tiny, sizeof(tiny));
  // The block holds 42 bytes behind the WAVEFORMATEX, so 43 claims one more than is there.
  reinterpret_cast<WAVEFORMATEX*>(bigCbSize.Format())->cbSize = 43;
  EXPECT_EQ(decoder->CheckInputType(&good), S_OK);
  EXPECT_EQ(decoder->CheckInputType(&framed), S_FALSE);
  EXPECT_EQ(decoder->CheckInputType(&video), S_FALSE);
  EXPECT_EQ(decoder->CheckInputType(&shortBlock), S_FALSE);
  EXPECT_EQ(decoder->CheckInputType(&bigCbSize), S_FALSE);
  EXPECT_EQ(decoder->CheckInputType(nullptr), E_POINTER);

  CMediaType pcm, any, ac3;
  pcm.SetType(&MEDIATYPE_Audio);
  pcm.SetSubtype(&MEDIASUBTYPE_PCM);
  pcm.SetFormatType(&FORMAT_WaveFormatEx);
  // No subtype is set here. A partial type like this one is accepted, while a subtype other than
  // PCM is turned down with S_FALSE.
  any.SetType(&MEDIATYPE_Audio);
  ac3.SetType(&MEDIATYPE_Audio);
  ac3.SetSubtype(&FORMAT_DolbyAC3);
  EXPECT_EQ(decoder->CheckTransform(&good, &pcm), S_OK);
  EXPECT_EQ(decoder->CheckTransform(&good, &any), S_OK);
  EXPECT_EQ(decoder->CheckTransform(&good, &ac3), S_FALSE);
  EXPECT_EQ(decoder->CheckTransform(nullptr, &pcm), E_POINTER);
  EXPECT_EQ(decoder->CheckTransform(&good, nullptr), E_POINTER);

  CMediaType out;
  EXPECT_EQ(decoder->GetMediaType(0, &out), VFW_S_NO_MORE_ITEMS);  // no input type yet
  ASSERT_EQ(decoder->SetMediaType(PINDIR_INPUT, &good), S_OK);
  EXPECT_EQ(decoder->GetMediaType(0, &out), S_OK);
  EXPECT_EQ(outputFormat(out).Format.nChannels, 2);
  EXPECT_EQ(decoder->GetMediaType(1, &out), VFW_S_NO_MORE_ITEMS);
  EXPECT_EQ(decoder->GetMediaType(-1, &out), E_INVALIDARG);
  EXPECT_EQ(decoder->GetMediaType(0, nullptr), E_POINTER);
}

// An allocator that grants at most `maxBuffer` bytes per buffer.
class CappedAllocator : public IMemAllocator {
 public:
  explicit CappedAllocator(LONG maxBuffer) : m_max(maxBuffer) {}
  STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The allocator lives on the test's stack, so references are not counted and Release must not
  // delete it.
  STDMETHODIMP_(ULONG) AddRef() override { return 1; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override {
    // The request is recorded before it is capped, so a test sees what the decoder asked for and
    // not what it got. S_OK is returned even when less is granted, which leaves it to the decoder
    // to compare the actual size with its request.
    asked = *request;
    *actual = *request;
    if (actual->cbBuffer > m_max) actual->cbBuffer = m_max;
    return S_OK;
  }
  STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
  STDMETHODIMP Commit() override { return E_NOTIMPL; }
  STDMETHODIMP Decommit() override { return E_NOTIMPL; }
  STDMETHODIMP GetBuffer(IMediaSample**, REFERENCE_TIME*, REFERENCE_TIME*, DWORD) override {
    return E_NOTIMPL;
  }
  STDMETHODIMP ReleaseBuffer(IMediaSample*) override { return E_NOTIMPL; }
  ALLOCATOR_PROPERTIES asked = {};

 private:
  LONG m_max;
};

TEST(FlacDecoderTypeTest, BufferSizes) {
  aktest::Created<CFlacDecoder> decoder;
  // The fields are buffer count, buffer size, alignment and prefix. The decoder raises the count
  // from 2 to 4 and the size from 4096 to 80,000 bytes. The roomy allocator grants that; the tight
  // one stops at 65,536, and the call must fail.
  ALLOCATOR_PROPERTIES request = {2, 4096, 1, 0};
  CappedAllocator roomy(1 << 24), tight(65536);
  EXPECT_EQ(decoder->DecideBufferSize(nullptr, &request), E_POINTER);
  EXPECT_EQ(decoder->DecideBufferSize(&roomy, nullptr), E_POINTER);
  ASSERT_EQ(decoder->DecideBufferSize(&roomy, &request), S_OK);
  EXPECT_EQ(roomy.asked.cBuffers, 4);
  EXPECT_EQ(roomy.asked.cbBuffer, 80000);
  EXPECT_EQ(roomy.asked.cbAlign, 1);
  EXPECT_EQ(roomy.asked.cbPrefix, 0);
  ALLOCATOR_PROPERTIES again = {2, 4096, 1, 0};
  EXPECT_EQ(decoder->DecideBufferSize(&tight, &again), E_FAIL);
  // Larger requests stay; the largest frame STREAMINFO announces counts.
  StreamInfo big;
  // A frame of 65,535 samples in 8 channels of 2 bytes needs 1,048,560 bytes, which now exceeds
  // the 80,000 seen above.
  big.maxBlockSize = 65535;
  big.channels = 8;
  const CMediaType type = inputType(big);
  ASSERT_EQ(decoder->SetMediaType(PINDIR_INPUT, &type), S_OK);
  ALLOCATOR_PROPERTIES many = {6, 4096, 1, 0};
  ASSERT_EQ(decoder->DecideBufferSize(&roomy, &many), S_OK);
  EXPECT_EQ(roomy.asked.cBuffers, 6);
  EXPECT_EQ(roomy.asked.cbBuffer, 65535 * 8 * 2);
}

// Frames of constant subframes pushed through the decoder one per sample.
struct Stream {
  StreamInfo info;
  std::vector<host::PushSample> samples;
};

// The index sets the times alone; the number inside the frame has to be given separately through
// frameSpec. Start and length are truncated one by one, so index 1 runs from 928,798 to 1,857,596.
host::PushSample sampleOf(const Bytes& frame, int64_t index, int blockSize = 4096, int rate = 44100) {
  host::PushSample s;
  s.bytes = frame;
  s.start = index * blockSize * 10000000LL / rate;
  s.stop = s.start + blockSize * 10000000LL / rate;
  return s;
}

// The defaults describe 16-bit stereo. `sizeCode` is the code in the frame header and `bits` the
// width it stands for, so they must be changed together: 1 goes with 8, 4 with 16, 5 with 20 and 6
// with 24. Code 0 refers the decoder to STREAMINFO. Channel code 0 is mono and 1 is two
// independent channels.
FrameSpec frameSpec(int number, int value, int channelCode = 1, int sizeCode = 4, int bits = 16) {
  FrameSpec s;
  s.number = static_cast<uint64_t>(number);
  s.constantValue = value;
  s.channelCode = channelCode;
  s.sampleSizeCode = sizeCode;
  s.bitsPerSample = bits;
  return s;
}

aktest::PushedDecode decode(const StreamInfo& info, const std::vector<host::PushSample>& samples) {
  return aktest::decodeSamples(flactest::kFlacDecoder, inputType(info), samples);
}

// The 16-bit stereo values of the decoded PCM, one per frame of 4096.
std::vector<int> frameValues(const aktest::Pcm& pcm) {
  std::vector<int> values;
  // One value stands for a whole frame because its samples are constant. This relies on 4096
  // samples per frame; a frame of another length in the output would shift the reads behind it.
  for (int64_t f = 0; f < pcm.frames(); f += 4096) values.push_back(pcm.at(f, 0));
  return values;
}

TEST(FlacDecoderTest, AFrameFillsItsSampleWithTheInputTimes) {
  std::vector<host::PushSample> samples;
  for (int i = 0; i < 3; ++i) samples.push_back(sampleOf(flactest::constantFrame(frameSpec(i, 100 * i - 50)), i));
  const aktest::PushedDecode d = decode(StreamInfo(), samples);
  ASSERT_TRUE(d.ok());
  ASSERT_EQ(d.out.samples.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    // 4096 samples of 2 channels and 2 bytes make 16,384 bytes.
    EXPECT_EQ(d.out.samples[i].length, 16384);
    EXPECT_EQ(d.out.samples[i].start, samples[i].start);
    EXPECT_EQ(d.out.samples[i].stop, samples[i].stop);
  }
  EXPECT_EQ(frameValues(d.out.pcm), (std::vector<int>{-50, 50, 150}));
  EXPECT_EQ(d.out.pcm.at(4095, 1), -50);
}

TEST(FlacDecoderTest, EightBitSamplesAreUnsigned) {
  StreamInfo info;
  info.channels = 1;
  info.bitsPerSample = 8;
  std::vector<host::PushSample> samples;
  // The values are masked to their 8-bit pattern for the frame, so -128 is passed as 0x80. Output
  // in 8 bits is offset by 128: -128 becomes 0x00, 0 becomes 0x80 and 127 becomes 0xFF.
  const int values[] = {-128, 0, 127};
  for (int i = 0; i < 3; ++i)
    samples.push_back(sampleOf(flactest::constantFrame(frameSpec(i, values[i] & 0xFF, 0, 1, 8)), i));
  const aktest::PushedDecode d = decode(info, samples);
  ASSERT_TRUE(d.ok());
  ASSERT_EQ(d.out.bytes.size(), 3u * 4096);
  EXPECT_EQ(d.out.bytes[0], 0x00);
  EXPECT_EQ(d.out.bytes[4096], 0x80);
  EXPECT_EQ(d.out.bytes[8192], 0xFF);
}

TEST(FlacDecoderTest, WideAndNarrowStreamsGiveNoAudio) {
  // The pairs are header size code and bit depth; 4 bits have no code of their own and use 0. The
  // filter still connects and the run succeeds, but no sample comes out, and the three refused
  // frames raise a single quality event between them.
  const struct {
    int sizeCode;
    int bits;
  } cases[] = {{6, 24}, {7, 32}, {5, 20}, {0, 4}};
  for (const auto& c : cases) {
    StreamInfo info;
    info.bitsPerSample = c.bits;
    std::vector<host::PushSample> samples;
    for (int i = 0; i < 3; ++i)
      samples.push_back(sampleOf(flactest::constantFrame(frameSpec(i, 1, 1, c.sizeCode, c.bits)), i));
    const aktest::PushedDecode d = decode(info, samples);
    ASSERT_TRUE(d.ok()) << c.bits;
    EXPECT_TRUE(d.out.samples.empty()) << c.bits;
    EXPECT_EQ(d.countEvents(EC_QUALITY_CHANGE), 1) << c.bits;
  }
}

TEST(FlacDecoderTest, AHalfFrameIsSkippedAndDecodingGoesOn) {
  std::vector<host::PushSample> samples;
  for (int i = 0; i < 4; ++i) samples.push_back(sampleOf(flactest::constantFrame(frameSpec(i, i + 1)), i));
  // The cut falls inside frame 1, so its value 2 is missing from the output, while frame 2 in the
  // next sample decodes normally.
  samples[1].bytes.resize(samples[1].bytes.size() / 2);
  const aktest::PushedDecode d = decode(StreamInfo(), samples);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(frameValues(d.out.pcm), (std::vector<int>{1, 3, 4}));
  EXPECT_EQ(d.countEvents(EC_QUALITY_CHANGE), 1);
}

TEST(FlacDecoderTest, TwoFramesInOneSampleComeOutOneAtATime) {
  std::vector<host::PushSample> samples;
  for (int i = 0; i < 4; ++i) samples.push_back(sampleOf(flactest::constantFrame(frameSpec(i, i + 1)), i));
  // Sample 1 now carries frames 1 and 2 back to back and covers the time of both.
  samples[1].bytes.insert(samples[1].bytes.end(), samples[2].bytes.begin(), samples[2].bytes.end());
  samples[1].stop = samples[2].stop;
  samples[2].bytes.clear();  // its frame came with the sample before
  // The emptied sample is still pushed, with equal start and stop times. The frame numbers run
  // from 0 to 3 without a break, so the four values must come out in order and once each.
  samples[2].start = samples[1].stop;
  samples[2].stop = samples[1].stop;
  samples[3].start = samples[2].stop;
  const aktest::PushedDecode d = decode(StreamInfo(), samples);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(frameValues(d.out.pcm), (std::vector<int>{1, 2, 3, 4}));
}

TEST(FlacDecoderTest, AGapInTheStreamInsertsNothing) {
  // A seek, or a frame the splitter dropped: the library would fill the
  // gap with silence and lose the frame behind it.
  std::vector<host::PushSample> samples;
  // Both the frame numbers and the times jump, from 2 to 5 and from 6 to 20. Inserted silence
  // would show up as zeros in the list of values, so the seven values expected below also prove
  // its absence.
  for (int i : {0, 1, 2, 5, 6, 20, 21}) samples.push_back(sampleOf(flactest::constantFrame(frameSpec(i, i + 1)), i));
  const aktest::PushedDecode d = decode(StreamInfo(), samples);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(frameValues(d.out.pcm), (std::vector<int>{1, 2, 3, 6, 7, 21, 22}));
}

TEST(FlacDecoderTest, FramesThatDoNotFitTheAnnouncedFormatAreSkipped) {
  std::vector<host::PushSample> samples;
  samples.push_back(sampleOf(flactest::constantFrame(frameSpec(0, 1)), 0));
  samples.push_back(sampleOf(flactest::constantFrame(frameSpec(1, 2, 0)), 1));  // mono
  FrameSpec big = frameSpec(2, 3);
  // Code 7 says that a 16-bit field with the block size minus one follows, so this frame has
  // 65,535 samples. In 16-bit stereo that is 262,140 bytes. The mono frame before it contradicts
  // the two channels of the output type. Both are left out and frame 3 still decodes.
  big.blockSizeCode = 7;
  big.blockSizeField = 65534;  // more than the output buffer holds
  samples.push_back(sampleOf(flactest::constantFrame(big), 2));
  samples.push_back(sampleOf(flactest::constantFrame(frameSpec(3, 4)), 3));
  const aktest::PushedDecode d = decode(StreamInfo(), samples);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(frameValues(d.out.pcm), (std::vector<int>{1, 4}));
}

TEST(FlacDecoderTest, ATypeWithoutStreamInfoFailsTheOutputConnection) {
  CMediaType bare = inputType(StreamInfo());
  // Just the 18 bytes of the WAVEFORMATEX are kept, and cbSize is cleared to agree with that. They
  // are copied to a vector first because SetFormat replaces the block they come from. No samples
  // are pushed, as the test is about the connection.
  Bytes format(bare.Format(), bare.Format() + 18);
  reinterpret_cast<WAVEFORMATEX*>(format.data())->cbSize = 0;
  bare.SetFormat(format.data(), 18);
  const aktest::PushedDecode d = aktest::decodeSamples(flactest::kFlacDecoder, bare, {});
  EXPECT_FALSE(d.connected);
}

}  // namespace
