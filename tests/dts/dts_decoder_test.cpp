// The DTS/AC-3 decoder filter: its type checks and refusals, the PCM types
// and buffers it offers, and how it times, splits and flags the PCM of real
// AC-3 frames pushed through a graph of the host's push source, the
// decoder and the renderer.
#include "decoders/dts/dts_decoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "framework/class_ids.h"
#include "framework/media_types.h"
#include "host/testhost/graph.h"
#include "host/testhost/push_source.h"
#include "host/testhost/renderer_filter.h"
#include "tests/support/fixtures.h"
#include "tests/support/graph_playback.h"
#include "tests/support/named_cases.h"
#include "tests/support/test_support.h"
#include "tests/valib/valib_frames.h"

namespace {

// An input type as the splitter announces it, with fields to spoil.
CMediaType inputType(const GUID& subtype, WORD tag, WORD channels, DWORD rate,
                     WORD blockAlign = 2048, ULONG formatLength = sizeof(WAVEFORMATEX)) {
  CMediaType type;
  type.SetType(&MEDIATYPE_Audio);
  type.SetSubtype(&subtype);
  type.SetFormatType(&FORMAT_WaveFormatEx);
  WAVEFORMATEX format = {};
  format.wFormatTag = tag;
  format.nChannels = channels;
  format.nSamplesPerSec = rate;
  format.nBlockAlign = blockAlign;
  // The block is never smaller than the structure, so the copy below fits even when a case asks
  // for 17 bytes or none; extra length would stay zero.
  std::vector<BYTE> block(std::max<ULONG>(formatLength, sizeof(format)), 0);
  std::memcpy(block.data(), &format, sizeof(format));
  // A length of 17 cuts off the structure's last byte, and 0 leaves the type without a format
  // block.
  if (formatLength) type.SetFormat(block.data(), formatLength);
  return type;
}

// One input type and the exact result CheckInputType must give for it.
struct InputCase {
  const char* name;
  CMediaType type;
  HRESULT expected;
};

// Refusals come in two kinds: VFW_E_TYPE_NOT_ACCEPTED for a wrong major type, subtype or format
// length, and E_FAIL for a block of full length whose block align, channels or rate is zero.
std::vector<InputCase> inputCases() {
  std::vector<InputCase> cases = {
      {"dts", inputType(MEDIASUBTYPE_DTS, 14, 6, 48000), S_OK},
      {"ac3", inputType(FORMAT_DolbyAC3, 13, 2, 48000), S_OK},
      {"iec_61937_as_dts", inputType(MEDIASUBTYPE_DTS, 11, 2, 48000), S_OK},
      {"pcm_subtype", inputType(MEDIASUBTYPE_PCM, 1, 2, 48000), VFW_E_TYPE_NOT_ACCEPTED},
      {"ac3_wave_tag_subtype", inputType(MEDIASUBTYPE_WAVE_AC3, 0x2000, 2, 48000),
       VFW_E_TYPE_NOT_ACCEPTED},
      {"block_shorter_than_waveformatex", inputType(MEDIASUBTYPE_DTS, 14, 2, 48000, 2048, 17),
       VFW_E_TYPE_NOT_ACCEPTED},
      {"no_format_block", inputType(MEDIASUBTYPE_DTS, 14, 2, 48000, 2048, 0),
       VFW_E_TYPE_NOT_ACCEPTED},
      {"block_align_0", inputType(MEDIASUBTYPE_DTS, 14, 2, 48000, 0), E_FAIL},
      {"no_channels", inputType(MEDIASUBTYPE_DTS, 14, 0, 48000), E_FAIL},
      {"no_rate", inputType(FORMAT_DolbyAC3, 13, 2, 0), E_FAIL},
  };
  // Starts from an accepted type and changes only the major type, so nothing else can cause the
  // refusal.
  CMediaType stream = inputType(MEDIASUBTYPE_DTS, 14, 2, 48000);
  stream.SetType(&MEDIATYPE_Stream);
  cases.push_back({"stream_major_type", stream, VFW_E_TYPE_NOT_ACCEPTED});
  // The format type is not looked at.
  CMediaType anyFormat = inputType(MEDIASUBTYPE_DTS, 14, 2, 48000);
  anyFormat.SetFormatType(&GUID_NULL);
  cases.push_back({"format_type_not_checked", anyFormat, S_OK});
  return cases;
}

class DtsDecoderInputTest : public ::testing::TestWithParam<InputCase> {};

// Runs each case through both checks, whose answers may differ: "block_align_0" gets E_FAIL from
// CheckInputType but S_OK from CheckTransform.
TEST_P(DtsDecoderInputTest, CheckInputType) {
  aktest::Created<CDtsDecoder> decoder;
  ASSERT_NE(decoder.get(), nullptr);
  EXPECT_EQ(decoder.result(), S_OK);
  EXPECT_EQ(decoder->CheckInputType(&GetParam().type), GetParam().expected);
  // CheckTransform looks at the major type and subtype alone.
  const CMediaType& in = GetParam().type;
  // Worked out from the GUIDs instead of the expected result, because the cases with bad format
  // fields must still pass here.
  const bool typeAccepted =
      IsEqualGUID(*in.Type(), MEDIATYPE_Audio) &&
      (IsEqualGUID(*in.Subtype(), MEDIASUBTYPE_DTS) || IsEqualGUID(*in.Subtype(), FORMAT_DolbyAC3));
  CMediaType pcm = inputType(MEDIASUBTYPE_PCM, 1, 2, 48000);
  EXPECT_EQ(decoder->CheckTransform(&in, &pcm), typeAccepted ? S_OK : VFW_E_TYPE_NOT_ACCEPTED);
}

AKTEST_NAMED_CASES(Table, DtsDecoderInputTest, inputCases());

TEST(DtsDecoderTest, ReportsItsClassAndRefusesOtherOutputs) {
  aktest::Created<CDtsDecoder> decoder;
  CLSID clsid;
  ASSERT_EQ(decoder->GetClassID(&clsid), S_OK);
  EXPECT_TRUE(IsEqualGUID(clsid, CLSID_DtsDecoder));
  const CMediaType in = inputType(MEDIASUBTYPE_DTS, 14, 6, 48000);
  CMediaType dtsOut = inputType(MEDIASUBTYPE_DTS, 14, 6, 48000);
  EXPECT_EQ(decoder->CheckTransform(&in, &dtsOut), VFW_E_TYPE_NOT_ACCEPTED);
  // With no input connected there is no format to derive PCM from, so even position 0 fails.
  CMediaType pcm;
  EXPECT_EQ(decoder->GetMediaType(0, &pcm), E_UNEXPECTED);
}

// Push source -> decoder -> renderer. `smallBuffers`: the decoder's output
// buffers hold `smallBuffers` bytes instead of a second of PCM.
class DecoderGraph {
 public:
  explicit DecoderGraph(const CMediaType& type, LONG smallBuffers = 0)
      : m_graph(host::CGraph::Create()),
        m_source(host::CPushSource::Create(type, 4, 65536)),
        m_renderer(host::CRendererFilter::Create()) {
    // Zero selects the plain decoder with its own buffer sizes; other values select the subclass
    // that overrides them.
    m_decoder = smallBuffers ? new SmallBufferDecoder(smallBuffers) : new CDtsDecoder(nullptr);
    // This reference belongs to the fixture and is given back in the destructor, so m_decoder
    // stays valid beside the graph's own use of it.
    m_decoder->NonDelegatingAddRef();
    m_graph->AddFilter(m_source, L"source");
    m_graph->AddFilter(m_decoder, L"decoder");
    m_graph->AddFilter(m_renderer, L"renderer");
  }
  ~DecoderGraph() {
    // Streaming must end before the filters lose the references held here.
    m_graph->stop();
    m_renderer->Release();
    m_decoder->NonDelegatingRelease();
    m_source->Release();
    m_graph->NonDelegatingRelease();
  }

