// The seeking pass-through: a transform output pin's IMediaSeeking answered
// by the upstream peer of its input pin.
#include <gtest/gtest.h>

#include "tests/dshow/chain.h"

namespace {

// Checks that seeking calls made on a transform's output pin travel through its input pin to
// whatever is connected upstream. A Chain supplies source, Copy filter and renderer, connected but
// never run, and the source logs the seeks it receives. Further tests cover an upstream that
// cannot answer, and the pass-through object created on its own, which needs Init before it offers
// seeking.
AK_DEFINE_GUID(CLSID_Seeker, 0x5e3a2b1c, 0x7d4e, 0x4f60, 0x91, 0x82, 0xa3, 0xb4,
               0xc5, 0xd6, 0xe7, 0xf8);

// Accepts every type and leaves Transform alone, since these tests connect pins but stream no
// samples.
class Copy : public CTransformFilter {
 public:
  Copy() : CTransformFilter(L"copy", nullptr, CLSID_Seeker) { AddRef(); }
  HRESULT CheckInputType(const CMediaType*) override { return S_OK; }
  HRESULT CheckTransform(const CMediaType*, const CMediaType*) override {
    return S_OK;
  }
  HRESULT DecideBufferSize(IMemAllocator* alloc,
                           ALLOCATOR_PROPERTIES* props) override {
    props->cBuffers = 1;
    props->cbBuffer = 16;
    ALLOCATOR_PROPERTIES actual;
    return alloc->SetProperties(props, &actual);
  }
  // Offers one type, the one its input is connected with, so the output can only be negotiated
  // after the input.
  HRESULT GetMediaType(int i, CMediaType* mt) override {
    if (i != 0) return VFW_S_NO_MORE_ITEMS;
    return mt->Set(m_pInput->CurrentMediaType());
  }
};

// Returns a reference the caller must release. A failed query is recorded without ending the test,
// so callers check for null themselves.
IMediaSeeking* seekingOf(IPin* pin) {
  IMediaSeeking* seeking = nullptr;
  EXPECT_EQ(S_OK, pin->QueryInterface(IID_IMediaSeeking,
                                      reinterpret_cast<void**>(&seeking)));
  return seeking;
}

TEST(SeekingPassThru, ForwardsToTheUpstreamPeer) {
  Chain chain(new Copy, 4, /*withSeeking=*/true);
  ASSERT_TRUE(chain.connected);
  chain.source->setDuration(123456789);
  // Declared after the chain and therefore released before it, while the filters still exist.
  Releaser<IMediaSeeking> seeking(seekingOf(chain.middle->GetPin(1)));
  ASSERT_NE(nullptr, seeking.get());

  LONGLONG duration = 0;
  EXPECT_EQ(S_OK, seeking->GetDuration(&duration));
  EXPECT_EQ(123456789, duration);
  // Positions are in units of 100 ns, so this seeks to 4 s with a stop at 8 s.
  LONGLONG current = 40000000, stop = 80000000;
  EXPECT_EQ(S_OK, seeking->SetPositions(&current, AM_SEEKING_AbsolutePositioning,
                                        &stop, AM_SEEKING_AbsolutePositioning));
  host::SeekingLog log = chain.source->seekingLog();
  EXPECT_EQ(1, log.setPositions);
  EXPECT_EQ(40000000, log.current);
  EXPECT_EQ(80000000, log.stop);
  GUID format;
  EXPECT_EQ(S_OK, seeking->GetTimeFormat(&format));
  EXPECT_EQ(TIME_FORMAT_MEDIA_TIME, format);
  EXPECT_EQ(E_INVALIDARG, seeking->SetRate(-1.0));
  // The peer's own answer comes back unchanged.
  EXPECT_EQ(E_NOTIMPL, seeking->GetCurrentPosition(&current));

  // The pass-through is part of the pin: it answers the pin's interfaces.
  IPin* pin = nullptr;
  // Querying the seeking interface for IPin must lead back to the same pin, as COM identity
  // requires of interfaces on one object.
  EXPECT_EQ(S_OK, seeking->QueryInterface(IID_IPin, reinterpret_cast<void**>(&pin)));
  EXPECT_EQ(static_cast<IPin*>(chain.middle->GetPin(1)), pin);
  pin->Release();
}

// The output pin hands out its seeking interfaces whatever is upstream; the lack of a peer shows
// only when a method is called, as E_NOTIMPL in both cases.
TEST(SeekingPassThru, FailsCleanlyWithoutASeekingPeer) {
  struct Case {
    const char* name;
    bool connectInput;
  } cases[] = {{"peer without IMediaSeeking", true}, {"input not connected", false}};
  for (const Case& c : cases) {
    Chain chain(new Copy, 4, /*withSeeking=*/false);
    if (!c.connectInput) {
      // Each Disconnect clears one end, so undoing two connections takes four calls.
      chain.middle->GetPin(1)->Disconnect();
      chain.renderer->pin()->Disconnect();
      chain.middle->GetPin(0)->Disconnect();
      chain.source->pin()->Disconnect();
    }
    Releaser<IMediaSeeking> seeking(seekingOf(chain.middle->GetPin(1)));
    ASSERT_NE(nullptr, seeking.get()) << c.name;
    LONGLONG duration = 0, current = 0;
    EXPECT_EQ(E_NOTIMPL, seeking->GetDuration(&duration)) << c.name;
    EXPECT_EQ(E_NOTIMPL,
              seeking->SetPositions(&current, AM_SEEKING_AbsolutePositioning,
                                    nullptr, 0))
        << c.name;
    // IMediaPosition follows the same route and must give the same answer.
    IMediaPosition* position = nullptr;
    ASSERT_EQ(S_OK, chain.middle->GetPin(1)->QueryInterface(
                        IID_IMediaPosition, reinterpret_cast<void**>(&position)));
    REFTIME length = 0;
    EXPECT_EQ(E_NOTIMPL, position->get_Duration(&length)) << c.name;
    position->Release();
  }
}

TEST(SeekingPassThru, CreatedDirectlyAnswersSeekingOnlyAfterInit) {
  IUnknown* object = nullptr;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_SeekingPassThru, nullptr,
                                   CLSCTX_INPROC_SERVER, IID_IUnknown,
                                   reinterpret_cast<void**>(&object)));
  IMediaSeeking* seeking = nullptr;
  EXPECT_EQ(E_NOINTERFACE, object->QueryInterface(
                               IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)));
  ISeekingPassThru* passThru = nullptr;
  ASSERT_EQ(S_OK, object->QueryInterface(IID_ISeekingPassThru,
                                         reinterpret_cast<void**>(&passThru)));
  // The rejected null pin leaves the object uninitialised, so the valid Init below can still
  // succeed.
  EXPECT_EQ(E_POINTER, passThru->Init(FALSE, nullptr));

  host::CPushSource* source = host::CPushSource::Create(pcmType(), 1, 16, true);
  host::CRendererFilter* renderer = host::CRendererFilter::Create();
  ASSERT_EQ(S_OK, source->pin()->Connect(renderer->pin(), nullptr));
  source->setDuration(42);
  // Init takes the renderer's input pin and the calls go to its peer, the source, which is why the
  // duration read back is 42. A second Init is refused.
  EXPECT_EQ(S_OK, passThru->Init(TRUE, renderer->pin()));
  EXPECT_EQ(E_FAIL, passThru->Init(TRUE, renderer->pin()));
  ASSERT_EQ(S_OK, object->QueryInterface(IID_IMediaSeeking,
                                         reinterpret_cast<void**>(&seeking)));
  LONGLONG duration = 0;
  EXPECT_EQ(S_OK, seeking->GetDuration(&duration));
  EXPECT_EQ(42, duration);
  // The pass-through works on the renderer's pin, so its references are dropped before the filters
  // are taken apart.
  seeking->Release();
  passThru->Release();
  object->Release();

  source->pin()->Disconnect();
  renderer->pin()->Disconnect();
  source->Release();
  renderer->Release();
}

TEST(SeekingPassThru, AggregationNeedsIUnknown) {
  // This pointer is no real object, so the request must be refused before anything is called on
  // it. COM allows an aggregated object to be created only through IUnknown.
  IUnknown* outer = reinterpret_cast<IUnknown*>(1);
  IUnknown* object = nullptr;
  EXPECT_EQ(CLASS_E_NOAGGREGATION,
            CoCreateInstance(CLSID_SeekingPassThru, outer, CLSCTX_INPROC_SERVER,
                             IID_IMediaSeeking, reinterpret_cast<void**>(&object)));
}

}  // namespace
