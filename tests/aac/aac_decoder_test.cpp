// The AAC decoder: its type checks and refusals, and decoding real frames
// through a graph of the host's push source, the decoder and the renderer,
// compared sample for sample with the faad tool.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "decoders/aac/aac_decode_filter.h"
#include "framework/media_types.h"
#include "host/testhost/graph.h"
#include "framework/class_ids.h"
#include "host/testhost/push_source.h"
#include "host/testhost/renderer_filter.h"
#include "host/testhost/source_filter.h"
#include "splitters/aac/aac_container.h"
#include "tests/aac/aac_test_support.h"

namespace {

// A decoder filter held by one reference.
struct DecoderRef {
  DecoderRef() {
    HRESULT hr = E_FAIL;
    filter = static_cast<CAacDecodeFilter*>(CAacDecodeFilter::CreateInstance(nullptr, &hr));
    created = hr;
    if (filter) filter->NonDelegatingAddRef();
  }
  ~DecoderRef() {
    if (filter) filter->NonDelegatingRelease();
  }
  CAacDecodeFilter* operator->() { return filter; }
  CAacDecodeFilter* filter = nullptr;
  HRESULT created = E_FAIL;
};

// An input type: subtype, and a WAVEFORMATEX whose cbSize says `cbSize`,
// followed by `extra` bytes.
CMediaType inputType(const GUID& subtype, WORD cbSize, const std::vector<BYTE>& extra,
                     ULONG formatLength = 0) {
  CMediaType type;
  type.SetType(&MEDIATYPE_Audio);
  type.SetSubtype(&subtype);
  type.SetFormatType(&FORMAT_WaveFormatEx);
  std::vector<BYTE> format(sizeof(WAVEFORMATEX), 0);
  WAVEFORMATEX wfx = {};
  wfx.wFormatTag = WAVE_FORMAT_RAW_AAC1;
  wfx.nChannels = 2;
  wfx.nSamplesPerSec = 44100;
  wfx.cbSize = cbSize;
  std::memcpy(format.data(), &wfx, sizeof(wfx));
  format.insert(format.end(), extra.begin(), extra.end());
  if (formatLength) format.resize(formatLength);
  type.SetFormat(format.data(), static_cast<ULONG>(format.size()));
  return type;
}

TEST(AacDecoderTypeTest, CreatesWithADecoder) {
  DecoderRef decoder;
  ASSERT_NE(decoder.filter, nullptr);
  EXPECT_EQ(decoder.created, S_OK);
  CLSID clsid;
  EXPECT_EQ(decoder->GetClassID(&clsid), S_OK);
  EXPECT_TRUE(IsEqualGUID(clsid, CLSID_AACDecoder));
}

struct InputCase {
  const char* name;
  CMediaType type;
  HRESULT expected;
  int channels;
  int sampleRate;
};

TEST(AacDecoderTypeTest, CheckInputType) {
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
  noMajor.SetType(&GUID_NULL);
  noMajor.SetFormatType(&GUID_NULL);
  cases.push_back({"major_and_format_type_not_tested", noMajor, S_OK, 2, 44100});
  CMediaType noBlock;
  noBlock.SetType(&MEDIATYPE_Audio);
  noBlock.SetSubtype(&MEDIASUBTYPE_RAW_AAC1);
  cases.push_back({"no_format_block", noBlock, VFW_E_TYPE_NOT_ACCEPTED, 0, 0});

  for (const InputCase& c : cases) {
    DecoderRef decoder;
    EXPECT_EQ(decoder->CheckInputType(&c.type), c.expected) << c.name;
    if (c.expected != S_OK) continue;
    CMediaType out;
    ASSERT_EQ(decoder->GetMediaType(0, &out), S_OK);
    WAVEFORMATEXTENSIBLE wfx;
    ASSERT_EQ(out.FormatLength(), sizeof(wfx));
    std::memcpy(&wfx, out.Format(), sizeof(wfx));
    EXPECT_EQ(wfx.Format.nChannels, c.channels) << c.name;
    EXPECT_EQ(static_cast<int>(wfx.Format.nSamplesPerSec), c.sampleRate) << c.name;
  }
}

TEST(AacDecoderTypeTest, CheckTransform) {
  const CMediaType good = inputType(MEDIASUBTYPE_RAW_AAC1, 2, {0x12, 0x10});
  const CMediaType bad = inputType(MEDIASUBTYPE_RAW_AAC1, 2, {0x17, 0x80});
  CMediaType pcm;
  pcm.SetType(&MEDIATYPE_Audio);
  pcm.SetSubtype(&MEDIASUBTYPE_PCM);
  CMediaType floatAudio = pcm;
  floatAudio.SetSubtype(&MEDIASUBTYPE_IEEE_FLOAT);
  CMediaType stream = pcm;
  stream.SetType(&MEDIATYPE_Stream);
  const struct {
    const char* name;
    const CMediaType* in;
    const CMediaType* out;
    HRESULT expected;
  } cases[] = {
      {"pcm_out", &good, &pcm, S_OK},
      {"float_out", &good, &floatAudio, VFW_E_TYPE_NOT_ACCEPTED},
      {"not_audio_out", &good, &stream, VFW_E_TYPE_NOT_ACCEPTED},
      {"input_refused_first", &bad, &pcm, VFW_E_TYPE_NOT_ACCEPTED},
  };
  for (const auto& c : cases) {
    DecoderRef decoder;
    EXPECT_EQ(decoder->CheckTransform(c.in, c.out), c.expected) << c.name;
  }
}

TEST(AacDecoderTypeTest, OutputType) {
  DecoderRef decoder;
  const CMediaType in = inputType(MEDIASUBTYPE_RAW_AAC1, 2, {0x11, 0x90});
  ASSERT_EQ(decoder->CheckInputType(&in), S_OK);
  CMediaType out;
  EXPECT_EQ(decoder->GetMediaType(-1, &out), E_INVALIDARG);
  EXPECT_EQ(decoder->GetMediaType(1, &out), VFW_S_NO_MORE_ITEMS);
  ASSERT_EQ(decoder->GetMediaType(0, &out), S_OK);
  EXPECT_TRUE(IsEqualGUID(*out.Type(), MEDIATYPE_Audio));
  EXPECT_TRUE(IsEqualGUID(*out.Subtype(), MEDIASUBTYPE_PCM));
  EXPECT_TRUE(IsEqualGUID(*out.FormatType(), FORMAT_WaveFormatEx));
  WAVEFORMATEXTENSIBLE wfx;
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

  const struct {
    int channels;
    DWORD mask;
  } masks[] = {{1, 0x4}, {2, 0x3}, {6, 0x3F}, {7, 0}, {8, 0x63F}};
  for (const auto& m : masks) {
    CMediaType type;
    decoder->buildOutputType(&type, m.channels);
    std::memcpy(&wfx, type.Format(), sizeof(wfx));
    EXPECT_EQ(wfx.dwChannelMask, m.mask) << m.channels;
    EXPECT_EQ(wfx.Format.nBlockAlign, 2 * m.channels);
  }
  CMediaType none;
  decoder->buildOutputType(&none, 0);
  EXPECT_FALSE(none.IsFixedSize());
}

TEST(AacDecoderTypeTest, DecideBufferSizeNeedsAConnectedInput) {
  DecoderRef decoder;
  ALLOCATOR_PROPERTIES properties = {};
  EXPECT_EQ(decoder->DecideBufferSize(nullptr, &properties), E_UNEXPECTED);
}

// The packets of an ADTS file as push-source samples, and the track's type.
bool readPackets(const std::string& path, CMediaType* type, std::vector<host::PushSample>* out) {
  host::CSourceFilter* source = host::CSourceFilter::CreateFromFile(path);
  if (!source) return false;
  IAsyncReader* reader = nullptr;
  source->pin()->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&reader));
  bool ok = false;
  {
    ContainerInput readerInput;
    makeContainerInput(reader, &readerInput);
    CAACContainer container(readerInput);
    TrackList tracks;
    if (container.open() && container.getTracks(tracks)) {
      *type = *tracks[0]->m_mediaTypes[0];
      container.seek(0);
      MediaPacketList batch;
      while (container.readPackets(batch) && !batch.empty()) {
        for (const MediaPacketPtr& p : batch) {
          host::PushSample s;
          const BYTE* data = reinterpret_cast<const BYTE*>(p->m_data.data());
          s.bytes.assign(data, data + p->m_data.size());
          s.start = p->m_start;
          s.stop = p->m_stop;
          out->push_back(s);
        }
        batch.clear();
      }
      ok = !out->empty();
    }
  }
  reader->Release();
  source->Release();
  return ok;
}

