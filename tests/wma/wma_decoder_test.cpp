// The WMA decoder filter: its type checks and offers, its buffers, Receive
// over the decoder object (the platform's stand-in, and a scripted object for
// what the stand-in never does), end of stream and new segments, and real
// WMA packets through push source -> decoder -> renderer compared with
// ffmpeg's decode of the same file.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "decoders/wma/media_buffer.h"
#include "decoders/wma/wma_decoder.h"
#include "framework/media_types.h"
#include "framework/wave_subtypes.h"
#include "host/testhost/graph.h"
#include "host/testhost/push_source.h"
#include "host/testhost/renderer_filter.h"
#include "platform/dshow/mmreg.h"
#include "tests/support/graph_playback.h"
#include "tests/support/named_cases.h"
#include "tests/support/pcm_compare.h"
#include "tests/wma/wma_test_support.h"

namespace {

// A WMA v2 format block like ffmpeg's: stereo 44.1 kHz at 128 kbit/s.
std::vector<BYTE> wmaV2Format(WORD channels = 2, DWORD rate = 44100, WORD bits = 16) {
  // The block is the 18-byte WAVEFORMATEX and 10 setup bytes, 28 in all. cbSize must state the
  // same 10, or the block claims bytes that it does not have.
  std::vector<BYTE> format(sizeof(WAVEFORMATEX) + 10, 0);
  WAVEFORMATEX w = {};
  w.wFormatTag = WAVE_FORMAT_WMAUDIO2;
  w.nChannels = channels;
  w.nSamplesPerSec = rate;
  w.nAvgBytesPerSec = 16000;
  w.nBlockAlign = 743;
  w.wBitsPerSample = bits;
  w.cbSize = 10;
  std::memcpy(format.data(), &w, sizeof(w));
  format[sizeof(WAVEFORMATEX) + 4] = 1;  // the encoder's flags
  return format;
}

// Points into the vector, so writes change the block itself. The pointer is stale as soon as the
// vector reallocates.
WAVEFORMATEX* waveOf(std::vector<BYTE>* format) {
  return reinterpret_cast<WAVEFORMATEX*>(format->data());
}

// Returns a copy, all zeros when the block is absent or shorter than 18 bytes, so a test on a bad
// type fails its comparison instead of reading past the block.
WAVEFORMATEX waveOf(const CMediaType& type) {
  WAVEFORMATEX w = {};
  if (type.Format() && type.FormatLength() >= sizeof(w)) std::memcpy(&w, type.Format(), sizeof(w));
  return w;
}

// A decoder whose decoder object can be replaced: a scripted object, or the
// library of another name.
class TestDecoder : public CWmaDecoder {
 public:
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    return new TestDecoder(outer, phr);
  }
  TestDecoder(LPUNKNOWN outer, HRESULT* phr) : CWmaDecoder(outer, phr) {}

  IMediaObject* object = nullptr;        // adopted instead of loading the library
  const WCHAR* library = nullptr;        // another library to load
  LONG deliveryBufferSize = 0;           // output buffers of this size instead

  using CWmaDecoder::deliverPcm;
  using CWmaDecoder::mediaObject;

  // With deliveryBufferSize at 0 the decoder's own sizes apply. Otherwise the output gets two
  // buffers of that size, small enough to split a chunk: at 8192 bytes, a chunk of 17640 leaves as
  // 8192, 8192 and 1256.
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) override {
    if (!deliveryBufferSize) return CWmaDecoder::DecideBufferSize(allocator, properties);
    properties->cBuffers = 2;
    properties->cbBuffer = deliveryBufferSize;
    properties->cbAlign = 1;
    properties->cbPrefix = 0;
    ALLOCATOR_PROPERTIES actual = {};
    return allocator->SetProperties(properties, &actual);
  }

 protected:
  // A scripted object is adopted again at each creation, so its script position and counters carry
  // on, whereas the base class makes a new object. The field must be set before the first type
  // check, because that is when the decoder asks for its object.
  bool createMediaObject() override {
    if (!object) return CWmaDecoder::createMediaObject();
    adoptMediaObject(object);
    return true;
  }
  const WCHAR* mediaObjectLibrary() const override {
    return library ? library : CWmaDecoder::mediaObjectLibrary();
  }
};

// A decoder object that answers from a script: ProcessInput's results in
// turn (the last one repeats), ProcessOutput's outputs in turn (then
// S_FALSE), and a record of what it was given.
class ScriptedObject : public IMediaObject {
 public:
  // One answer of ProcessOutput. A failed hr is returned without touching the buffer, bytes is cut
  // to the room the buffer has, and incomplete tells the caller that more output is waiting.
  struct Output {
    HRESULT hr = S_OK;
    DWORD bytes = 0;
    bool incomplete = false;
  };
  // Must hold at least one entry, because ProcessInput indexes up to size() - 1, which wraps round
  // for an empty vector.
  std::vector<HRESULT> inputResults = {S_OK};
  std::vector<Output> outputs;
  // When set, every ProcessOutput answers this (after the scripted ones).
  bool endless = false;
  Output endlessOutput;

