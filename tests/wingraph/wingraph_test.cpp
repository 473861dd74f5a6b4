// Graphs built by the system's filter graph manager with the host's filters:
// allocators come from the system, end of stream reaches the graph's event
// queue, and the system's seeking pass-through forwards to the pin upstream.
#include <gtest/gtest.h>

#include <control.h>

#include <vector>

#include "framework/class_list.h"
#include "host/testhost/push_source.h"
#include "host/testhost/renderer_filter.h"
#include "host/testhost/source_filter.h"
#include "platform/baseclasses/streams.h"
#include "platform/module_loader.h"

namespace {

// Plays push-source and splitter chains in a graph created through COM and compares what the host
// renderer recorded with what was sent in. The fixture test drives its graph by hand: run, deliver
// samples, end the stream, wait for completion, stop, then read the renderer. The pass-through
// tests connect the pins first, since a position request travels from the renderer's input pin
// over its connection to the output pin upstream. The splitter tests share playEachSplitter, which
// loads the server module, feeds it generated ADTS frames and frees the module last.
CMediaType pcmType() {
  WAVEFORMATEX wfx = {};
  wfx.wFormatTag = WAVE_FORMAT_PCM;
  wfx.nChannels = 2;
  wfx.nSamplesPerSec = 44100;
  wfx.wBitsPerSample = 16;
  wfx.nBlockAlign = 4;
  wfx.nAvgBytesPerSec = 44100 * 4;
  CMediaType type;
  type.SetType(&MEDIATYPE_Audio);
  type.SetSubtype(&MEDIASUBTYPE_PCM);
  type.SetFormatType(&FORMAT_WaveFormatEx);
  type.SetFormat(reinterpret_cast<BYTE*>(&wfx), sizeof(wfx));
  type.SetSampleSize(4);
  return type;
}

// Takes the pointer by reference so that the caller's variable becomes null, which makes a second
// call on it harmless. A pointer that was never filled is skipped.
template <class T>
void release(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

class SystemGraphTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IGraphBuilder, reinterpret_cast<void**>(&m_graph)),
              S_OK);
    ASSERT_EQ(m_graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&m_control)),
              S_OK);
    ASSERT_EQ(m_graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&m_events)),
              S_OK);
  }
  // GoogleTest calls this even when an assertion in SetUp failed, so any of the three pointers may
  // still be null here.
  void TearDown() override {
    if (m_control) m_control->Stop();
    release(m_events);
    release(m_control);
    release(m_graph);
  }

  IGraphBuilder* m_graph = nullptr;
  IMediaControl* m_control = nullptr;
  IMediaEvent* m_events = nullptr;
};