struct Decoded {
  std::vector<BYTE> pcm;
  std::vector<host::ReceivedSample> samples;
  std::vector<BYTE> format;
  int qualityChanges = 0;
};

// Push source -> decoder -> renderer; delivers the samples and end of
// stream, and collects what the renderer received.
bool decodeThroughGraph(const CMediaType& type, const std::vector<host::PushSample>& samples,
                        Decoded* out) {
  host::CGraph* graph = host::CGraph::Create();
  host::CPushSource* source = host::CPushSource::Create(type, 4, 65536);
  host::CRendererFilter* renderer = host::CRendererFilter::Create();
  DecoderRef decoder;
  graph->AddFilter(source, L"source");
  graph->AddFilter(decoder.filter, L"decoder");
  graph->AddFilter(renderer, L"renderer");
  IPin* decoderIn = nullptr;
  IPin* decoderOut = nullptr;
  decoder->FindPin(L"In", &decoderIn);
  decoder->FindPin(L"Out", &decoderOut);
  bool ok = graph->connect(source->pin(), decoderIn) == S_OK &&
            graph->connect(decoderOut, renderer->pin()) == S_OK && graph->run() == S_OK;
  if (ok) {
    for (const host::PushSample& s : samples)
      if (FAILED(source->deliver(s))) ok = false;
    source->deliverEndOfStream();
    ok = ok && graph->waitForCompletion(10000) == EC_COMPLETE;
    out->pcm = renderer->pcm();
    out->samples = renderer->samples();
    out->format = renderer->waveFormat();
    out->qualityChanges = graph->countEvents(EC_QUALITY_CHANGE);
  }
  graph->stop();
  decoderIn->Release();
  decoderOut->Release();
  source->Release();
  renderer->Release();
  graph->NonDelegatingRelease();
  return ok;
}