  int processInputCalls = 0;
  int processOutputCalls = 0;
  int discontinuities = 0;
  int flushes = 0;
  // One entry for each ProcessInput call, refused and failed ones included, so a repeated length
  // shows that the same bytes were offered again.
  std::vector<DWORD> inputLengths;
  std::vector<DWORD> inputFlags;

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IMediaObject) {
      *ppv = static_cast<IMediaObject*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // Lives on the test's stack; the count only has to balance.
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_references; }
  // Does not delete at zero, unlike an ordinary COM object, because the object is a plain member
  // of ScriptedChain.
  STDMETHODIMP_(ULONG) Release() override { return --m_references; }
  LONG references() const { return m_references; }

  STDMETHODIMP GetStreamCount(DWORD* in, DWORD* out) override {
    *in = *out = 1;
    return S_OK;
  }
  STDMETHODIMP GetInputStreamInfo(DWORD, DWORD* flags) override {
    *flags = 0;
    return S_OK;
  }
  STDMETHODIMP GetOutputStreamInfo(DWORD, DWORD* flags) override {
    *flags = 0;
    return S_OK;
  }
  STDMETHODIMP GetInputType(DWORD, DWORD, DMO_MEDIA_TYPE*) override { return DMO_E_NO_MORE_ITEMS; }
  STDMETHODIMP GetOutputType(DWORD, DWORD, DMO_MEDIA_TYPE*) override { return DMO_E_NO_MORE_ITEMS; }
  // Accepts every type, so a refusal seen with this object comes from the filter's own checks.
  STDMETHODIMP SetInputType(DWORD, const DMO_MEDIA_TYPE* type, DWORD) override {
    if (type && type->pbFormat) inputFormat.assign(type->pbFormat, type->pbFormat + type->cbFormat);
    return S_OK;
  }
  STDMETHODIMP SetOutputType(DWORD, const DMO_MEDIA_TYPE* type, DWORD) override {
    if (type && type->pbFormat) outputFormat.assign(type->pbFormat, type->pbFormat + type->cbFormat);
    return S_OK;
  }
  STDMETHODIMP GetInputCurrentType(DWORD, DMO_MEDIA_TYPE*) override { return E_NOTIMPL; }
  STDMETHODIMP GetOutputCurrentType(DWORD, DMO_MEDIA_TYPE*) override { return E_NOTIMPL; }
  // The size equals the block alignment that wmaV2Format writes, so the object and the format
  // agree on the packet size.
  STDMETHODIMP GetInputSizeInfo(DWORD, DWORD* size, DWORD* lookahead, DWORD* alignment) override {
    *size = 743;
    *lookahead = 0;
    *alignment = 1;
    return S_OK;
  }
  // Reports outputSize, which ScriptedChain sets before the connection so that the decoder sees it
  // from its first question on.
  STDMETHODIMP GetOutputSizeInfo(DWORD, DWORD* size, DWORD* alignment) override {
    *size = outputSize;
    *alignment = 1;
    return S_OK;
  }
  STDMETHODIMP GetInputMaxLatency(DWORD, REFERENCE_TIME*) override { return E_NOTIMPL; }
  STDMETHODIMP SetInputMaxLatency(DWORD, REFERENCE_TIME) override { return E_NOTIMPL; }
  STDMETHODIMP Flush() override {
    ++flushes;
    return S_OK;
  }
  STDMETHODIMP Discontinuity(DWORD) override {
    ++discontinuities;
    return S_OK;
  }
  STDMETHODIMP AllocateStreamingResources() override { return S_OK; }
  STDMETHODIMP FreeStreamingResources() override { return S_OK; }
  STDMETHODIMP GetInputStatus(DWORD, DWORD* flags) override {
    *flags = 0;
    return S_OK;
  }
  // Records the call and then answers from the script. It takes no hold on the buffer and looks
  // only at its length, so the contents of the input do not matter.
  STDMETHODIMP ProcessInput(DWORD, IMediaBuffer* buffer, DWORD flags, REFERENCE_TIME,
                            REFERENCE_TIME) override {
    // The index stops at the last entry: with {S_OK, DMO_E_NOTACCEPTING} the first call is
    // accepted and the second, third and later ones are refused.
    HRESULT hr = inputResults[std::min<size_t>(static_cast<size_t>(processInputCalls),
                                               inputResults.size() - 1)];
    ++processInputCalls;
    DWORD length = 0;
    buffer->GetBufferAndLength(nullptr, &length);
    inputLengths.push_back(length);
    inputFlags.push_back(flags);
    return hr;
  }
  STDMETHODIMP ProcessOutput(DWORD, DWORD count, DMO_OUTPUT_DATA_BUFFER* buffers,
                             DWORD*) override {
    ++processOutputCalls;
    if (count != 1) return E_INVALIDARG;
    Output o;
    // Scripted outputs come first, then the endless one if it is switched on, and S_FALSE, meaning
    // no output, once neither is left.
    if (m_nextOutput < outputs.size()) {
      o = outputs[m_nextOutput++];
    } else if (endless) {
      o = endlessOutput;
    } else {
      return S_FALSE;
    }
    if (FAILED(o.hr)) return o.hr;
    BYTE* data = nullptr;
    DWORD length = 0, max = 0;
    buffers[0].pBuffer->GetBufferAndLength(&data, &length);
    buffers[0].pBuffer->GetMaxLength(&max);
    // Appends behind the bytes already in the buffer and stops at its maximum. A buffer of 100
    // bytes holding 60 takes at most 40 more.
    DWORD n = std::min(o.bytes, max - length);
    // The counter runs on over all outputs, so the bytes go 0 to 255 and start again, without a
    // restart at a new chunk.
    for (DWORD i = 0; i < n; ++i) data[length + i] = static_cast<BYTE>(m_written++);
    buffers[0].pBuffer->SetLength(length + n);
    buffers[0].dwStatus = o.incomplete ? DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE : 0;
    return o.hr;
  }
  STDMETHODIMP Lock(LONG) override { return S_OK; }

  DWORD outputSize = 65536;
  std::vector<BYTE> inputFormat;
  std::vector<BYTE> outputFormat;

 private:
  LONG m_references = 0;
  size_t m_nextOutput = 0;
  unsigned m_written = 0;
};

// Push source -> decoder -> renderer, run, with the decoder held by the
// caller's reference.
class Chain {
 public:
  // Connects the input before the output, because the decoder has no output type to offer until
  // its input type is known. Without connectOutput the chain stops there, which leaves an
  // unstarted decoder for tests of types.
  explicit Chain(const CMediaType& type, TestDecoder* decoder = nullptr, bool connectOutput = true)
      : m_graph(host::CGraph::Create()),
        m_source(host::CPushSource::Create(type, 4, 65536)),
        m_renderer(host::CRendererFilter::Create()) {
    HRESULT hr = S_OK;
    // A decoder passed in must be fresh from new with a count of zero. The AddRef below is the
    // chain's own reference, given back in the destructor, so the caller must not release it.
    m_decoder = decoder ? decoder : new TestDecoder(nullptr, &hr);
    m_decoder->NonDelegatingAddRef();
    m_graph->AddFilter(m_source, L"source");
    m_graph->AddFilter(m_decoder, L"decoder");
    m_graph->AddFilter(m_renderer, L"renderer");
    m_decoder->FindPin(L"In", &m_in);
    m_decoder->FindPin(L"Out", &m_out);
    m_inputResult = m_graph->connect(m_source->pin(), m_in);
    // Each step runs only if the one before gave S_OK. The results start as E_FAIL, so a step that
    // was not reached makes running() false too.
    if (m_inputResult == S_OK && connectOutput) {
      m_outputResult = m_graph->connect(m_out, m_renderer->pin());
      if (m_outputResult == S_OK) m_runResult = m_graph->run();
    }
  }
  // Stops the graph before anything is released, so no sample is in flight. The decoder's
  // reference goes last, which keeps it alive while the graph lets go of its filters.
  ~Chain() {
    m_graph->stop();
    m_in->Release();
    m_out->Release();
    m_source->Release();
    m_renderer->Release();
    m_graph->NonDelegatingRelease();
    m_decoder->NonDelegatingRelease();
  }
  bool running() const { return m_inputResult == S_OK && m_outputResult == S_OK && m_runResult == S_OK; }
  HRESULT inputResult() const { return m_inputResult; }
  TestDecoder* decoder() const { return m_decoder; }
  host::CPushSource* source() const { return m_source; }
  host::CRendererFilter* renderer() const { return m_renderer; }
  host::CGraph* graph() const { return m_graph; }
  IPin* out() const { return m_out; }

  // The result is what came back from downstream through the source, so tests read the decoder's
  // Receive result from it. The times are in 100 ns units.
  HRESULT deliver(std::vector<BYTE> bytes, REFERENCE_TIME start, REFERENCE_TIME stop,
                  bool syncPoint = true, bool discontinuity = false) {
    host::PushSample s;
    s.bytes = std::move(bytes);
    s.start = start;
    s.stop = stop;
    s.syncPoint = syncPoint;
    s.discontinuity = discontinuity;
    return m_source->deliver(s);
  }
  // Delivers end of stream and waits for it at the renderer.
  bool finish() {
    m_source->deliverEndOfStream();
    return m_graph->waitForCompletion(10000) == EC_COMPLETE;
  }