TEST_F(SystemGraphTest, PushSourceToRendererRunsToCompletion) {
  host::CPushSource* source = host::CPushSource::Create(pcmType());
  host::CRendererFilter* renderer = host::CRendererFilter::Create();
  ASSERT_EQ(m_graph->AddFilter(source, L"source"), S_OK);
  ASSERT_EQ(m_graph->AddFilter(renderer, L"renderer"), S_OK);
  // The null media type leaves the choice of format to the two pins. ConnectDirect puts no other
  // filter between them, so the renderer sees the source's bytes unconverted.
  ASSERT_EQ(m_graph->ConnectDirect(source->pin(), renderer->pin(), nullptr), S_OK);

  // Without an allocator of our own on Windows, the pins agreed on the
  // system's.
  ASSERT_NE(source->pin()->allocator(), nullptr);

  ASSERT_EQ(m_control->Run(), S_OK);
  OAFilterState state = State_Stopped;
  // Waits up to 5000 ms for a state change that is still under way, so samples are delivered only
  // to a graph that has reached the running state.
  EXPECT_EQ(m_control->GetState(5000, &state), S_OK);
  EXPECT_EQ(state, State_Running);

  std::vector<BYTE> expected;
  for (int i = 0; i < 8; ++i) {
    host::PushSample sample;
    // Each sample has its own fill value, 1 to 8, so a lost, repeated or reordered sample shows up
    // in the comparison of the 32768 bytes.
    sample.bytes.assign(4096, static_cast<BYTE>(i + 1));
    // 4096 bytes are 1024 frames of 4 bytes; at 44.1 kHz they last 1024 * 10000000 / 44100 =
    // 232199 units of 100 ns, rounded down.
    sample.start = i * 232199LL;
    sample.stop = (i + 1) * 232199LL;
    EXPECT_EQ(source->deliver(sample), S_OK) << i;
    expected.insert(expected.end(), sample.bytes.begin(), sample.bytes.end());
  }
  EXPECT_EQ(source->deliverEndOfStream(), S_OK);

  LONG code = 0;
  EXPECT_EQ(m_events->WaitForCompletion(10000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  EXPECT_EQ(m_control->Stop(), S_OK);
  EXPECT_EQ(renderer->pcm(), expected);
  EXPECT_EQ(renderer->endOfStreams(), 1);

  // Removing a filter drops the graph's hold on it; the test's own reference from Create keeps the
  // object alive until the Release below.
  EXPECT_EQ(m_graph->RemoveFilter(source), S_OK);
  EXPECT_EQ(m_graph->RemoveFilter(renderer), S_OK);
  source->Release();
  renderer->Release();
}

TEST(SystemSeekingPassThruTest, ForwardsToTheConnectedUpstreamPin) {
  host::CPushSource* source = host::CPushSource::Create(pcmType(), 4, 65536, true);
  host::CRendererFilter* renderer = host::CRendererFilter::Create();
  source->setDuration(123456789);
  // The pins connect through a graph of the system's.
  IGraphBuilder* graph = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IGraphBuilder, reinterpret_cast<void**>(&graph)),
            S_OK);
  ASSERT_EQ(graph->AddFilter(source, L"source"), S_OK);
  ASSERT_EQ(graph->AddFilter(renderer, L"renderer"), S_OK);
  ASSERT_EQ(graph->ConnectDirect(source->pin(), renderer->pin(), nullptr), S_OK);

  IMediaSeeking* seeking = nullptr;
  // CreatePosPassThru hands back an IUnknown, although it is stored here in a variable of type
  // IMediaSeeking. Seeking methods must not be called through it: the casts back to IUnknown below
  // use only the methods that both share, and QueryInterface gives the real seeking interface.
  ASSERT_EQ(CreatePosPassThru(nullptr, TRUE, renderer->pin(), reinterpret_cast<IUnknown**>(&seeking)),
            S_OK);
  ASSERT_NE(seeking, nullptr);
  IMediaSeeking* forwarded = nullptr;
  ASSERT_EQ(reinterpret_cast<IUnknown*>(seeking)->QueryInterface(
                IID_IMediaSeeking, reinterpret_cast<void**>(&forwarded)),
            S_OK);
  LONGLONG duration = 0;
  EXPECT_EQ(forwarded->GetDuration(&duration), S_OK);
  EXPECT_EQ(duration, 123456789);
  // Both values are absolute positions in 100 ns units, 0.1 s and 0.2 s. They differ so that the
  // source's log would reveal a swap of the two.
  LONGLONG current = 1000000, stop = 2000000;
  EXPECT_EQ(forwarded->SetPositions(&current, AM_SEEKING_AbsolutePositioning, &stop,
                                    AM_SEEKING_AbsolutePositioning),
            S_OK);
  host::SeekingLog log = source->seekingLog();
  EXPECT_EQ(log.setPositions, 1);
  EXPECT_EQ(log.current, 1000000);
  EXPECT_EQ(log.stop, 2000000);
  // Two references are held on the pass-through, one from its creation and one from
  // QueryInterface. Both go before the graph and the filters that it forwards to.
  forwarded->Release();
  reinterpret_cast<IUnknown*>(seeking)->Release();

  graph->RemoveFilter(source);
  graph->RemoveFilter(renderer);
  graph->Release();
  source->Release();
  renderer->Release();
}

// A stream of `frames` ADTS frames (LC stereo, 44.1 kHz, 107 bytes each) with
// payloads free of sync words: a splitter needs no real audio.
std::vector<BYTE> adtsFrames(int frames) {
  std::vector<BYTE> out;
  for (int f = 0; f < frames; ++f) {
    const BYTE header[] = {0xFF, 0xF1, 0x50, 0x80, 0x0D, 0x7F, 0xFC};
    out.insert(out.end(), header, header + 7);
    // The mask keeps payload bytes at 0x7F or below, so none can equal the 0xFF that begins a
    // header. With the 7 header bytes this makes 107 bytes a frame, 5350 for 50 frames.
    for (int i = 0; i < 100; ++i) out.push_back(static_cast<BYTE>((i + f) & 0x7F));
  }
  return out;
}

// The calling convention is part of the type: a mismatch with the exported function would corrupt
// the stack on 32-bit Windows.
typedef HRESULT(STDMETHODCALLTYPE* GetClassObjectFn)(REFCLSID, REFIID, void**);

// The first pin of `filter` in `direction`, with a reference added.
IPin* firstPin(IBaseFilter* filter, PIN_DIRECTION direction) {
  IEnumPins* pins = nullptr;
  if (FAILED(filter->EnumPins(&pins))) return nullptr;
  IPin* pin = nullptr;
  IPin* found = nullptr;
  // A pin that matches leaves the loop with its reference intact and the caller must release it;
  // the others are released at once. Without a match the loop ends when Next stops returning S_OK,
  // and the result is null.
  while (!found && pins->Next(1, &pin, nullptr) == S_OK) {
    PIN_DIRECTION d;
    if (SUCCEEDED(pin->QueryDirection(&d)) && d == direction)
      found = pin;
    else
      pin->Release();
  }
  pins->Release();
  return found;
}