std::vector<int16_t> asSamples(const std::vector<BYTE>& pcm) {
  std::vector<int16_t> s(pcm.size() / 2);
  std::memcpy(s.data(), pcm.data(), s.size() * 2);
  return s;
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
  if (!aktest::haveTools({"ffmpeg", "faad"})) GTEST_SKIP() << "ffmpeg and faad needed";
  const FileCase& c = GetParam();
  aktest::TempDir dir;
  const std::string path = dir.path("in.aac");
  ASSERT_TRUE(aactest::makeAdts(c.source, path));
  aactest::Wav reference;
  ASSERT_TRUE(aactest::decodeWithFaad(path, &reference));

  CMediaType type;
  std::vector<host::PushSample> packets;
  ASSERT_TRUE(readPackets(path, &type, &packets));
  Decoded decoded;
  ASSERT_TRUE(decodeThroughGraph(type, packets, &decoded));

  WAVEFORMATEXTENSIBLE wfx;
  ASSERT_EQ(decoded.format.size(), sizeof(wfx));
  std::memcpy(&wfx, decoded.format.data(), sizeof(wfx));
  EXPECT_EQ(wfx.Format.nChannels, c.channels);
  EXPECT_EQ(static_cast<int>(wfx.Format.nSamplesPerSec), c.sampleRate);
  EXPECT_EQ(wfx.dwChannelMask, c.mask);
  EXPECT_EQ(reference.channels, c.channels);

  const std::vector<int16_t> pcm = asSamples(decoded.pcm);
  ASSERT_EQ(pcm.size(), reference.samples.size());
  EXPECT_TRUE(pcm == reference.samples) << "PCM differs from faad's";

  // Every channel carries the tone of its speaker.
  std::vector<double> tones;
  for (int ch = 0; ch < c.sourceChannels; ++ch)
    tones.push_back(aactest::toneFrequency(c.sourceChannels, ch));
  for (int ch = 0; ch < c.channels; ++ch)
    EXPECT_EQ(aactest::dominantFrequency(pcm, c.channels, ch, c.sampleRate, tones),
              tones[static_cast<size_t>(ch) % tones.size()])
        << "channel " << ch;

  // One output sample per frame after the first (which FAAD2 keeps to
  // itself): 1,024 samples per channel, timed as its input, each a sync point.
  ASSERT_EQ(decoded.samples.size(), packets.size() - 1);
  for (size_t i = 0; i < decoded.samples.size(); ++i) {
    const host::ReceivedSample& s = decoded.samples[i];
    EXPECT_EQ(s.length, 1024 * 2 * c.channels);
    EXPECT_EQ(s.start, packets[i + 1].start);
    EXPECT_EQ(s.stop - s.start, 1024LL * 10000000 / c.sampleRate);
    EXPECT_TRUE(s.syncPoint);
    EXPECT_FALSE(s.preroll);
  }
  // The first frame gave no output: one skip, one quality-change event.
  EXPECT_EQ(decoded.qualityChanges, 1);
}