 private:
  host::CGraph* m_graph;
  host::CPushSource* m_source;
  host::CRendererFilter* m_renderer;
  TestDecoder* m_decoder = nullptr;
  IPin* m_in = nullptr;
  IPin* m_out = nullptr;
  HRESULT m_inputResult = E_FAIL;
  HRESULT m_outputResult = E_FAIL;
  HRESULT m_runResult = E_FAIL;
};

// A decoder with a scripted object, connected both ways and running.
struct ScriptedChain {
  // Declared before the chain and so destroyed after it: the decoder refers to this object until
  // the chain is gone.
  ScriptedObject object;
  TestDecoder* decoder;
  std::unique_ptr<Chain> chain;
  explicit ScriptedChain(LONG deliveryBufferSize = 0, DWORD outputSize = 65536) {
    HRESULT hr = S_OK;
    decoder = new TestDecoder(nullptr, &hr);
    // The settings up to outputSize must be in place before the Chain below is built, since its
    // constructor connects the pins and thereby fetches the object and sizes the buffers.
    decoder->object = &object;
    decoder->deliveryBufferSize = deliveryBufferSize;
    object.outputSize = outputSize;
    chain.reset(new Chain(aktest::waveMediaType(wmaV2Format()), decoder));
  }
  // Ends the chain, and with it the decoder's use of the object, while the object still exists.
  ~ScriptedChain() { chain.reset(); }
};

// The fill value is arbitrary, because the scripted object records only lengths and flags.
std::vector<BYTE> bytesOf(size_t n) { return std::vector<BYTE>(n, 0x55); }

// ---------------------------------------------------------------------------
// Input types.

struct InputCase {
  // Holds a function in place of a finished type, so each test builds its own. The expected code
  // also tells who refused: VFW_E_TYPE_NOT_ACCEPTED comes from the filter, DMO_E_TYPE_NOT_ACCEPTED
  // from the decoder object.
  const char* name;
  std::function<CMediaType()> type;
  HRESULT expected;
};

// Applies one change to a valid WMA v2 block before the media type is made, so a case differs from
// an accepted type in that change alone.
CMediaType typeWith(std::function<void(std::vector<BYTE>*)> change) {
  std::vector<BYTE> format = wmaV2Format();
  change(&format);
  return aktest::waveMediaType(format);
}

std::vector<InputCase> inputCases() {
  return {
      {"wma_v2", [] { return aktest::waveMediaType(wmaV2Format()); }, S_OK},
      {"wma_v1",
       [] {
         return typeWith([](std::vector<BYTE>* f) {
           waveOf(f)->wFormatTag = WAVE_FORMAT_MSAUDIO1;
           waveOf(f)->cbSize = 4;
           // The block shrinks along with cbSize, to 18 + 4 = 22 bytes, so this v1 format stays
           // consistent and only its kind differs.
           f->resize(sizeof(WAVEFORMATEX) + 4);
         });
       },
       S_OK},
      {"wma_pro_5_1",
       [] {
         return aktest::waveMediaType(
             wmatest::synthesizedFormat(WAVE_FORMAT_WMAUDIO3, 6, 48000, 0x3F, 0xE0, 18));
       },
       S_OK},
      {"wma_lossless",
       [] {
         return aktest::waveMediaType(
             wmatest::synthesizedFormat(WAVE_FORMAT_WMAUDIO_LOSSLESS, 2, 44100, 3, 0xE0, 18));
       },
       S_OK},
      {"pcm_subtype",
       [] {
         // Only the subtype changes while the format block still says WMA v2, so the refusal shows
         // that a matching format tag does not make up for a wrong subtype.
         CMediaType t = aktest::waveMediaType(wmaV2Format());
         t.SetSubtype(&MEDIASUBTYPE_PCM);
         return t;
       },
       VFW_E_TYPE_NOT_ACCEPTED},
      {"not_audio",
       [] {
         CMediaType t = aktest::waveMediaType(wmaV2Format());
         t.SetType(&GUID_NULL);
         return t;
       },
       VFW_E_TYPE_NOT_ACCEPTED},
      {"format_block_of_17_bytes",
       [] { return typeWith([](std::vector<BYTE>* f) { f->resize(17); }); },
       VFW_E_TYPE_NOT_ACCEPTED},
      {"no_format_block",
       [] {
         CMediaType t = aktest::waveMediaType(wmaV2Format());
         t.ResetFormatBuffer();
         return t;
       },
       VFW_E_TYPE_NOT_ACCEPTED},
      // Passes the filter's checks; the decoder object's own refusal comes back.
      {"rate_0_refused_by_the_object",
       [] { return typeWith([](std::vector<BYTE>* f) { waveOf(f)->nSamplesPerSec = 0; }); },
       DMO_E_TYPE_NOT_ACCEPTED},
      {"setup_bytes_beyond_the_block",
       [] { return typeWith([](std::vector<BYTE>* f) { waveOf(f)->cbSize = 11; }); },
       DMO_E_TYPE_NOT_ACCEPTED},
  };
}

class WmaDecoderInputTypeTest : public testing::TestWithParam<InputCase> {};

// Every case gets a decoder of its own with nothing connected, so the check runs in full, through
// to the decoder object.
TEST_P(WmaDecoderInputTypeTest, CheckInputType) {
  aktest::Created<CWmaDecoder> decoder;
  ASSERT_NE(decoder.get(), nullptr);
  EXPECT_EQ(decoder.result(), S_OK);
  const CMediaType type = GetParam().type();
  EXPECT_EQ(decoder->CheckInputType(&type), GetParam().expected);
}

AKTEST_NAMED_CASES(Cases, WmaDecoderInputTypeTest, inputCases());

// The library's name is the only thing wrong here; the type is one that is accepted elsewhere. The
// filter answers with a plain E_FAIL, not with a type error, and is left without an object.
TEST(WmaDecoderTypeTest, AMissingLibraryRefusesTheTypeWithEFail) {
  HRESULT hr = E_FAIL;
  TestDecoder* decoder = new TestDecoder(nullptr, &hr);
  decoder->NonDelegatingAddRef();
  decoder->library = L"no_such_wmadmod.dll";
  const CMediaType type = aktest::waveMediaType(wmaV2Format());
  EXPECT_EQ(decoder->CheckInputType(&type), E_FAIL);
  EXPECT_EQ(decoder->mediaObject(), nullptr);
  decoder->NonDelegatingRelease();
}

TEST(WmaDecoderTypeTest, EachCheckBeforeTheConnectionMakesTheObjectAfreshAndOnceConnectedNone) {
  Chain chain(aktest::waveMediaType(wmaV2Format()), nullptr, false);
  ASSERT_EQ(chain.inputResult(), S_OK);
  IMediaObject* object = chain.decoder()->mediaObject();
  ASSERT_NE(object, nullptr);
  // Connected: any WMA type passes without touching the object, even one
  // the object would refuse.
  const CMediaType refused =
      typeWith([](std::vector<BYTE>* f) { waveOf(f)->nSamplesPerSec = 0; });
  EXPECT_EQ(chain.decoder()->CheckInputType(&refused), S_OK);
  EXPECT_EQ(chain.decoder()->mediaObject(), object);
  // The filter's own checks still apply once connected: a block of 17 bytes is one short of a
  // WAVEFORMATEX and is refused without asking the object.
  const CMediaType shortBlock = typeWith([](std::vector<BYTE>* f) { f->resize(17); });
  EXPECT_EQ(chain.decoder()->CheckInputType(&shortBlock), VFW_E_TYPE_NOT_ACCEPTED);

  // Unconnected, every check makes a new object.
  aktest::Created<CWmaDecoder> fresh;
  const CMediaType type = aktest::waveMediaType(wmaV2Format());
  ASSERT_EQ(fresh->CheckInputType(&type), S_OK);
  ASSERT_EQ(fresh->CheckInputType(&type), S_OK);
}

