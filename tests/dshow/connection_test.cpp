// Pin connection through CBasePin negotiation and its refusals.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/dshow/test_types.h"

namespace {

// Connects a scripted output pin to a scripted input pin and checks which media type wins, which
// HRESULT each refusal gives and what state is left behind. Tests steer the pins through public
// fields: lists of offered and accepted types, and results that make a connection step fail on
// demand. Counters in the pins record the calls the base classes make back into them. Pair builds
// and tears down both filters, and tests negotiate by calling Connect on the output pin, with
// nullptr or with a type that narrows the choice. The last tests cover the enumerators and how
// filter state affects the allocator.
AK_DEFINE_GUID(CLSID_TestFilter, 0x11111111, 0x2222, 0x3333, 0x44, 0x44, 0x55,
               0x55, 0x55, 0x55, 0x55, 0x55);


class OutPin : public CBaseOutputPin {
 public:
  OutPin(CBaseFilter* filter, CCritSec* lock)
      : CBaseOutputPin(L"out pin", filter, lock, nullptr, L"Out") {}

  // Compares whole types, format block included, so a type with an offered subtype but a different
  // format is still refused with S_FALSE.
  HRESULT CheckMediaType(const CMediaType* pmt) override {
    for (const CMediaType& t : offered)
      if (*pmt == t) return S_OK;
    return S_FALSE;
  }
  // Offers the types in list order. VFW_S_NO_MORE_ITEMS is a success code, so a caller must
  // compare against S_OK: with two entries, indexes 0 and 1 give types and 2 ends the list.
  HRESULT GetMediaType(int i, CMediaType* pmt) override {
    if (i < 0) return E_INVALIDARG;
    if (i >= static_cast<int>(offered.size())) return VFW_S_NO_MORE_ITEMS;
    return pmt->Set(offered[i]);
  }
  HRESULT DecideBufferSize(IMemAllocator* alloc,
                           ALLOCATOR_PROPERTIES* props) override {
    // Failing here, before the allocator is touched, makes the connection fail late, when the
    // input pin has already accepted it.
    if (FAILED(sizeResult)) return sizeResult;
    props->cBuffers = 2;
    props->cbBuffer = 100;
    ALLOCATOR_PROPERTIES actual;
    return alloc->SetProperties(props, &actual);
  }
  // The count goes up before the base class runs, and the base call has to stay because it gives
  // up what the connection acquired.
  HRESULT BreakConnect() override {
    ++breakConnects;
    return CBaseOutputPin::BreakConnect();
  }

  std::vector<CMediaType> offered;
  HRESULT sizeResult = S_OK;
  int breakConnects = 0;
};

class InPin : public CBaseInputPin {
 public:
  InPin(CBaseFilter* filter, CCritSec* lock)
      : CBaseInputPin(L"in pin", filter, lock, nullptr, L"In") {}

  // Looks at the subtype alone, unlike OutPin, so the input side can accept a type without
  // offering it.
  HRESULT CheckMediaType(const CMediaType* pmt) override {
    for (const GUID& g : acceptedSubtypes)
      if (pmt->subtype == g) return S_OK;
    return S_FALSE;
  }
  HRESULT GetMediaType(int i, CMediaType* pmt) override {
    if (i < 0) return E_INVALIDARG;
    if (i >= static_cast<int>(offered.size())) return VFW_S_NO_MORE_ITEMS;
    return pmt->Set(offered[i]);
  }
  // Counts the call first, then lets completeResult veto the connection before the base class
  // completes it.
  HRESULT CompleteConnect(IPin* pin) override {
    ++completeConnects;
    if (FAILED(completeResult)) return completeResult;
    return CBaseInputPin::CompleteConnect(pin);
  }
  HRESULT BreakConnect() override {
    ++breakConnects;
    return CBaseInputPin::BreakConnect();
  }