const FileCase kFileCases[] = {
    {"mono_44100", aactest::monoSource(44100, 2), 1, 2, 44100, 0x3},
    {"stereo_44100", aactest::stereoSource(44100, 2), 2, 2, 44100, 0x3},
    {"stereo_48000", aactest::stereoSource(48000, 2), 2, 2, 48000, 0x3},
    {"surround_51", aactest::surround51Source(48000, 2), 6, 6, 48000, 0x3F},
};

INSTANTIATE_TEST_SUITE_P(Files, AacDecoderFileTest, ::testing::ValuesIn(kFileCases),
                         [](const ::testing::TestParamInfo<FileCase>& info) {
                           return std::string(info.param.name);
                         });

class AacDecoderSampleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!aktest::haveTools({"ffmpeg"})) GTEST_SKIP() << "ffmpeg needed";
    ASSERT_TRUE(aactest::makeAdts(aactest::stereoSource(44100, 1), m_dir.path("in.aac")));
    ASSERT_TRUE(readPackets(m_dir.path("in.aac"), &m_type, &m_packets));
  }
  aktest::TempDir m_dir;
  CMediaType m_type;
  std::vector<host::PushSample> m_packets;
};

TEST_F(AacDecoderSampleTest, SamplesThatDecodeToNothingAreNotDelivered) {
  std::vector<host::PushSample> samples = m_packets;
  // Before the segment start, and empty: neither is delivered.
  samples[3].start = -100;
  samples[5].bytes.clear();
  Decoded decoded;
  ASSERT_TRUE(decodeThroughGraph(m_type, samples, &decoded));
  EXPECT_EQ(decoded.samples.size(), samples.size() - 3);
  for (const host::ReceivedSample& s : decoded.samples) {
    EXPECT_GE(s.start, 0);
    EXPECT_GT(s.length, 0);
  }
}

TEST_F(AacDecoderSampleTest, FlagsFollowTheInput) {
  std::vector<host::PushSample> samples = m_packets;
  samples[2].preroll = true;
  samples[4].discontinuity = true;
  samples[6].syncPoint = false;
  Decoded decoded;
  ASSERT_TRUE(decodeThroughGraph(m_type, samples, &decoded));
  ASSERT_EQ(decoded.samples.size(), samples.size() - 1);
  for (size_t i = 0; i < decoded.samples.size(); ++i) {
    const size_t in = i + 1;
    EXPECT_EQ(decoded.samples[i].preroll, in == 2) << in;
    EXPECT_EQ(decoded.samples[i].discontinuity, in == 4) << in;
    EXPECT_TRUE(decoded.samples[i].syncPoint) << in;
  }
}

TEST_F(AacDecoderSampleTest, UndecodableFramesAreSkippedWithOneQualityEvent) {
  std::vector<host::PushSample> samples = m_packets;
  for (size_t i : {4u, 7u, 9u}) std::fill(samples[i].bytes.begin(), samples[i].bytes.end(), 0xFF);
  Decoded decoded;
  ASSERT_TRUE(decodeThroughGraph(m_type, samples, &decoded));
  EXPECT_LT(decoded.samples.size(), samples.size() - 1);
  EXPECT_EQ(decoded.qualityChanges, 1);
}

}  // namespace