struct TransformCase {
  const char* name;
  const GUID* inMajor;
  const GUID* inSubtype;
  const GUID* outMajor;
  const GUID* outSubtype;
  HRESULT expected;
};

const TransformCase kTransformCases[] = {
    {"wma_v1_to_pcm", &MEDIATYPE_Audio, &MEDIASUBTYPE_WAVE_MSAUDIO1, &MEDIATYPE_Audio, &MEDIASUBTYPE_PCM, S_OK},
    {"wma_v2_to_pcm", &MEDIATYPE_Audio, &MEDIASUBTYPE_WAVE_WMAUDIO2, &MEDIATYPE_Audio, &MEDIASUBTYPE_PCM, S_OK},
    {"wma_pro_to_pcm", &MEDIATYPE_Audio, &MEDIASUBTYPE_WAVE_WMAUDIO3, &MEDIATYPE_Audio, &MEDIASUBTYPE_PCM, S_OK},
    {"wma_lossless_to_pcm", &MEDIATYPE_Audio, &MEDIASUBTYPE_WAVE_WMAUDIO_LOSSLESS, &MEDIATYPE_Audio,
     &MEDIASUBTYPE_PCM, S_OK},
    {"adpcm_in", &MEDIATYPE_Audio, &MEDIASUBTYPE_WAVE_ADPCM, &MEDIATYPE_Audio, &MEDIASUBTYPE_PCM,
     VFW_E_TYPE_NOT_ACCEPTED},
    {"wma_out", &MEDIATYPE_Audio, &MEDIASUBTYPE_WAVE_WMAUDIO2, &MEDIATYPE_Audio,
     &MEDIASUBTYPE_WAVE_WMAUDIO2, VFW_E_TYPE_NOT_ACCEPTED},
    {"not_audio_out", &MEDIATYPE_Audio, &MEDIASUBTYPE_WAVE_WMAUDIO2, &GUID_NULL, &MEDIASUBTYPE_PCM,
     VFW_E_TYPE_NOT_ACCEPTED},
    {"not_audio_in", &GUID_NULL, &MEDIASUBTYPE_WAVE_WMAUDIO2, &MEDIATYPE_Audio, &MEDIASUBTYPE_PCM,
     VFW_E_TYPE_NOT_ACCEPTED},
};

class WmaDecoderTransformTest : public testing::TestWithParam<TransformCase> {};

// The types carry no format block at all, so the answer rests on the major types and subtypes
// alone.
TEST_P(WmaDecoderTransformTest, CheckTransform) {
  const TransformCase& c = GetParam();
  aktest::Created<CWmaDecoder> decoder;
  CMediaType in, out;
  in.SetType(c.inMajor);
  in.SetSubtype(c.inSubtype);
  out.SetType(c.outMajor);
  out.SetSubtype(c.outSubtype);
  EXPECT_EQ(decoder->CheckTransform(&in, &out), c.expected);
}

AKTEST_NAMED_CASES(Cases, WmaDecoderTransformTest, kTransformCases);

// ---------------------------------------------------------------------------
// Output types.

TEST(WmaDecoderOutputTypeTest, AnUnconnectedInputHasNoOutputType) {
  aktest::Created<CWmaDecoder> decoder;
  CMediaType type;
  // An output type is derived from the connected input type, and an unconnected decoder has none.
  // The code is an error, not the end of a list, so a caller can tell the two apart.
  EXPECT_EQ(decoder->GetMediaType(0, &type), E_UNEXPECTED);
}

struct OfferCase {
  const char* name;
  std::vector<BYTE> input;
  int channels;
  DWORD rate;
  // The forms at positions 0, 1, ...: the channel mask of an extensible one,
  // 0 for the plain WAVEFORMATEX.
  std::vector<DWORD> masks;
};

// For {0x3F, 0} position 0 must be the extensible form with that mask, position 1 the plain form,
// and position 2 the end of the list. A mask in the input does not guarantee an extensible offer:
// the 7.1 case and the stereo ones expect the plain form only.
const OfferCase kOfferCases[] = {
    {"stereo_44k", wmaV2Format(), 2, 44100, {0}},
    {"mono_22k", wmaV2Format(1, 22050), 1, 22050, {0}},
    {"wma_pro_5_1",
     wmatest::synthesizedFormat(WAVE_FORMAT_WMAUDIO3, 6, 48000, 0x3F, 0xE0, 18), 6, 48000, {0x3F, 0}},
    {"wma_pro_quad",
     wmatest::synthesizedFormat(WAVE_FORMAT_WMAUDIO3, 4, 44100, 0x33, 0xE0, 18), 4, 44100, {0x33, 0}},
    {"wma_pro_7_1",
     wmatest::synthesizedFormat(WAVE_FORMAT_WMAUDIO3, 8, 48000, 0x63F, 0xE0, 18), 8, 48000, {0}},
    {"wma_pro_24_bit_input",
     wmatest::synthesizedFormat(WAVE_FORMAT_WMAUDIO3, 2, 96000, 3, 0xE0, 18, 24), 2, 96000, {0}},
    // The object is asked for 16 bits whatever the input's width.
    {"wma_v2_8_bit_input", wmaV2Format(2, 44100, 8), 2, 44100, {0}},
};

class WmaDecoderOfferTest : public testing::TestWithParam<OfferCase> {};