  std::vector<GUID> acceptedSubtypes;
  std::vector<CMediaType> offered;
  HRESULT completeResult = S_OK;
  int completeConnects = 0;
  int breakConnects = 0;
};

template <typename Pin>
class OnePinFilter : public CBaseFilter {
 public:
  // A new filter starts with a count of zero; this AddRef makes `new` hand back one owned
  // reference, which the creator must Release.
  OnePinFilter() : CBaseFilter(L"test", nullptr, &m_lock, CLSID_TestFilter), pin(this, &m_lock) {
    AddRef();
  }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &pin : nullptr; }
  // Declared before the pin that is given its address, so the lock is constructed first and
  // destroyed last.
  CCritSec m_lock;
  Pin pin;
};

typedef OnePinFilter<OutPin> OutFilter;
typedef OnePinFilter<InPin> InFilter;

struct Pair {
  // The output pin offers 0x50 ahead of PCM while the input pin accepts PCM alone and offers
  // nothing, so a free negotiation has to pass over the first candidate to succeed.
  Pair() {
    out->pin.offered = {tagType(0x50), pcmType()};
    in->pin.acceptedSubtypes = {MEDIASUBTYPE_PCM};
  }
  // Disconnect works on one side only, hence both calls. It is refused unless the filter is
  // stopped, so a test that pauses or runs a filter must stop it before the Pair goes out of
  // scope.
  ~Pair() {
    out->pin.Disconnect();
    in->pin.Disconnect();
    out->Release();
    in->Release();
  }
  OutFilter* out = new OutFilter;
  InFilter* in = new InFilter;
};

TEST(Connection, NegotiatesTheTypeBothPinsAccept) {
  Pair p;
  ASSERT_EQ(S_OK, p.out->pin.Connect(&p.in->pin, nullptr));
  EXPECT_TRUE(p.out->pin.IsConnected());
  EXPECT_TRUE(p.in->pin.IsConnected());
  EXPECT_TRUE(p.out->pin.CurrentMediaType() == pcmType());
  EXPECT_TRUE(p.in->pin.CurrentMediaType() == pcmType());

  AM_MEDIA_TYPE mt;
  ASSERT_EQ(S_OK, p.in->pin.ConnectionMediaType(&mt));
  EXPECT_EQ(MEDIASUBTYPE_PCM, mt.subtype);
  EXPECT_EQ(sizeof(WAVEFORMATEX), mt.cbFormat);
  // ConnectionMediaType hands out a copy whose format block belongs to the caller.
  FreeMediaType(mt);

  IPin* peer = nullptr;
  ASSERT_EQ(S_OK, p.in->pin.ConnectedTo(&peer));
  EXPECT_EQ(static_cast<IPin*>(&p.out->pin), peer);
  peer->Release();

  // The output pin took an allocator and sized it.
  IMemAllocator* alloc = nullptr;
  ASSERT_EQ(S_OK, p.in->pin.GetAllocator(&alloc));
  ALLOCATOR_PROPERTIES props;
  alloc->GetProperties(&props);
  EXPECT_EQ(2, props.cBuffers);
  EXPECT_EQ(100, props.cbBuffer);
  alloc->Release();

  EXPECT_EQ(S_OK, p.out->pin.Disconnect());
  EXPECT_EQ(S_OK, p.in->pin.Disconnect());
  // The pin is already disconnected, which is reported as S_FALSE and not as an error.
  EXPECT_EQ(S_FALSE, p.in->pin.Disconnect());
  EXPECT_EQ(VFW_E_NOT_CONNECTED, p.in->pin.ConnectionMediaType(&mt));
}

// The partial type has no format type, so it acts as a filter over the offered types: 0x50 fails
// on the subtype and the full PCM type, format included, is what gets connected.
TEST(Connection, PartialTypeSelectsAmongOfferedTypes) {
  Pair p;
  CMediaType partial;
  partial.InitMediaType();
  partial.SetType(&MEDIATYPE_Audio);
  partial.SetSubtype(&MEDIASUBTYPE_PCM);
  ASSERT_EQ(S_OK, p.out->pin.Connect(&p.in->pin, &partial));
  EXPECT_TRUE(p.in->pin.CurrentMediaType() == pcmType());
}