// Each splitter of the server, made through its class factory, between the
// host's source and renderer in a graph of the system's: it plays to the
// end; with `checkSeeking` the system's seeking pass-through over the
// renderer's pin answers with the splitter's duration.
void playEachSplitter(bool checkSeeking) {
  platform::ModuleHandle server = platform::LoadModule(AK_SERVER_PATH);
  ASSERT_NE(server, nullptr) << platform::LastModuleError();
  auto getClassObject =
      reinterpret_cast<GetClassObjectFn>(platform::GetModuleSymbol(server, "DllGetClassObject"));
  ASSERT_NE(getClassObject, nullptr);

  struct Case {
    ClassRow row;
    std::vector<BYTE> file;
    size_t packets;
    // In 100 ns units: 50 frames of 1024 samples at 44.1 kHz give 11609977, about 1.16 s.
    LONGLONG duration;
    bool checkSeeking;
  } cases[] = {
      {kAACSplitterRow, adtsFrames(50), 50, 50 * 1024 * 10000000LL / 44100, checkSeeking},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(classInfo(c.row).text);
    IClassFactory* factory = nullptr;
    ASSERT_EQ(getClassObject(*classInfo(c.row).clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
              S_OK);
    IBaseFilter* splitter = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&splitter)),
              S_OK);
    factory->Release();

    IGraphBuilder* graph = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               reinterpret_cast<void**>(&graph)),
              S_OK);
    host::CSourceFilter* source = host::CSourceFilter::CreateFromMemory(c.file);
    host::CRendererFilter* renderer = host::CRendererFilter::Create(true);
    ASSERT_EQ(graph->AddFilter(source, L"source"), S_OK);
    ASSERT_EQ(graph->AddFilter(splitter, L"splitter"), S_OK);
    ASSERT_EQ(graph->AddFilter(renderer, L"renderer"), S_OK);
    IPin* input = firstPin(splitter, PINDIR_INPUT);
    ASSERT_NE(input, nullptr);
    ASSERT_EQ(graph->ConnectDirect(source->pin(), input, nullptr), S_OK);
    input->Release();
    // Looked up only after the input is connected, so a splitter that creates its output pins from
    // the stream's contents has them by now.
    IPin* output = firstPin(splitter, PINDIR_OUTPUT);
    ASSERT_NE(output, nullptr);
    ASSERT_EQ(graph->ConnectDirect(output, renderer->pin(), nullptr), S_OK);

    if (c.checkSeeking) {
      // The system's pass-through over the renderer's pin reaches the
      // splitter's output pin.
      IUnknown* passThru = nullptr;
      ASSERT_EQ(CreatePosPassThru(nullptr, TRUE, renderer->pin(), &passThru), S_OK);
      IMediaSeeking* seeking = nullptr;
      ASSERT_EQ(passThru->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)),
                S_OK);
      LONGLONG duration = 0;
      EXPECT_EQ(seeking->GetDuration(&duration), S_OK);
      // The tolerance of 10000 units is 1 ms, which leaves room for rounding in the splitter's own
      // calculation.
      EXPECT_NEAR(static_cast<double>(duration), static_cast<double>(c.duration), 10000.0);
      seeking->Release();
      passThru->Release();
    }

    IMediaControl* control = nullptr;
    IMediaEvent* events = nullptr;
    ASSERT_EQ(graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control)), S_OK);
    ASSERT_EQ(graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events)), S_OK);
    EXPECT_EQ(control->Run(), S_OK);
    LONG code = 0;
    EXPECT_EQ(events->WaitForCompletion(20000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    EXPECT_EQ(control->Stop(), S_OK);
    // Each ADTS frame must arrive as one sample of its own, so 50 frames give 50 samples.
    EXPECT_EQ(renderer->samples().size(), c.packets);
    EXPECT_EQ(renderer->endOfStreams(), 1);

    output->Release();
    events->Release();
    control->Release();
    graph->RemoveFilter(renderer);
    graph->RemoveFilter(splitter);
    graph->RemoveFilter(source);
    graph->Release();
    renderer->Release();
    source->Release();
    splitter->Release();
  }
  // The splitter's code lives in this module, so it may be unloaded only after the last reference
  // to the splitter is gone.
  EXPECT_TRUE(platform::FreeModule(server));
}

TEST(SystemGraphSplitterTest, SourceSplitterRendererPlaysToTheEnd) { playEachSplitter(false); }

// The pass-through asks the pin upstream of the renderer for IMediaSeeking.
TEST(SystemGraphSplitterTest, SeekingPassThruAnswersWithTheSplittersDuration) {
  playEachSplitter(true);
}

}  // namespace