// Walks the offers from position 0 and checks that all forms of a case describe the same PCM
// layout. The output stays unconnected, so the types come straight from GetMediaType and not from
// a negotiation.
TEST_P(WmaDecoderOfferTest, GetMediaType) {
  const OfferCase& c = GetParam();
  Chain chain(aktest::waveMediaType(c.input), nullptr, false);
  ASSERT_EQ(chain.inputResult(), S_OK);
  CMediaType type;
  EXPECT_EQ(chain.decoder()->GetMediaType(-1, &type), E_INVALIDARG);
  for (size_t i = 0; i < c.masks.size(); ++i) {
    SCOPED_TRACE("position " + std::to_string(i));
    ASSERT_EQ(chain.decoder()->GetMediaType(static_cast<int>(i), &type), S_OK);
    EXPECT_TRUE(*type.Type() == MEDIATYPE_Audio);
    EXPECT_TRUE(*type.Subtype() == MEDIASUBTYPE_PCM);
    EXPECT_TRUE(*type.FormatType() == FORMAT_WaveFormatEx);
    const WAVEFORMATEX w = waveOf(type);
    EXPECT_EQ(w.nChannels, c.channels);
    EXPECT_EQ(w.nSamplesPerSec, c.rate);
    EXPECT_EQ(w.wBitsPerSample, 16);
    // The derived fields must match the layout: 5.1 at 48 kHz has blocks of 2 * 6 = 12 bytes and
    // 576000 bytes a second.
    EXPECT_EQ(w.nBlockAlign, 2 * c.channels);
    EXPECT_EQ(w.nAvgBytesPerSec, 2u * c.channels * c.rate);
    if (c.masks[i]) {
      ASSERT_EQ(type.FormatLength(), sizeof(WAVEFORMATEXTENSIBLE));
      WAVEFORMATEXTENSIBLE x;
      std::memcpy(&x, type.Format(), sizeof(x));
      EXPECT_EQ(x.Format.wFormatTag, WAVE_FORMAT_EXTENSIBLE);
      // An extensible block is 40 bytes long, and the 22 beyond the 18-byte WAVEFORMATEX are what
      // cbSize counts.
      EXPECT_EQ(x.Format.cbSize, 22);
      EXPECT_EQ(x.dwChannelMask, c.masks[i]);
      EXPECT_EQ(x.Samples.wValidBitsPerSample, 16);
      EXPECT_TRUE(x.SubFormat == KSDATAFORMAT_SUBTYPE_PCM);
    } else {
      EXPECT_EQ(type.FormatLength(), sizeof(WAVEFORMATEX));
      EXPECT_EQ(w.wFormatTag, WAVE_FORMAT_PCM);
      EXPECT_EQ(w.cbSize, 0);
    }
  }
  // The position just past the last offer answers with a success code that marks the end, unlike
  // the negative position above, which is an error.
  EXPECT_EQ(chain.decoder()->GetMediaType(static_cast<int>(c.masks.size()), &type),
            VFW_S_NO_MORE_ITEMS);

  // What the decoder object was asked for: 16-bit PCM of the input's layout.
  DMO_MEDIA_TYPE current = {};
  ASSERT_EQ(chain.decoder()->mediaObject()->GetOutputCurrentType(0, &current), S_OK);
  WAVEFORMATEX asked;
  ASSERT_GE(current.cbFormat, sizeof(asked));
  std::memcpy(&asked, current.pbFormat, sizeof(asked));
  // GetOutputCurrentType allocates the format block for its caller, so it is freed here after the
  // fields have been copied out.
  CoTaskMemFree(current.pbFormat);
  EXPECT_EQ(asked.wBitsPerSample, 16);
  EXPECT_EQ(asked.nChannels, c.channels);
}

AKTEST_NAMED_CASES(Cases, WmaDecoderOfferTest, kOfferCases);

TEST(WmaDecoderBufferTest, AsksForEightBuffersOfOneSecond) {
  Chain chain(aktest::waveMediaType(wmaV2Format()));
  ASSERT_TRUE(chain.running());
  IPin* peer = nullptr;
  // The agreed allocator is read from the input pin downstream, which shows what the connection
  // settled on and not merely what the decoder requested.
  ASSERT_EQ(chain.out()->ConnectedTo(&peer), S_OK);
  IMemInputPin* input = nullptr;
  ASSERT_EQ(peer->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input)), S_OK);
  IMemAllocator* allocator = nullptr;
  ASSERT_EQ(input->GetAllocator(&allocator), S_OK);
  ALLOCATOR_PROPERTIES properties = {};
  ASSERT_EQ(allocator->GetProperties(&properties), S_OK);
  EXPECT_EQ(properties.cBuffers, 8);
  // One second of 16-bit stereo at 44.1 kHz: 44100 * 2 * 2 = 176400 bytes.
  EXPECT_EQ(properties.cbBuffer, 176400);
  allocator->Release();
  input->Release();
  peer->Release();

  aktest::Created<CWmaDecoder> unconnected;
  ALLOCATOR_PROPERTIES request = {};
  // The allocator is null, so the decoder must notice the missing input type before it uses the
  // allocator.
  EXPECT_EQ(unconnected->DecideBufferSize(nullptr, &request), E_UNEXPECTED);
}

// ---------------------------------------------------------------------------
// Receive over a scripted object.

TEST(WmaDecoderReceiveTest, AnEmptySampleChangesNothing) {
  ScriptedChain s;
  ASSERT_TRUE(s.chain->running());
  EXPECT_EQ(s.chain->deliver({}, 0, 100), S_OK);
  // The object must not even be offered an empty buffer, so the sample ends in the filter and
  // still reports success.
  EXPECT_EQ(s.object.processInputCalls, 0);
  EXPECT_TRUE(s.chain->renderer()->samples().empty());
}

TEST(WmaDecoderReceiveTest, OutputOfASampleIsPulledWhenTheNextIsRefused) {
  ScriptedChain s;
  ASSERT_TRUE(s.chain->running());
  // The first sample uses the first entry. The second sample is refused, which makes the decoder
  // pull the scripted output, and its repeated offer then takes the last entry.
  s.object.inputResults = {S_OK, DMO_E_NOTACCEPTING, S_OK};
  s.object.outputs = {{S_OK, 17640, false}};
  EXPECT_EQ(s.chain->deliver(bytesOf(743), 5000000, 5100000), S_OK);
  EXPECT_TRUE(s.chain->renderer()->samples().empty()) << "the first sample delivers nothing";
  EXPECT_EQ(s.chain->deliver(bytesOf(743), 6000000, 6100000), S_OK);
  const std::vector<host::ReceivedSample> out = s.chain->renderer()->samples();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].start, 5000000) << "stamped from the first sample's start";
  // 17640 bytes at 176400 bytes a second last 0.1 s, or 1000000 units, so the stop time comes from
  // the amount of PCM and not from the input sample's own stop.
  EXPECT_EQ(out[0].stop, 6000000);
  EXPECT_EQ(out[0].length, 17640);
  EXPECT_TRUE(out[0].syncPoint);
  // The second sample was offered again after the pull.
  EXPECT_EQ(s.object.processInputCalls, 3);
  EXPECT_EQ(s.object.inputLengths, (std::vector<DWORD>{743, 743, 743}));
}

TEST(WmaDecoderReceiveTest, ChunksSplitOverDeliveryBuffersAndTheClockAdvancesByTheWholeChunk) {
  ScriptedChain s(8192);
  ASSERT_TRUE(s.chain->running());
  // Samples two and three are each refused once and accepted on the second offer, so each of them
  // pulls one scripted chunk.
  s.object.inputResults = {S_OK, DMO_E_NOTACCEPTING, S_OK, DMO_E_NOTACCEPTING, S_OK};
  s.object.outputs = {{S_OK, 17640, false}, {S_OK, 4, false}};
  ASSERT_EQ(s.chain->deliver(bytesOf(10), 0, 1), S_OK);
  ASSERT_EQ(s.chain->deliver(bytesOf(10), 1, 2), S_OK);
  ASSERT_EQ(s.chain->deliver(bytesOf(10), 2, 3), S_OK);
  const std::vector<host::ReceivedSample> out = s.chain->renderer()->samples();
  ASSERT_EQ(out.size(), 4u);
  const LONG lengths[] = {8192, 8192, 1256, 4};
  // Offsets within a chunk are rounded down: 8192 * 10000000 / 176400 = 464399. The third part
  // stops at 928798 + 71201 = 999999, yet the next chunk starts at 1000000, because the clock
  // moves by the whole 17640 bytes and does not add up the rounded parts.
  const REFERENCE_TIME starts[] = {0, 464399, 928798, 1000000};
  const REFERENCE_TIME stops[] = {464399, 928798, 999999, 1000226};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE("sample " + std::to_string(i));
    EXPECT_EQ(out[i].length, lengths[i]);
    EXPECT_EQ(out[i].start, starts[i]);
    EXPECT_EQ(out[i].stop, stops[i]);
  }
}