// One refused operation: `attempt` does its own setup on a fresh Pair and returns the HRESULT to
// compare with `expected`.
struct Refusal {
  const char* name;
  std::function<HRESULT(Pair&)> attempt;
  HRESULT expected;
};

class Refusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(Refusals, FailsWithTheDocumentedCode) {
  Pair p;
  EXPECT_EQ(GetParam().expected, GetParam().attempt(p)) << GetParam().name;
}

const Refusal kRefusals[] = {
    {"output filter not stopped",
     [](Pair& p) {
       p.out->Pause();
       HRESULT hr = p.out->pin.Connect(&p.in->pin, nullptr);
       // Stopping before returning lets the Pair destructor disconnect its pins.
       p.out->Stop();
       return hr;
     },
     VFW_E_NOT_STOPPED},
    {"input filter not stopped",
     [](Pair& p) {
       p.in->Pause();
       HRESULT hr = p.out->pin.Connect(&p.in->pin, nullptr);
       p.in->Stop();
       return hr;
     },
     VFW_E_NOT_STOPPED},
    {"already connected",
     [](Pair& p) {
       p.out->pin.Connect(&p.in->pin, nullptr);
       return p.out->pin.Connect(&p.in->pin, nullptr);
     },
     VFW_E_ALREADY_CONNECTED},
    {"input already connected",
     [](Pair& p) {
       p.out->pin.Connect(&p.in->pin, nullptr);
       CMediaType mt = pcmType();
       // Calls the input pin directly, because Connect on the output pin would be refused by the
       // output side first and never reach this check.
       return p.in->pin.ReceiveConnection(&p.out->pin, &mt);
     },
     VFW_E_ALREADY_CONNECTED},
    {"given type not accepted downstream",
     [](Pair& p) {
       // The output pin offers 0x50 and so passes it; the refusal comes from the input pin.
       CMediaType mt = tagType(0x50);
       return p.out->pin.Connect(&p.in->pin, &mt);
     },
     VFW_E_TYPE_NOT_ACCEPTED},
    {"given type not offered upstream",
     [](Pair& p) {
       CMediaType mt = tagType(0x55);
       // The input pin is made to accept 0x55, leaving the output pin's own check as the one that
       // refuses it.
       p.in->pin.acceptedSubtypes.push_back(mt.subtype);
       return p.out->pin.Connect(&p.in->pin, &mt);
     },
     VFW_E_TYPE_NOT_ACCEPTED},
    {"no type in common",
     [](Pair& p) {
       // With no type given, each candidate fails in turn and the result is the general
       // VFW_E_NO_ACCEPTABLE_TYPES, not the code used for one specific type.
       p.in->pin.acceptedSubtypes.clear();
       return p.out->pin.Connect(&p.in->pin, nullptr);
     },
     VFW_E_NO_ACCEPTABLE_TYPES},
    {"same direction",
     [](Pair& p) {
       InFilter* other = new InFilter;
       // PCM is acceptable to the receiving pin, so the direction is the only ground for refusal.
       CMediaType mt = pcmType();
       HRESULT hr = p.in->pin.ReceiveConnection(&other->pin, &mt);
       other->Release();
       return hr;
     },
     VFW_E_INVALID_DIRECTION},
    {"disconnect while running",
     [](Pair& p) {
       p.out->pin.Connect(&p.in->pin, nullptr);
       // Pausing is enough: any state other than stopped blocks Disconnect.
       p.in->Pause();
       HRESULT hr = p.in->pin.Disconnect();
       p.in->Stop();
       return hr;
     },
     VFW_E_NOT_STOPPED},
};

INSTANTIATE_TEST_SUITE_P(All, Refusals, ::testing::ValuesIn(kRefusals));

