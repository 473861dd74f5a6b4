// CBaseTransformFilter: any number of output samples per input sample.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>

#include "framework/base_transform_filter.h"
#include "tests/dshow/chain.h"

namespace {

// What Transform does with one input sample: queue `outputs` samples
// (input bytes followed by the output's index), then answer `result`.
struct Step {
  // With 0 the input is consumed and nothing is queued.
  int outputs;
  // Answered after the queueing, so a failure here leaves the step's outputs in the queue.
  HRESULT result;
};

// A transform driven by a script: each input sample uses up one step, and the outputs are tagged
// so that the renderer's bytes show their order. Input and output must have the same type, since
// the bytes are copied unchanged.
class MultiOut : public CBaseTransformFilter {
 public:
  // Takes the creator's reference, which the creator gives up with Release.
  MultiOut() : CBaseTransformFilter(nullptr) { AddRef(); }

  HRESULT Transform(IMediaSample* in) override {
    // With no steps left the filter passes each input on as one output.
    Step step = script.empty() ? Step{1, S_OK} : script.front();
    if (!script.empty()) script.pop_front();
    BYTE* src = nullptr;
    in->GetPointer(&src);
    const LONG n = in->GetActualDataLength();
    for (int i = 0; i < step.outputs; ++i) {
      IMediaSample* out = nullptr;
      HRESULT hr = InitializeOutputSample(in, &out);
      if (FAILED(hr)) return hr;
      BYTE* dst = nullptr;
      out->GetPointer(&dst);
      std::memcpy(dst, src, static_cast<size_t>(n));
      // The tag goes right after the input's bytes, so an output is one byte longer than its input
      // and needs room for it in the 256-byte buffer.
      dst[n] = static_cast<BYTE>(i);
      out->SetActualDataLength(n + 1);
      queueOutputSample(out);
      // Delivery comes after Transform returns, so the queue has to hold a reference of its own
      // once this one is gone.
      out->Release();
    }
    return step.result;
  }
  HRESULT CheckInputType(const CMediaType* mt) override {
    return mt->subtype == MEDIASUBTYPE_PCM ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override {
    return *in == *out ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT DecideBufferSize(IMemAllocator* alloc,
                           ALLOCATOR_PROPERTIES* props) override {
    // As many as the largest step queues, since queued samples keep their buffers until delivery.
    // allBuffersFree also counts on exactly three.
    props->cBuffers = 3;
    props->cbBuffer = 256;
    ALLOCATOR_PROPERTIES actual;
    return alloc->SetProperties(props, &actual);
  }
  HRESULT GetMediaType(int i, CMediaType* mt) override {
    if (i < 0) return E_INVALIDARG;
    // One type is offered, the input pin's current one, and it is the one CheckTransform accepts.
    if (i > 0) return VFW_S_NO_MORE_ITEMS;
    return mt->Set(m_pInput->CurrentMediaType());
  }

  // Tests fill this after connecting; what remains in it tells whether Transform ran.
  std::deque<Step> script;
};

struct MultiChain : Chain {
  // The pointer is set while the base is being constructed. The member must stay without an
  // initialiser, which would run afterwards and overwrite it.
  MultiChain() : Chain(filter = new MultiOut) {}
  MultiOut* filter;

  // The three output buffers are all back in the renderer's allocator.
  bool allBuffersFree() {
    IMemAllocator* alloc = nullptr;
    renderer->pin()->GetAllocator(&alloc);
    // Starts as nulls, so the release loop skips the buffers that were not obtained.
    IMediaSample* s[3] = {};
    // Turns false at the first buffer that cannot be had and stops further requests. As they do
    // not wait, a leaked sample gives false and not a hang.
    bool ok = true;
    for (IMediaSample*& x : s)
      ok = ok && alloc->GetBuffer(&x, nullptr, nullptr, AM_GBF_NOWAIT) == S_OK;
    for (IMediaSample* x : s)
      if (x) x->Release();
    alloc->Release();
    return ok;
  }
};

struct ReceiveCase {
  const char* name;
  std::vector<Step> script;    // one step per input sample
  int failDownstreamAt;        // n-th delivery refused with E_FAIL (0: none)
  std::vector<HRESULT> results;  // what each delivery of an input returns
  std::vector<BYTE> delivered;   // last byte of each output, in order
  // EC_QUALITY_CHANGE events expected at the graph over the whole case.
  int qualityEvents;
};

class BaseTransformReceive : public ::testing::TestWithParam<ReceiveCase> {};

// Plays one case through source, filter and renderer, comparing the code each input gets back,
// then the tags, the events and the buffers left over.
TEST_P(BaseTransformReceive, DeliversTheQueueAsTheStepsSay) {
  const ReceiveCase& c = GetParam();
  MultiChain chain;
  ASSERT_TRUE(chain.connected);
  chain.filter->script.assign(c.script.begin(), c.script.end());
  ASSERT_EQ(S_OK, chain.graph->pause());
  if (c.failDownstreamAt) chain.renderer->failReceive(c.failDownstreamAt, E_FAIL);
  // One input per expected result: the first holds 0x10 at times 0 to 10, the second 0x20 at 10 to
  // 20.
  for (size_t i = 0; i < c.results.size(); ++i) {
    EXPECT_EQ(c.results[i], chain.source->deliver(chain.sample(
                                {static_cast<int>(0x10 * (i + 1))},
                                static_cast<REFERENCE_TIME>(i) * 10,
                                static_cast<REFERENCE_TIME>(i + 1) * 10)))
        << c.name << " input " << i;
  }
  std::vector<BYTE> got;
  for (const host::ReceivedSample& s : chain.renderer->samples()) {
    // One input byte and the tag; the tag is the byte at offset 1.
    ASSERT_EQ(2, s.length);
    got.push_back(chain.renderer->pcm()[s.offset + 1]);
  }
  EXPECT_EQ(c.delivered, got) << c.name;
  EXPECT_EQ(c.qualityEvents, chain.graph->countEvents(EC_QUALITY_CHANGE)) << c.name;
  // Also after a refusal, no undelivered output may keep its buffer.
  EXPECT_TRUE(chain.allBuffersFree()) << c.name;
}

// S_FALSE from Transform reaches the source as S_OK, and two skipped inputs raise one event. When
// the renderer refuses output 1 of 0, 1, 2, the source gets E_FAIL and output 2 is dropped, so the
// next input adds its own 0 and the tags are 0, 0. When Transform itself fails after queueing,
// nothing is delivered at that time, but the output stays queued and goes out ahead of the next
// input's, which again gives 0, 0.
const ReceiveCase kReceiveCases[] = {
    {"three outputs in order", {{3, S_OK}}, 0, {S_OK}, {0, 1, 2}, 0},
    {"no output", {{0, S_OK}}, 0, {S_OK}, {}, 0},
    {"skipped twice: one event",
     {{0, S_FALSE}, {0, S_FALSE}, {1, S_OK}},
     0,
     {S_OK, S_OK, S_OK},
     {0},
     1},
    {"downstream refuses the second of three",
     {{3, S_OK}, {1, S_OK}},
     2,
     {E_FAIL, S_OK},
     {0, 0},
     0},
    {"failure after queueing: delivered first next time",
     {{1, E_OUTOFMEMORY}, {1, S_OK}},
     0,
     {E_OUTOFMEMORY, S_OK},
     {0, 0},
     0},
    {"other success codes pass through",
     {{1, static_cast<HRESULT>(2)}},
     0,
     {static_cast<HRESULT>(2)},
     {0},
     0},
};

INSTANTIATE_TEST_SUITE_P(All, BaseTransformReceive,
                         ::testing::ValuesIn(kReceiveCases));

TEST(BaseTransform, QueuedSampleFromAFailedTransformComesFirst) {
  MultiChain chain;
  ASSERT_TRUE(chain.connected);
  // The tags would be 0 for both outputs, so this test tells them apart by the input bytes 0xA0
  // and 0xB0.
  chain.filter->script = {{1, E_FAIL}, {1, S_OK}};
  ASSERT_EQ(S_OK, chain.graph->pause());
  EXPECT_EQ(E_FAIL, chain.source->deliver(chain.sample({0xA0}, 0, 10)));
  EXPECT_TRUE(chain.renderer->samples().empty());
  EXPECT_EQ(S_OK, chain.source->deliver(chain.sample({0xB0}, 10, 20)));
  auto samples = chain.renderer->samples();
  ASSERT_EQ(2u, samples.size());
  EXPECT_EQ(0xA0, chain.renderer->pcm()[samples[0].offset]);
  EXPECT_EQ(0xB0, chain.renderer->pcm()[samples[1].offset]);
  // The late sample keeps the times of its own input, 0 to 10, and does not take those of the
  // input that pushed it out.
  EXPECT_EQ(0, samples[0].start);
  EXPECT_EQ(20, samples[1].stop);
}

TEST(BaseTransform, OutputsCarryTheInputTimesAndFlags) {
  MultiChain chain;
  ASSERT_TRUE(chain.connected);
  // Two outputs from one input: both carry the full span 500 to 900, which is not divided between
  // them.
  chain.filter->script = {{2, S_OK}};
  ASSERT_EQ(S_OK, chain.graph->run());
  host::PushSample in = chain.sample({1}, 500, 900);
  // Two flags are set and one is cleared, so outputs with fixed flags would not pass.
  in.discontinuity = true;
  in.preroll = true;
  in.syncPoint = false;
  ASSERT_EQ(S_OK, chain.source->deliver(in));
  for (const host::ReceivedSample& s : chain.renderer->samples()) {
    EXPECT_TRUE(s.hasTime && s.hasStop);
    EXPECT_EQ(500, s.start);
    EXPECT_EQ(900, s.stop);
    EXPECT_TRUE(s.discontinuity);
    EXPECT_TRUE(s.preroll);
    EXPECT_FALSE(s.syncPoint);
  }
  // The loop above would pass on an empty list, so the count is checked as well.
  EXPECT_EQ(2u, chain.renderer->samples().size());
  EXPECT_EQ(S_OK, chain.source->deliverEndOfStream());
  EXPECT_EQ(EC_COMPLETE, chain.graph->waitForCompletion(10000));
}

TEST(BaseTransform, ControlStreamSamplesGoStraightDownstream) {
  MultiChain chain;
  ASSERT_TRUE(chain.connected);
  // Had Transform run, three samples would arrive and the script would be empty.
  chain.filter->script = {{3, S_OK}};
  ASSERT_EQ(S_OK, chain.graph->pause());
  IMediaSample* sample = nullptr;
  // The sample is taken from the pin and filled by hand, because the stream id is set through
  // IMediaSample2.
  ASSERT_EQ(S_OK, chain.source->pin()->GetDeliveryBuffer(&sample, nullptr, nullptr, 0));
  IMediaSample2* s2 = nullptr;
  sample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&s2));
  AM_SAMPLE2_PROPERTIES p;
  s2->GetProperties(sizeof(p), reinterpret_cast<BYTE*>(&p));
  p.dwStreamId = AM_STREAM_CONTROL;
  p.lActual = 1;
  // Writes the whole structure back; the buffer pointer in it is the one just read, so it does not
  // change.
  s2->SetProperties(sizeof(p), reinterpret_cast<BYTE*>(&p));
  s2->Release();
  EXPECT_EQ(S_OK, chain.source->pin()->Deliver(sample));
  sample->Release();
  ASSERT_EQ(1u, chain.renderer->samples().size());
  EXPECT_EQ(1u, chain.filter->script.size());  // Transform did not run
}

TEST(BaseTransform, FlushNewSegmentAndEndOfStreamPassDownstream) {
  MultiChain chain;
  ASSERT_TRUE(chain.connected);
  ASSERT_EQ(S_OK, chain.graph->pause());
  EXPECT_EQ(S_OK, chain.source->deliverNewSegment(100, 200, 1.0));
  EXPECT_EQ(S_OK, chain.source->deliverBeginFlush());
  // Between the begin and the end of a flush a sample is turned away with S_FALSE, and the
  // renderer must not see it.
  EXPECT_EQ(S_FALSE, chain.source->deliver(chain.sample({1}, 0, 1)));
  EXPECT_EQ(S_OK, chain.source->deliverEndFlush());
  // Accepted again now that the flush has ended.
  EXPECT_EQ(S_OK, chain.source->deliverEndOfStream());
  EXPECT_EQ(1, chain.renderer->beginFlushes());
  EXPECT_EQ(1, chain.renderer->endFlushes());
  EXPECT_EQ(1, chain.renderer->endOfStreams());
  ASSERT_EQ(1u, chain.renderer->newSegments().size());
  EXPECT_EQ(100, chain.renderer->newSegments()[0].start);
  EXPECT_TRUE(chain.renderer->samples().empty());
}

TEST(BaseTransform, PinIdsAndClassId) {
  MultiOut* filter = new MultiOut;
  EXPECT_EQ(2, filter->GetPinCount());
  IPin* pin = nullptr;
  EXPECT_EQ(S_OK, filter->FindPin(L"XForm In", &pin));
  EXPECT_EQ(static_cast<IPin*>(filter->GetPin(0)), pin);
  // FindPin adds a reference for the caller, while GetPin, used directly above, does not.
  pin->Release();
  EXPECT_EQ(S_OK, filter->FindPin(L"XForm Out", &pin));
  EXPECT_EQ(static_cast<IPin*>(filter->GetPin(1)), pin);
  pin->Release();
  EXPECT_EQ(VFW_E_NOT_FOUND, filter->FindPin(L"In", &pin));
  // The pins are 0 and 1, so index 2 gives null.
  EXPECT_EQ(nullptr, filter->GetPin(2));
  LPWSTR id = nullptr;
  filter->GetPin(0)->QueryId(&id);
  EXPECT_EQ(std::wstring(L"XForm In"), id);
  // The id string is allocated for the caller, who frees it.
  CoTaskMemFree(id);
  CLSID clsid;
  filter->GetClassID(&clsid);
  EXPECT_EQ(GUID_NULL, clsid);
  filter->Release();
}

TEST(BaseTransform, ReceiveCanBlockAsksTheConnectedOutputsPeer) {
  struct Case {
    const char* name;
    bool connectOutput;  // to the renderer, which never blocks
    HRESULT expected;
  } cases[] = {{"output unconnected", false, S_OK},
               {"output connected to a peer that never blocks", true, S_FALSE}};
  for (const Case& c : cases) {
    MultiChain chain;
    ASSERT_TRUE(chain.connected);
    if (!c.connectOutput) {
      // A pin drops just its own side of a connection, so both ends are disconnected.
      ASSERT_EQ(S_OK, chain.renderer->pin()->Disconnect());
      ASSERT_EQ(S_OK, chain.filter->GetPin(1)->Disconnect());
    }
    IMemInputPin* input = nullptr;
    ASSERT_EQ(S_OK, chain.filter->GetPin(0)->QueryInterface(
                        IID_IMemInputPin, reinterpret_cast<void**>(&input)));
    // S_OK means that Receive may block, the answer without a peer to ask; S_FALSE means that it
    // does not.
    EXPECT_EQ(c.expected, input->ReceiveCanBlock()) << c.name;
    input->Release();
  }
}

// Without an input no end of stream can arrive from upstream, so the filter sends it itself when
// it leaves the stopped state.
TEST(BaseTransform, PauseWithoutInputSendsEndOfStreamOnce) {
  MultiChain chain;
  ASSERT_TRUE(chain.connected);
  // Leave the output connected and take the input away.
  ASSERT_EQ(S_OK, chain.source->pin()->Disconnect());
  ASSERT_EQ(S_OK, chain.filter->GetPin(0)->Disconnect());
  ASSERT_EQ(S_OK, chain.graph->pause());
  EXPECT_EQ(1, chain.renderer->endOfStreams());
  ASSERT_EQ(S_OK, chain.graph->run());
  // Going from running back to paused is not a new start, so the count stays at 1.
  ASSERT_EQ(S_OK, chain.graph->pause());
  EXPECT_EQ(1, chain.renderer->endOfStreams());
  chain.graph->stop();
  // After a stop the next pause starts a new stream, which gets its own end: 1 + 1 = 2.
  ASSERT_EQ(S_OK, chain.graph->pause());
  EXPECT_EQ(2, chain.renderer->endOfStreams());
}

}  // namespace