  // Must come before connectOutput(), since the PCM types the decoder offers follow from the
  // connected input type.
  HRESULT connectInput() { return connect(m_source->pin(), L"In"); }
  HRESULT connectOutput() {
    IPin* out = nullptr;
    // FindPin hands back a counted reference, which is released once the connection has been
    // tried.
    m_decoder->FindPin(L"Out", &out);
    const HRESULT hr = m_graph->connect(out, m_renderer->pin());
    out->Release();
    return hr;
  }
  // Connects upstream first and stops at the first result other than S_OK, so a success code such
  // as S_FALSE also counts as failure.
  bool start() {
    return connectInput() == S_OK && connectOutput() == S_OK && m_graph->run() == S_OK;
  }

  CDtsDecoder* decoder() { return m_decoder; }
  host::CPushSource* source() { return m_source; }
  host::CRendererFilter* renderer() { return m_renderer; }

  // Returns what the delivery returned, which lets a test see a refusal by the renderer travel
  // back to the source.
  HRESULT push(const aktest::Bytes& bytes, bool discontinuity = false) {
    host::PushSample sample;
    sample.bytes = bytes;
    sample.discontinuity = discontinuity;
    return m_source->deliver(sample);
  }

 private:
  // Replaces only the buffer negotiation; decoding, timing and splitting remain those of
  // CDtsDecoder.
  class SmallBufferDecoder : public CDtsDecoder {
   public:
    explicit SmallBufferDecoder(LONG size) : CDtsDecoder(nullptr), m_size(size) {}
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) override {
      properties->cBuffers = 8;
      properties->cbBuffer = m_size;
      properties->cbAlign = 1;
      properties->cbPrefix = 0;
      ALLOCATOR_PROPERTIES actual = {};
      return allocator->SetProperties(properties, &actual);
    }