// Covers a failure on each side of the final step. When allocator sizing fails the input pin has
// already completed its half, so both pins must be undone, and the retry shows that nothing stale
// remains.
TEST(Connection, FailedCompleteConnectBreaksTheConnectionOnBothSides) {
  struct Case {
    const char* name;
    HRESULT inputComplete;
    HRESULT outputSize;
  } cases[] = {{"input CompleteConnect fails", E_FAIL, S_OK},
               {"output allocator sizing fails", S_OK, E_OUTOFMEMORY}};
  for (const Case& c : cases) {
    Pair p;
    p.in->pin.completeResult = c.inputComplete;
    p.out->pin.sizeResult = c.outputSize;
    EXPECT_TRUE(FAILED(p.out->pin.Connect(&p.in->pin, nullptr))) << c.name;
    EXPECT_FALSE(p.out->pin.IsConnected()) << c.name;
    EXPECT_FALSE(p.in->pin.IsConnected()) << c.name;
    // At least one call is required; the exact number is left open.
    EXPECT_GE(p.out->pin.breakConnects, 1) << c.name;
    EXPECT_GE(p.in->pin.breakConnects, 1) << c.name;
    // A later attempt on sound terms succeeds.
    p.in->pin.completeResult = S_OK;
    p.out->pin.sizeResult = S_OK;
    EXPECT_EQ(S_OK, p.out->pin.Connect(&p.in->pin, nullptr)) << c.name;
  }
}

// Both pins accept both types, so only the order decides. Trying the output pin's list first would
// pick PCM; the expected 0x50 comes from the input pin's list.
TEST(Connection, ThePeersTypesAreTriedBeforeOurOwn) {
  Pair p;
  p.out->pin.offered = {pcmType(), tagType(0x50)};
  p.in->pin.offered = {tagType(0x50)};
  p.in->pin.acceptedSubtypes = {MEDIASUBTYPE_PCM, FOURCCMap(0x50)};
  ASSERT_EQ(S_OK, p.out->pin.Connect(&p.in->pin, nullptr));
  EXPECT_TRUE(p.in->pin.CurrentMediaType() == tagType(0x50));
}

TEST(Connection, FailedNegotiationBreaksTheConnectingPin) {
  struct Case {
    const char* name;
    CMediaType type;  // what Connect is asked for
    HRESULT expected;
  } cases[] = {
      {"fully specified type refused downstream", tagType(0x50),
       VFW_E_TYPE_NOT_ACCEPTED},
      // No candidate matches, so no connection is ever attempted.
      {"partial type nobody offers", CMediaType(&MEDIATYPE_Stream),
       VFW_E_NO_ACCEPTABLE_TYPES},
  };
  for (const Case& c : cases) {
    Pair p;
    EXPECT_EQ(c.expected, p.out->pin.Connect(&p.in->pin, &c.type)) << c.name;
    EXPECT_FALSE(p.out->pin.IsConnected()) << c.name;
    // BreakConnect is expected even where no candidate got as far as a connection attempt.
    EXPECT_GE(p.out->pin.breakConnects, 1) << c.name;
  }
}

TEST(Connection, QueryAcceptAndPinInformation) {
  Pair p;
  CMediaType mt = pcmType();
  CMediaType other = tagType(0x50);
  EXPECT_EQ(S_OK, p.in->pin.QueryAccept(&mt));
  EXPECT_EQ(S_FALSE, p.in->pin.QueryAccept(&other));

  PIN_INFO info;
  ASSERT_EQ(S_OK, p.out->pin.QueryPinInfo(&info));
  EXPECT_EQ(PINDIR_OUTPUT, info.dir);
  // The pin name is the last constructor argument, not the object name `out pin` passed first.
  EXPECT_EQ(std::wstring(L"Out"), info.achName);
  EXPECT_EQ(static_cast<IBaseFilter*>(p.out), info.pFilter);
  // QueryPinInfo returns the filter with a reference added, so it must be released.
  info.pFilter->Release();

  LPWSTR id = nullptr;
  ASSERT_EQ(S_OK, p.in->pin.QueryId(&id));
  EXPECT_EQ(std::wstring(L"In"), id);
  CoTaskMemFree(id);

  IPin* found = nullptr;
  EXPECT_EQ(S_OK, p.in->FindPin(L"In", &found));
  EXPECT_EQ(static_cast<IPin*>(&p.in->pin), found);
  found->Release();
  EXPECT_EQ(VFW_E_NOT_FOUND, p.in->FindPin(L"Out", &found));
  // A failed lookup has to clear the pointer, which still held the pin released above.
  EXPECT_EQ(nullptr, found);
}