TEST(WmaDecoderReceiveTest, ADiscontinuityMarksOnlyTheFirstBufferOfItsOutput) {
  ScriptedChain s(8192);
  ASSERT_TRUE(s.chain->running());
  s.object.inputResults = {S_OK, DMO_E_NOTACCEPTING, S_OK};
  s.object.outputs = {{S_OK, 17640, false}};
  ASSERT_EQ(s.chain->deliver(bytesOf(10), 0, 1), S_OK);
  // The second sample carries the discontinuity, and its refusal triggers the pull. The chunk then
  // splits into three buffers, and the mark must not be repeated on the later two.
  ASSERT_EQ(s.chain->deliver(bytesOf(10), 1, 2, true, true), S_OK);
  const std::vector<host::ReceivedSample> out = s.chain->renderer()->samples();
  ASSERT_EQ(out.size(), 3u);
  EXPECT_TRUE(out[0].discontinuity);
  EXPECT_FALSE(out[1].discontinuity);
  EXPECT_FALSE(out[2].discontinuity);
}

TEST(WmaDecoderReceiveTest, AFailedInputKeepsItsBytesStagedAndTheNextSampleIsNoSyncPoint) {
  ScriptedChain s;
  ASSERT_TRUE(s.chain->running());
  s.object.inputResults = {E_UNEXPECTED, S_OK};
  EXPECT_EQ(s.chain->deliver(bytesOf(10), 0, 1), E_UNEXPECTED);
  EXPECT_EQ(s.chain->deliver(bytesOf(7), 1, 2), S_OK);
  // The 10 bytes of the failed call stay staged and the next 7 are added behind them, which makes
  // 17. The combined data begins with older bytes, so the second offer loses its sync point flag
  // although the sample itself had one.
  EXPECT_EQ(s.object.inputLengths, (std::vector<DWORD>{10, 17}));
  EXPECT_EQ(s.object.inputFlags,
            (std::vector<DWORD>{DMO_INPUT_DATA_BUFFERF_SYNCPOINT, 0u}));
}

TEST(WmaDecoderReceiveTest, ASampleThatIsNoSyncPointIsOfferedWithoutTheFlag) {
  ScriptedChain s;
  ASSERT_TRUE(s.chain->running());
  EXPECT_EQ(s.chain->deliver(bytesOf(10), 0, 1, false), S_OK);
  EXPECT_EQ(s.object.inputFlags, (std::vector<DWORD>{0u}));
}

// Describes what the object gives while it refuses all input; the fields are copied into the
// script of a fresh chain.
struct StuckCase {
  const char* name;
  std::vector<ScriptedObject::Output> outputs;
  bool endless;
  ScriptedObject::Output endlessOutput;
};

// An object that refuses input and gives nothing would make Receive offer
// the same bytes for ever: the second such round fails it.
const StuckCase kStuckCases[] = {
    {"refuses_input_and_gives_nothing", {}, false, {}},
    {"says_incomplete_but_writes_nothing", {}, true, {S_OK, 0, true}},
    {"gives_one_chunk_then_nothing", {{S_OK, 400, false}}, false, {}},
};

class WmaDecoderStuckObjectTest : public testing::TestWithParam<StuckCase> {};

TEST_P(WmaDecoderStuckObjectTest, ReceiveFailsInsteadOfLoopingForEver) {
  ScriptedChain s;
  ASSERT_TRUE(s.chain->running());
  // A single entry repeats for ever, so the object accepts nothing however often it is asked.
  s.object.inputResults = {DMO_E_NOTACCEPTING};
  s.object.outputs = GetParam().outputs;
  s.object.endless = GetParam().endless;
  s.object.endlessOutput = GetParam().endlessOutput;
  EXPECT_EQ(s.chain->deliver(bytesOf(10), 0, 1), E_FAIL);
  // Three rounds are enough for the longest case: one that yields the 400 bytes and two that yield
  // nothing. A higher count would mean that Receive went on after it should have given up.
  EXPECT_LE(s.object.processInputCalls, 3);
  EXPECT_LE(s.object.processOutputCalls, 3);
}

AKTEST_NAMED_CASES(Cases, WmaDecoderStuckObjectTest, kStuckCases);

TEST(WmaDecoderReceiveTest, AnOutputFailureEndsReceiveWithItAndKeepsTheBytesStaged) {
  ScriptedChain s;
  ASSERT_TRUE(s.chain->running());
  s.object.inputResults = {S_OK, DMO_E_NOTACCEPTING, S_OK};
  s.object.outputs = {{E_UNEXPECTED, 0, false}};
  EXPECT_EQ(s.chain->deliver(bytesOf(10), 0, 1), S_OK);
  EXPECT_EQ(s.chain->deliver(bytesOf(11), 1, 2), E_UNEXPECTED);
  EXPECT_EQ(s.chain->deliver(bytesOf(12), 2, 3), S_OK);
  // The first sample was accepted, so its 10 bytes are gone. The second is refused and its pull
  // fails, which leaves 11 bytes staged; the third adds 12, and 23 are offered together.
  EXPECT_EQ(s.object.inputLengths, (std::vector<DWORD>{10, 11, 23}));
}

TEST(WmaDecoderReceiveTest, ADownstreamSFalseDropsTheRestOfTheChunkButNotItsTime) {
  ScriptedChain s(8192);
  ASSERT_TRUE(s.chain->running());
  s.object.inputResults = {S_OK, DMO_E_NOTACCEPTING, S_OK, DMO_E_NOTACCEPTING, S_OK};
  s.object.outputs = {{S_OK, 17640, false}, {S_OK, 4, false}};
  // The renderer answers S_FALSE to the first buffer, so the remaining two of that chunk are not
  // sent. The source still gets S_OK, and the next chunk starts at 1000000 as if the whole chunk
  // had been delivered.
  s.chain->renderer()->failReceive(1, S_FALSE);
  ASSERT_EQ(s.chain->deliver(bytesOf(10), 0, 1), S_OK);
  EXPECT_EQ(s.chain->deliver(bytesOf(10), 1, 2), S_OK);
  EXPECT_EQ(s.chain->deliver(bytesOf(10), 2, 3), S_OK);
  const std::vector<host::ReceivedSample> out = s.chain->renderer()->samples();
  ASSERT_EQ(out.size(), 1u) << "only the next chunk arrives";
  EXPECT_EQ(out[0].start, 1000000);
  EXPECT_EQ(out[0].length, 4);
}