   private:
    LONG m_size;
  };

  HRESULT connect(IPin* out, const wchar_t* inName) {
    IPin* in = nullptr;
    m_decoder->FindPin(inName, &in);
    const HRESULT hr = m_graph->connect(out, in);
    in->Release();
    return hr;
  }

  host::CGraph* m_graph;
  host::CPushSource* m_source;
  host::CRendererFilter* m_renderer;
  CDtsDecoder* m_decoder = nullptr;
};

// The result starts zeroed and the copy is bounded by the shorter length, so a plain 18-byte
// format leaves the extensible fields at zero.
WAVEFORMATEXTENSIBLE formatOf(const CMediaType& type) {
  WAVEFORMATEXTENSIBLE format = {};
  std::memcpy(&format, type.Format(), std::min<size_t>(type.FormatLength(), sizeof(format)));
  return format;
}

TEST(DtsDecoderTest, OffersExtensibleThenPlainPcmFor51) {
  DecoderGraph graph(inputType(MEDIASUBTYPE_DTS, 14, 6, 48000));
  ASSERT_EQ(graph.connectInput(), S_OK);
  CMediaType type, plain, none;
  EXPECT_EQ(graph.decoder()->GetMediaType(-1, &none), E_INVALIDARG);
  ASSERT_EQ(graph.decoder()->GetMediaType(0, &type), S_OK);
  EXPECT_TRUE(IsEqualGUID(*type.Type(), MEDIATYPE_Audio));
  EXPECT_TRUE(IsEqualGUID(*type.Subtype(), MEDIASUBTYPE_PCM));
  ASSERT_EQ(type.FormatLength(), 40u);
  WAVEFORMATEXTENSIBLE format = formatOf(type);
  EXPECT_EQ(format.Format.wFormatTag, WAVE_FORMAT_EXTENSIBLE);
  // The 40-byte block is an 18-byte WAVEFORMATEX followed by 22 extra bytes.
  EXPECT_EQ(format.Format.cbSize, 22);
  EXPECT_EQ(format.Format.nChannels, 6);
  EXPECT_EQ(format.Format.wBitsPerSample, 16);
  EXPECT_EQ(format.Samples.wValidBitsPerSample, 16);
  EXPECT_EQ(format.Format.nBlockAlign, 12);
  // Six channels of 2 bytes make 12 bytes a frame, and 48,000 frames a second make 576,000.
  EXPECT_EQ(format.Format.nAvgBytesPerSec, 576000u);
  // Six bits set, one for each channel.
  EXPECT_EQ(format.dwChannelMask, 0x3Fu);
  EXPECT_TRUE(IsEqualGUID(format.SubFormat, KSDATAFORMAT_SUBTYPE_PCM));
  ASSERT_EQ(graph.decoder()->GetMediaType(1, &plain), S_OK);
  ASSERT_EQ(plain.FormatLength(), 18u);
  format = formatOf(plain);
  EXPECT_EQ(format.Format.wFormatTag, WAVE_FORMAT_PCM);
  EXPECT_EQ(format.Format.cbSize, 0);
  EXPECT_EQ(format.Format.nBlockAlign, 12);
  EXPECT_EQ(graph.decoder()->GetMediaType(2, &none), VFW_S_NO_MORE_ITEMS);

  // Eight buffers of a second of PCM.
  ASSERT_EQ(graph.connectOutput(), S_OK);
  // The allocator is read from the renderer's input pin, where the agreed properties can be
  // checked after the connection.
  IMemInputPin* input = nullptr;
  ASSERT_EQ(
      graph.renderer()->pin()->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input)),
      S_OK);
  IMemAllocator* allocator = nullptr;
  ASSERT_EQ(input->GetAllocator(&allocator), S_OK);
  ALLOCATOR_PROPERTIES properties = {};
  EXPECT_EQ(allocator->GetProperties(&properties), S_OK);
  EXPECT_EQ(properties.cBuffers, 8);
  EXPECT_EQ(properties.cbBuffer, 576000);
  allocator->Release();
  input->Release();
}

