// The one-in one-out CTransformFilter between a push source and the host
// renderer.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/dshow/chain.h"

namespace {

// Streams samples through a copying CTransformFilter and checks what the renderer receives and
// what the source gets back from each delivery. Test code pushes samples by hand through the
// Chain's source, the filter copies or skips them, and the renderer records data, times, flags,
// segments and flushes. The graph or the filters must be paused or running before a sample is
// delivered. The last test uses the filter without a Chain to check pin ids and the order of
// connection.
AK_DEFINE_GUID(CLSID_PassThrough, 0x9a3c1d2e, 0x0b4f, 0x4c5d, 0x8e, 0x6f, 0x70,
               0x81, 0x92, 0xa3, 0xb4, 0xc5);

// Copies PCM through; skips a sample whose first byte is 0xFF.
class PassThrough : public CTransformFilter {
 public:
  PassThrough() : CTransformFilter(L"pass", nullptr, CLSID_PassThrough) {
    AddRef();
  }
  HRESULT CheckInputType(const CMediaType* mt) override {
    return mt->subtype == MEDIASUBTYPE_PCM ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  // Input and output types must be identical because Transform copies bytes without converting
  // them.
  HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override {
    return *in == *out ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT DecideBufferSize(IMemAllocator* alloc,
                           ALLOCATOR_PROPERTIES* props) override {
    props->cBuffers = 2;
    props->cbBuffer = 4096;
    ALLOCATOR_PROPERTIES actual;
    return alloc->SetProperties(props, &actual);
  }
  HRESULT GetMediaType(int i, CMediaType* mt) override {
    if (i < 0) return E_INVALIDARG;
    if (i > 0) return VFW_S_NO_MORE_ITEMS;
    // Mirrors the input connection's type, the only one CheckTransform can accept.
    return mt->Set(m_pInput->CurrentMediaType());
  }
  HRESULT Transform(IMediaSample* in, IMediaSample* out) override {
    BYTE* src = nullptr;
    BYTE* dst = nullptr;
    in->GetPointer(&src);
    out->GetPointer(&dst);
    LONG n = in->GetActualDataLength();
    // S_FALSE drops the sample without an error: nothing goes downstream and the source still sees
    // S_OK. Testing n first keeps an empty sample from having its first byte read.
    if (n > 0 && src[0] == 0xFF) return S_FALSE;
    std::memcpy(dst, src, static_cast<size_t>(n));
    // The output buffer can be larger than the data, so its used length must be set. Times and
    // flags are not touched here; the base class carries them over.
    out->SetActualDataLength(n);
    ++transforms;
    return S_OK;
  }
  HRESULT StartStreaming() override {
    ++starts;
    return S_OK;
  }
  int transforms = 0;
  int starts = 0;
};

TEST(TransformFilter, CarriesSamplesWithTheirTimesAndFlags) {
  // The chain takes over the constructor's reference, so the test never releases the filter and
  // may use this pointer only while the chain lives.
  PassThrough* filter = new PassThrough;
  Chain chain(filter);
  ASSERT_TRUE(chain.connected);
  ASSERT_EQ(S_OK, chain.graph->run());
  // Running a stopped graph passes through pause, yet streaming starts just once.
  EXPECT_EQ(1, filter->starts);

  EXPECT_EQ(S_OK, chain.source->deliverNewSegment(0, 50000000, 1.0));
  host::PushSample first = chain.sample({1, 2, 3, 4}, 0, 100);
  first.discontinuity = true;
  EXPECT_EQ(S_OK, chain.source->deliver(first));
  host::PushSample second = chain.sample({5, 6, 7, 8}, 100, 200);
  second.syncPoint = false;
  EXPECT_EQ(S_OK, chain.source->deliver(second));
  EXPECT_EQ(S_OK, chain.source->deliverEndOfStream());
  // Waiting for completion ensures the renderer has handled everything before its records are
  // read.
  EXPECT_EQ(EC_COMPLETE, chain.graph->waitForCompletion(10000));

  EXPECT_EQ(bytesOf({1, 2, 3, 4, 5, 6, 7, 8}), chain.renderer->pcm());
  auto samples = chain.renderer->samples();
  ASSERT_EQ(2u, samples.size());
  EXPECT_EQ(0, samples[0].start);
  EXPECT_EQ(100, samples[0].stop);
  EXPECT_TRUE(samples[0].discontinuity);
  EXPECT_TRUE(samples[0].syncPoint);
  EXPECT_EQ(200, samples[1].stop);
  EXPECT_FALSE(samples[1].discontinuity);
  EXPECT_FALSE(samples[1].syncPoint);
  ASSERT_EQ(1u, chain.renderer->newSegments().size());
  EXPECT_EQ(50000000, chain.renderer->newSegments()[0].stop);
  EXPECT_EQ(1, chain.renderer->endOfStreams());
}

// Two skips in one streaming session raise a single event. Stop and pause begin a new session, so
// the third skip raises another and the total becomes 2.
TEST(TransformFilter, SkippedSamplesSendOneQualityChangePerPause) {
  PassThrough* filter = new PassThrough;
  Chain chain(filter);
  ASSERT_TRUE(chain.connected);
  ASSERT_EQ(S_OK, chain.graph->pause());
  EXPECT_EQ(S_OK, chain.source->deliver(chain.sample({0xFF}, 0, 1)));
  EXPECT_EQ(S_OK, chain.source->deliver(chain.sample({0xFF}, 1, 2)));
  EXPECT_EQ(S_OK, chain.source->deliver(chain.sample({9}, 2, 3)));
  EXPECT_EQ(1, chain.graph->countEvents(EC_QUALITY_CHANGE));
  EXPECT_EQ(bytesOf({9}), chain.renderer->pcm());
  chain.graph->stop();
  chain.graph->pause();
  EXPECT_EQ(S_OK, chain.source->deliver(chain.sample({0xFF}, 3, 4)));
  EXPECT_EQ(2, chain.graph->countEvents(EC_QUALITY_CHANGE));
}

TEST(TransformFilter, FlushPassesDownstreamAndStopsDelivery) {
  PassThrough* filter = new PassThrough;
  Chain chain(filter);
  ASSERT_TRUE(chain.connected);
  ASSERT_EQ(S_OK, chain.graph->pause());
  EXPECT_EQ(S_OK, chain.source->deliverBeginFlush());
  // While flushing the input pin refuses samples quietly.
  EXPECT_EQ(S_FALSE, chain.source->deliver(chain.sample({1}, 0, 1)));
  EXPECT_EQ(S_OK, chain.source->deliverEndFlush());
  EXPECT_EQ(S_OK, chain.source->deliver(chain.sample({2}, 0, 1)));
  EXPECT_EQ(1, chain.renderer->beginFlushes());
  EXPECT_EQ(1, chain.renderer->endFlushes());
  EXPECT_EQ(bytesOf({2}), chain.renderer->pcm());
  // A sample refused during a flush does not count as skipped, so no quality event is raised.
  EXPECT_EQ(0, chain.graph->countEvents(EC_QUALITY_CHANGE));
}

TEST(TransformFilter, StoppedFilterRefusesSamples) {
  PassThrough* filter = new PassThrough;
  Chain chain(filter);
  ASSERT_TRUE(chain.connected);
  // Paused source and renderer but a stopped transform.
  chain.renderer->Pause();
  chain.source->Pause();
  EXPECT_EQ(VFW_E_WRONG_STATE, chain.source->deliver(chain.sample({1}, 0, 1)));
  chain.source->Stop();
  chain.renderer->Stop();
}

TEST(TransformFilter, PinsAnswerToTheirIdsAndConnectionRules) {
  PassThrough* filter = new PassThrough;
  IPin* pin = nullptr;
  EXPECT_EQ(S_OK, filter->FindPin(L"In", &pin));
  EXPECT_EQ(static_cast<IPin*>(filter->GetPin(0)), pin);
  LPWSTR id = nullptr;
  pin->QueryId(&id);
  EXPECT_EQ(std::wstring(L"In"), id);
  CoTaskMemFree(id);
  pin->Release();
  EXPECT_EQ(S_OK, filter->FindPin(L"Out", &pin));
  pin->Release();
  // Lookup goes by the ids `In` and `Out`, so a longer name is not found.
  EXPECT_EQ(VFW_E_NOT_FOUND, filter->FindPin(L"XForm In", &pin));

  // The output pin connects only after the input pin.
  host::CRendererFilter* renderer = host::CRendererFilter::Create();
  CMediaType pcm = pcmType();
  // With a full type the output pin's own error comes back, as it has no input type to check
  // against. With no type given there is simply no candidate to try.
  EXPECT_EQ(E_UNEXPECTED, filter->GetPin(1)->Connect(renderer->pin(), &pcm));
  EXPECT_EQ(VFW_E_NO_ACCEPTABLE_TYPES,
            filter->GetPin(1)->Connect(renderer->pin(), nullptr));
  renderer->Release();
  filter->Release();
}

}  // namespace