TEST(WmaDecoderEndOfStreamTest, DrainsTheObjectBeforeTheEndOfStreamGoesOn) {
  ScriptedChain s;
  ASSERT_TRUE(s.chain->running());
  // The input is accepted at once, so nothing is pulled before the end of stream. The second
  // output has no incomplete flag, yet the third must still arrive: the drain ends at S_FALSE and
  // not at a missing flag.
  s.object.outputs = {{S_OK, 400, true}, {S_OK, 400, false}, {S_OK, 800, false}};
  ASSERT_EQ(s.chain->deliver(bytesOf(10), 2000000, 2100000), S_OK);
  EXPECT_EQ(s.chain->renderer()->samples().size(), 0u);
  ASSERT_TRUE(s.chain->finish());
  EXPECT_EQ(s.object.discontinuities, 1);
  const std::vector<host::ReceivedSample> out = s.chain->renderer()->samples();
  ASSERT_EQ(out.size(), 3u) << "pulled until the object has nothing";
  EXPECT_EQ(out[0].start, 2000000);
  EXPECT_EQ(out[1].start, out[0].stop);
  EXPECT_EQ(out[2].start, out[1].stop);
  // 800 bytes last 800 * 10000000 / 176400 = 45351 units, rounded down.
  EXPECT_EQ(out[2].stop, out[2].start + 800 * 10000000LL / 176400);
  EXPECT_EQ(s.chain->renderer()->endOfStreams(), 1);
}

TEST(WmaDecoderEndOfStreamTest, BytesLeftStagedAreOfferedFirstAndAFailedDrainStillEndsTheStream) {
  ScriptedChain s;
  ASSERT_TRUE(s.chain->running());
  s.object.inputResults = {E_UNEXPECTED, S_OK};
  // The drain meets an error at its first pull. The end of stream must be passed on all the same,
  // or the graph would wait for a completion that does not come.
  s.object.outputs = {{E_FAIL, 0, false}};
  EXPECT_EQ(s.chain->deliver(bytesOf(10), 0, 1), E_UNEXPECTED);
  ASSERT_TRUE(s.chain->finish());
  // The second 10 is the offer made at the end of stream: no new sample arrived, so these are the
  // bytes that the failed call left staged.
  EXPECT_EQ(s.object.inputLengths, (std::vector<DWORD>{10, 10}));
  EXPECT_EQ(s.object.discontinuities, 1);
  EXPECT_EQ(s.chain->renderer()->endOfStreams(), 1);
}

TEST(WmaDecoderSegmentTest, ANewSegmentFlushesTheObjectEmptiesTheStagingAndReseedsTheClock) {
  ScriptedChain s;
  ASSERT_TRUE(s.chain->running());
  s.object.inputResults = {E_UNEXPECTED, S_OK, DMO_E_NOTACCEPTING, S_OK};
  s.object.outputs = {{S_OK, 40, false}};
  EXPECT_EQ(s.chain->deliver(bytesOf(10), 1000, 2000), E_UNEXPECTED);
  ASSERT_EQ(s.chain->source()->deliverNewSegment(0, 50000000, 1.0), S_OK);
  EXPECT_EQ(s.object.flushes, 1);
  EXPECT_EQ(s.chain->deliver(bytesOf(5), 7000000, 7100000), S_OK);
  EXPECT_EQ(s.chain->deliver(bytesOf(5), 8000000, 8100000), S_OK);
  // The first 5 after the new segment shows that the 10 staged bytes were dropped, or it would
  // read 15. The last two entries are one sample, refused and then offered again.
  EXPECT_EQ(s.object.inputLengths, (std::vector<DWORD>{10, 5, 5, 5}));
  const std::vector<host::ReceivedSample> out = s.chain->renderer()->samples();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].start, 7000000) << "the first sample after the new segment seeds the clock";
  ASSERT_EQ(s.chain->renderer()->newSegments().size(), 1u);
}

// ---------------------------------------------------------------------------
// CMediaBuffer.

TEST(MediaBufferTest, CopiesIntoAZeroFilledArrayOrWrapsTheCallersMemory) {
  const BYTE bytes[4] = {1, 2, 3, 4};
  // The arguments are the maximum, the source bytes, the current length and whether to copy. Only
  // 3 of the 4 bytes lie within the length, so the fourth must not show up in the zeroed rest.
  CMediaBuffer* copy = new CMediaBuffer(8, bytes, 3, true);
  copy->AddRef();
  BYTE* data = nullptr;
  DWORD length = 0, max = 0;
  ASSERT_EQ(copy->GetBufferAndLength(&data, &length), S_OK);
  ASSERT_EQ(copy->GetMaxLength(&max), S_OK);
  EXPECT_NE(data, bytes);
  EXPECT_EQ(length, 3u);
  EXPECT_EQ(max, 8u);
  EXPECT_EQ(std::vector<BYTE>(data, data + 8), (std::vector<BYTE>{1, 2, 3, 0, 0, 0, 0, 0}));
  EXPECT_EQ(copy->SetLength(9), E_INVALIDARG) << "one above the maximum";
  EXPECT_EQ(copy->SetLength(8), S_OK);
  length = 0;
  EXPECT_EQ(copy->GetBufferAndLength(nullptr, &length), S_OK) << "only a length pointer";
  EXPECT_EQ(length, 8u);
  EXPECT_EQ(copy->GetBufferAndLength(nullptr, nullptr), E_POINTER);
  EXPECT_EQ(copy->GetMaxLength(nullptr), E_POINTER);
  EXPECT_EQ(copy->Release(), 0u);

  // Without the copy the buffer hands out the caller's own pointer, so that memory must outlive
  // the buffer.
  CMediaBuffer* wrap = new CMediaBuffer(4, bytes, 0, false);
  wrap->AddRef();
  ASSERT_EQ(wrap->GetBufferAndLength(&data, &length), S_OK);
  EXPECT_EQ(data, bytes);
  EXPECT_EQ(length, 0u);
  wrap->Release();

  CMediaBuffer* empty = new CMediaBuffer(0, bytes, 0, true);
  empty->AddRef();
  // Starts as a non-null pointer, so the null checked below can only have been written by the
  // call.
  data = const_cast<BYTE*>(bytes);
  ASSERT_EQ(empty->GetBufferAndLength(&data, nullptr), S_OK);
  EXPECT_EQ(data, nullptr) << "a copy of maximum length 0 has no data";
  empty->Release();

  // A length above the maximum is cut to it rather than copied past the array.
  CMediaBuffer* cut = new CMediaBuffer(2, bytes, 4, true);
  cut->AddRef();
  ASSERT_EQ(cut->GetBufferAndLength(&data, &length), S_OK);
  EXPECT_EQ(length, 2u);
  cut->Release();
}

// Checks identity and counting together: both supported interfaces give the same pointer, and each
// successful query adds a reference that is released at once. The final Release can return 0 only
// if all of them balance.
TEST(MediaBufferTest, AnswersItsInterfacesAndCountsFromZero) {
  CMediaBuffer* buffer = new CMediaBuffer(4, nullptr, 0, true);
  EXPECT_EQ(buffer->AddRef(), 1u) << "the creator takes the first reference";
  void* out = nullptr;
  ASSERT_EQ(buffer->QueryInterface(IID_IMediaBuffer, &out), S_OK);
  EXPECT_EQ(out, static_cast<IMediaBuffer*>(buffer));
  static_cast<IMediaBuffer*>(out)->Release();
  ASSERT_EQ(buffer->QueryInterface(IID_IUnknown, &out), S_OK);
  EXPECT_EQ(out, static_cast<IMediaBuffer*>(buffer));
  static_cast<IMediaBuffer*>(out)->Release();
  EXPECT_EQ(buffer->QueryInterface(IID_IMediaObject, &out), E_NOINTERFACE);
  EXPECT_EQ(buffer->NonDelegatingQueryInterface(IID_IMediaBuffer, nullptr), E_POINTER);
  EXPECT_EQ(buffer->Release(), 0u);
}