// Two channels need no speaker mask: the 18-byte format is already at position 0 and the list ends
// at position 1.
TEST(DtsDecoderTest, OffersOnlyPlainPcmForStereo) {
  DecoderGraph graph(inputType(FORMAT_DolbyAC3, 13, 2, 44100));
  ASSERT_EQ(graph.connectInput(), S_OK);
  CMediaType type;
  ASSERT_EQ(graph.decoder()->GetMediaType(0, &type), S_OK);
  ASSERT_EQ(type.FormatLength(), 18u);
  const WAVEFORMATEXTENSIBLE format = formatOf(type);
  EXPECT_EQ(format.Format.nChannels, 2);
  EXPECT_EQ(format.Format.nSamplesPerSec, 44100u);
  // 44,100 frames of 4 bytes each.
  EXPECT_EQ(format.Format.nAvgBytesPerSec, 176400u);
  CMediaType none;
  EXPECT_EQ(graph.decoder()->GetMediaType(1, &none), VFW_S_NO_MORE_ITEMS);
}

// Real stereo 48 kHz AC-3 frames: 1,536 samples, 6,144 bytes of PCM each.
class DtsDecoderStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AKTEST_REQUIRE_TOOLS("ffmpeg");
    aktest::Signal signal;
    signal.sampleRate = 48000;
    // Half a second is 24,000 samples, or more than 15 frames of 1,536, enough for the eight that
    // the longest test pushes.
    signal.seconds = 0.5;
    const std::string path = aktest::makeFixture(
        signal, "ffmpeg -v error -y -i {in} -c:a ac3 -b:a 192k -f ac3 {out}", "ac3");
    ASSERT_FALSE(path.empty()) << aktest::lastToolOutput();
    const aktest::Bytes bytes = aktest::readFile(path);
    // At 192 kbit/s a frame of 32 ms takes 768 bytes, and at 48 kHz that size is constant, so
    // fixed steps cut exactly at frame starts. An incomplete tail is dropped.
    for (size_t at = 0; at + 768 <= bytes.size(); at += 768)
      m_frames.emplace_back(bytes.begin() + static_cast<long>(at),
                            bytes.begin() + static_cast<long>(at + 768));
    ASSERT_GT(m_frames.size(), 10u);
  }
  std::vector<aktest::Bytes> m_frames;
};

const CMediaType kAc3Stereo = inputType(FORMAT_DolbyAC3, 13, 2, 48000, 768);

// Pushes four frames in each of two segments and expects the times to begin again at zero in the
// second.
TEST_F(DtsDecoderStreamTest, TimesCountThePcmSinceTheSegmentStart) {
  DecoderGraph graph(kAc3Stereo);
  ASSERT_TRUE(graph.start());
  EXPECT_EQ(graph.push({}), S_OK);  // an empty sample gives nothing
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(graph.push(m_frames[i]), S_OK);
  // The decoder must drop its running time here but lose no frame already pushed.
  ASSERT_EQ(graph.source()->deliverNewSegment(0, 10000000, 1.0), S_OK);
  for (size_t i = 4; i < 8; ++i) EXPECT_EQ(graph.push(m_frames[i]), S_OK);
  ASSERT_EQ(graph.source()->deliverEndOfStream(), S_OK);

  // The first frame of each segment waits for the header behind it, then
  // comes out with the second.
  const std::vector<host::ReceivedSample> samples = graph.renderer()->samples();
  // Eight in all: the empty sample added nothing and the segment change lost nothing.
  ASSERT_EQ(samples.size(), 8u);
  for (size_t i = 0; i < samples.size(); ++i) {
    // A frame lasts 1,536 / 48,000 s, or 320,000 units of 100 ns. Sample 5 is the second of its
    // segment, so it starts at 320,000.
    const REFERENCE_TIME start = static_cast<REFERENCE_TIME>(i % 4) * 320000;
    EXPECT_EQ(samples[i].length, 6144) << i;
    EXPECT_EQ(samples[i].start, start) << i;
    EXPECT_EQ(samples[i].stop, start + 320000) << i;
    EXPECT_TRUE(samples[i].syncPoint) << i;
  }
  EXPECT_EQ(graph.renderer()->endOfStreams(), 1);
}