TEST(Enumerators, MediaTypesAndPinsEnumerateAndDetectChanges) {
  Pair p;
  IEnumMediaTypes* types = nullptr;
  ASSERT_EQ(S_OK, p.out->pin.EnumMediaTypes(&types));
  AM_MEDIA_TYPE* got[3] = {};
  ULONG fetched = 0;
  // Asking for 3 when 2 exist gives S_FALSE, yet the 2 fetched types are valid and must be freed
  // by the caller.
  EXPECT_EQ(S_FALSE, types->Next(3, got, &fetched));
  ASSERT_EQ(2u, fetched);
  EXPECT_EQ(FOURCCMap(0x50), got[0]->subtype);
  EXPECT_EQ(MEDIASUBTYPE_PCM, got[1]->subtype);
  DeleteMediaType(got[0]);
  DeleteMediaType(got[1]);
  // Without a count pointer the caller could not learn how many arrived, so it may be null only
  // for a request of one, as in the pin enumerator's first Next below.
  EXPECT_EQ(E_INVALIDARG, types->Next(2, got, nullptr));
  types->Reset();
  EXPECT_EQ(S_OK, types->Skip(2));
  EXPECT_EQ(S_FALSE, types->Skip(1));
  // A version change makes the open enumerator stale until Reset picks up the new version.
  p.out->pin.IncrementTypeVersion();
  EXPECT_EQ(VFW_E_ENUM_OUT_OF_SYNC, types->Next(1, got, &fetched));
  EXPECT_EQ(S_OK, types->Reset());
  EXPECT_EQ(S_OK, types->Next(1, got, &fetched));
  DeleteMediaType(got[0]);
  types->Release();

  IEnumPins* pins = nullptr;
  ASSERT_EQ(S_OK, p.out->EnumPins(&pins));
  IPin* pin = nullptr;
  EXPECT_EQ(S_OK, pins->Next(1, &pin, nullptr));
  EXPECT_EQ(static_cast<IPin*>(&p.out->pin), pin);
  pin->Release();
  EXPECT_EQ(S_FALSE, pins->Next(1, &pin, &fetched));
  EXPECT_EQ(0u, fetched);
  p.out->IncrementPinVersion();
  // The version check comes even when there is nothing to skip.
  EXPECT_EQ(VFW_E_ENUM_OUT_OF_SYNC, pins->Skip(0));
  pins->Reset();
  EXPECT_EQ(S_OK, pins->Skip(1));
  pins->Release();
}

// Only the output filter changes state, yet the buffer is taken through the input pin's allocator,
// since both pins share one. Stop decommits it, after which GetBuffer fails at once instead of
// waiting.
TEST(Filter, StateChangesActivateConnectedPins) {
  Pair p;
  ASSERT_EQ(S_OK, p.out->pin.Connect(&p.in->pin, nullptr));
  FILTER_STATE state;
  EXPECT_EQ(S_OK, p.out->Run(0));
  p.out->GetState(0, &state);
  EXPECT_EQ(State_Running, state);
  // Running commits the output pin's allocator.
  IMediaSample* sample = nullptr;
  IMemAllocator* alloc = nullptr;
  p.in->pin.GetAllocator(&alloc);
  EXPECT_EQ(S_OK, alloc->GetBuffer(&sample, nullptr, nullptr, 0));
  sample->Release();
  EXPECT_EQ(S_OK, p.out->Stop());
  p.out->GetState(0, &state);
  EXPECT_EQ(State_Stopped, state);
  EXPECT_EQ(VFW_E_NOT_COMMITTED, alloc->GetBuffer(&sample, nullptr, nullptr, 0));
  alloc->Release();

  CLSID clsid;
  p.out->GetClassID(&clsid);
  EXPECT_EQ(CLSID_TestFilter, clsid);
}

}  // namespace