// ---------------------------------------------------------------------------
// Real WMA packets through the stand-in, against ffmpeg's decode.

const aktest::FilterMaker kWmaDecoder{"WmaDecoder", CWmaDecoder::CreateInstance};

class WmaDecoderFileTest : public testing::TestWithParam<wmatest::WmaSpec> {};

TEST_P(WmaDecoderFileTest, PcmEqualsFfmpegIncludingTheLastFrames) {
  WMATEST_REQUIRE_STREAM(s, GetParam().name);
  aktest::Pcm reference;
  ASSERT_TRUE(wmatest::referencePcm(s, 16, &reference)) << aktest::lastToolOutput();
  const std::vector<host::PushSample> samples = wmatest::pushSamples(s);
  const aktest::PushedDecode d =
      aktest::decodeSamples(kWmaDecoder, aktest::waveMediaType(s.format), samples);
  ASSERT_TRUE(d.ok());
  aktest::Pcm played;
  ASSERT_TRUE(aktest::pcmLayoutOf(d.out.format, &played));
  EXPECT_EQ(played.bits, 16);
  EXPECT_EQ(played.channels, s.wave().nChannels);
  EXPECT_TRUE(aktest::pcmMatches(d.out.pcm, reference));

  // The clock starts at the first packet and runs on without gaps.
  ASSERT_FALSE(d.out.samples.empty());
  EXPECT_EQ(d.out.samples.front().start, samples.front().start);
  // Times are rounded down to whole units, so a buffer may end one unit before the next begins, as
  // 999999 and 1000000 do in the scripted test above.
  for (size_t i = 1; i < d.out.samples.size(); ++i)
    EXPECT_LE(std::abs(d.out.samples[i].start - d.out.samples[i - 1].stop), 1) << "sample " << i;
  const REFERENCE_TIME total = d.out.samples.back().stop - d.out.samples.front().start;
  // The reference length is converted from frames to 100 ns units. The tolerance is one unit for
  // each output sample, since each may add a rounding error.
  EXPECT_NEAR(static_cast<double>(total), reference.frames() * 1e7 / reference.sampleRate,
              static_cast<double>(d.out.samples.size()));
}

TEST_P(WmaDecoderFileTest, PacketsSplitOverSeveralSamplesDecodeTheSame) {
  WMATEST_REQUIRE_STREAM(s, GetParam().name);
  aktest::Pcm reference;
  ASSERT_TRUE(wmatest::referencePcm(s, 16, &reference)) << aktest::lastToolOutput();
  // Each packet in three parts, as fragments of media objects arrive.
  std::vector<host::PushSample> samples;
  for (const host::PushSample& whole : wmatest::pushSamples(s)) {
    // Integer division keeps the parts adjoining with no byte lost: 743 bytes are cut at 247 and
    // 495, which gives parts of 247, 248 and 248.
    const size_t cuts[] = {0, whole.bytes.size() / 3, whole.bytes.size() * 2 / 3, whole.bytes.size()};
    for (int i = 0; i < 3; ++i) {
      host::PushSample part = whole;
      part.bytes.assign(whole.bytes.begin() + static_cast<std::ptrdiff_t>(cuts[i]),
                        whole.bytes.begin() + static_cast<std::ptrdiff_t>(cuts[i + 1]));
      // Only the first part begins a packet, so only it may keep the sync point. All three parts
      // keep the times of the whole packet.
      part.syncPoint = whole.syncPoint && i == 0;
      samples.push_back(part);
    }
  }
  const aktest::PushedDecode d =
      aktest::decodeSamples(kWmaDecoder, aktest::waveMediaType(s.format), samples);
  ASSERT_TRUE(d.ok());
  EXPECT_TRUE(aktest::pcmMatches(d.out.pcm, reference));
}

AKTEST_NAMED_CASES(Files, WmaDecoderFileTest, wmatest::wmaSpecs());

TEST(WmaDecoderFileTest, TheLastPacketsPcmArrivesWithTheEndOfStream) {
  WMATEST_REQUIRE_STREAM(s, "wmav2_stereo_44k");
  aktest::Pcm reference;
  ASSERT_TRUE(wmatest::referencePcm(s, 16, &reference)) << aktest::lastToolOutput();
  Chain chain(aktest::waveMediaType(s.format));
  ASSERT_TRUE(chain.running());
  for (const host::PushSample& sample : wmatest::pushSamples(s))
    ASSERT_EQ(chain.source()->deliver(sample), S_OK);
  const size_t before = chain.renderer()->pcm().size();
  // The reference holds 16-bit samples and pcm() holds bytes, hence the factor of two.
  EXPECT_LT(before, reference.samples.size() * 2) << "the object still holds the last packet";
  ASSERT_TRUE(chain.finish());
  aktest::Pcm played;
  ASSERT_TRUE(aktest::pcmFromBytes(chain.renderer()->pcm(), 16, 2, 44100, &played));
  EXPECT_TRUE(aktest::pcmMatches(played, reference));
}

TEST(WmaDecoderFileTest, AfterANewSegmentTheNextPacketsStartSeedsTheClock) {
  WMATEST_REQUIRE_STREAM(s, "wmav2_stereo_44k");
  Chain chain(aktest::waveMediaType(s.format));
  ASSERT_TRUE(chain.running());
  const std::vector<host::PushSample> samples = wmatest::pushSamples(s);
  // The test uses packets 0 to 9 and then those from 15 on, so there must be enough for both runs.
  ASSERT_GT(samples.size(), 20u);
  for (size_t i = 0; i < 10; ++i) ASSERT_EQ(chain.source()->deliver(samples[i]), S_OK);
  ASSERT_EQ(chain.source()->deliverBeginFlush(), S_OK);
  ASSERT_EQ(chain.source()->deliverEndFlush(), S_OK);
  // Counted after the flush and before the new segment, so out[before] is the first buffer that
  // belongs to the new segment.
  const size_t before = chain.renderer()->samples().size();
  ASSERT_EQ(chain.source()->deliverNewSegment(0, samples.back().stop, 1.0), S_OK);
  // Packets 10 to 14 are left out on purpose for the check: a clock that merely ran on from the
  // tenth packet would stamp the next buffer too early, and only a reseeded one gives the start of
  // packet 15.
  for (size_t i = 15; i < samples.size(); ++i) ASSERT_EQ(chain.source()->deliver(samples[i]), S_OK);
  ASSERT_TRUE(chain.finish());
  const std::vector<host::ReceivedSample> out = chain.renderer()->samples();
  ASSERT_GT(out.size(), before);
  EXPECT_EQ(out[before].start, samples[15].start);
}

}  // namespace