// A frame still waiting for its following header must come out at end of stream, before the end is
// passed on.
TEST_F(DtsDecoderStreamTest, EndOfStreamDeliversWhatTheGraphStillHolds) {
  DecoderGraph graph(kAc3Stereo);
  ASSERT_TRUE(graph.start());
  // One frame alone: no header follows it.
  EXPECT_EQ(graph.push(m_frames[0]), S_OK);
  // Shows that the frame really was held back, so the sample counted below can only come from the
  // end of stream.
  EXPECT_TRUE(graph.renderer()->samples().empty());
  ASSERT_EQ(graph.source()->deliverEndOfStream(), S_OK);
  ASSERT_EQ(graph.renderer()->samples().size(), 1u);
  EXPECT_EQ(graph.renderer()->pcm().size(), 6144u);
  EXPECT_EQ(graph.renderer()->endOfStreams(), 1);
}

TEST_F(DtsDecoderStreamTest, SplitsAChunkOverSmallBuffers) {
  DecoderGraph graph(kAc3Stereo, 1000);
  ASSERT_TRUE(graph.start());
  // This call delivers nothing yet, as the frame waits for the next header. Both frames then leave
  // during the second call, which is why only sample 0 of the 14 is flagged although both inputs
  // were.
  EXPECT_EQ(graph.push(m_frames[0], true), S_OK);
  EXPECT_EQ(graph.push(m_frames[1], true), S_OK);
  // Each frame's 6,144 bytes: six samples of 1,000 and one of 144, at
  // 192,000 bytes a second; only the first sample of a call carries the
  // input's discontinuity.
  const std::vector<host::ReceivedSample> samples = graph.renderer()->samples();
  ASSERT_EQ(samples.size(), 14u);
  REFERENCE_TIME start = 0;
  for (size_t i = 0; i < samples.size(); ++i) {
    const LONG length = i % 7 < 6 ? 1000 : 144;
    EXPECT_EQ(samples[i].length, length) << i;
    EXPECT_EQ(samples[i].start, start) << i;
    // Each duration is rounded down and the next sample starts at that stop, so no gaps appear but
    // the loss adds up. 1,000 bytes give 52,083 units and 144 give 7,500, so the second frame
    // starts at 319,998 instead of 320,000.
    EXPECT_EQ(samples[i].stop, start + length * 10000000LL / 192000) << i;
    EXPECT_EQ(samples[i].discontinuity, i == 0) << i;
    start = samples[i].stop;
  }
}

// A refusal in the middle of a chunk must stop delivery at once, reach the source, and leave the
// remaining PCM for the next input.
TEST_F(DtsDecoderStreamTest, StopsAtARefusedDeliveryAndKeepsTheRest) {
  DecoderGraph graph(kAc3Stereo, 1000);
  ASSERT_TRUE(graph.start());
  EXPECT_EQ(graph.push(m_frames[0]), S_OK);
  // The first push delivered nothing, so the third sample of the coming call is the one refused,
  // after two have arrived.
  graph.renderer()->failReceive(3, S_FALSE);
  EXPECT_EQ(graph.push(m_frames[1]), S_FALSE);
  EXPECT_EQ(graph.renderer()->samples().size(), 2u);
  // The next sample goes on from the undelivered rest of the chunk.
  EXPECT_EQ(graph.push(m_frames[2]), S_OK);
  // The refused sample is lost; the rest of its chunk and the next two
  // frames follow, timed on from the last sample delivered.
  const std::vector<host::ReceivedSample> samples = graph.renderer()->samples();
  // Two samples arrived before the refusal. Of the first frame's seven, one is lost and four
  // remain; the second and third frames add seven each.
  ASSERT_EQ(samples.size(), 2u + 4u + 7u + 7u);
  // The lost sample takes up no time: the next one starts where the last delivered one stopped.
  EXPECT_EQ(samples[2].start, samples[1].stop);
  EXPECT_EQ(samples[2].length, 1000);
  // Index 5 is the last of the first frame's four remaining samples, so it holds that frame's
  // 144-byte tail.
  EXPECT_EQ(samples[5].length, 144);
}

}  // namespace
