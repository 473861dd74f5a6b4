// DirectShow base classes, filters and pins.
#include "platform/baseclasses/amfilter.h"

#include <cstring>
#include <cwchar>
#include <new>

namespace {

// Implements a DirectShow filter, its input and output pins, and the enumerators that list pins
// and media types. A connecting pin tries candidate types, has the peer accept one through
// ReceiveConnection, and an output pin then settles an allocator with the peer. The filter's state
// changes walk the connected pins, which commit or decommit that allocator, and samples pass from
// Deliver into the peer's Receive. Filter and pins guard their state with a lock handed to the
// constructor. Version counters tell an enumerator that its list has changed.
WCHAR* copyWide(LPCWSTR text) {
  if (!text) return nullptr;
  size_t n = std::wcslen(text) + 1;
  WCHAR* copy = new (std::nothrow) WCHAR[n];
  if (copy) std::memcpy(copy, text, n * sizeof(WCHAR));
  return copy;
}

// Fills a fixed array, cutting a name that does not fit and keeping room for the terminator. With
// a capacity of 4, "abcdef" gives n = 6, which becomes 3, so "abc" is stored and target[3] is 0. A
// null name gives an empty string. The capacity must be at least 1, or capacity - 1 wraps.
void copyName(WCHAR* target, size_t capacity, LPCWSTR name) {
  size_t n = name ? std::wcslen(name) : 0;
  if (n >= capacity) n = capacity - 1;
  if (n) std::memcpy(target, name, n * sizeof(WCHAR));
  target[n] = 0;
}

// An empty type with one-byte fixed samples. The format and pUnk pointers are null, so a caller
// that later frees the type has nothing to release.
void initMediaType(AM_MEDIA_TYPE* type) {
  std::memset(type, 0, sizeof(*type));
  type->lSampleSize = 1;
  type->bFixedSizeSamples = TRUE;
}

}  // namespace

// The copy comes from CoTaskMemAlloc, so the caller frees it with CoTaskMemFree. The result is
// nulled before the source is checked, so a failing call leaves no stale pointer behind.
HRESULT WINAPI AMGetWideString(LPCWSTR source, LPWSTR* result) {
  CheckPointer(result, E_POINTER);
  *result = nullptr;
  CheckPointer(source, E_POINTER);
  // Counts the terminator too: "abc" takes (3 + 1) * sizeof(WCHAR) bytes.
  size_t bytes = (std::wcslen(source) + 1) * sizeof(WCHAR);
  *result = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (!*result) return E_OUTOFMEMORY;
  std::memcpy(*result, source, bytes);
  return S_OK;
}

// ---------------------------------------------------------------------------
// CBaseFilter

CBaseFilter::CBaseFilter(LPCTSTR name, LPUNKNOWN outer, CCritSec* lock,
                         REFCLSID clsid)
    : CUnknown(name, outer),
      m_State(State_Stopped),
      m_pClock(nullptr),
      m_clsid(clsid),
      m_pLock(lock),
      m_pName(nullptr),
      m_pGraph(nullptr),
      m_pSink(nullptr),
      m_PinVersion(1) {}

// Nothing in this construction reports a failure, so the HRESULT is ignored and left as the caller
// set it.
CBaseFilter::CBaseFilter(LPCTSTR name, LPUNKNOWN outer, CCritSec* lock,
                         REFCLSID clsid, HRESULT*)
    : CBaseFilter(name, outer, lock, clsid) {}

// The clock is released because SetSyncSource counted it. The graph and the sink are left alone
// because JoinFilterGraph holds no reference on them.
CBaseFilter::~CBaseFilter() {
  delete[] m_pName;
  if (m_pClock) m_pClock->Release();
}

STDMETHODIMP CBaseFilter::NonDelegatingQueryInterface(REFIID riid,
                                                      void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IBaseFilter)
    return GetInterface(static_cast<IBaseFilter*>(this), ppv);
  if (riid == IID_IMediaFilter)
    return GetInterface(static_cast<IMediaFilter*>(this), ppv);
  if (riid == IID_IPersist)
    return GetInterface(static_cast<IPersist*>(this), ppv);
  if (riid == IID_IAMovieSetup)
    return GetInterface(static_cast<IAMovieSetup*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// Stream time is the clock's time less the start time given to Run. With the clock at 50,000,000
// and a start of 30,000,000 the result is 20,000,000, two seconds in units of 100 ns. Without a
// clock, or when the clock fails, rtStream is not written.
HRESULT CBaseFilter::StreamTime(CRefTime& rtStream) {
  if (!m_pClock) return VFW_E_NO_CLOCK;
  REFERENCE_TIME now = 0;
  HRESULT hr = m_pClock->GetTime(&now);
  if (FAILED(hr)) return hr;
  rtStream = now - m_tStart.m_time;
  return S_OK;
}

LONG CBaseFilter::GetPinVersion() { return m_PinVersion; }

// To be called whenever the set of pins changes: a live CEnumPins compares this number with the
// one it stored and refuses to go on when they differ.
void CBaseFilter::IncrementPinVersion() {
  InterlockedIncrement(&m_PinVersion);
}

STDMETHODIMP CBaseFilter::GetClassID(CLSID* pClsID) {
  CheckPointer(pClsID, E_POINTER);
  *pClsID = m_clsid;
  return S_OK;
}

// Deactivates the connected pins, whether the filter was paused or running. A failing pin does not
// end the walk: the first failure is kept as the result, the other pins are still deactivated, and
// the state becomes stopped in either case.
STDMETHODIMP CBaseFilter::Stop() {
  CAutoLock lock(m_pLock);
  HRESULT hr = S_OK;
  if (m_State != State_Stopped) {
    int count = GetPinCount();
    for (int i = 0; i < count; ++i) {
      CBasePin* pin = GetPin(i);
      if (!pin) break;
      // Unconnected pins were never activated.
      if (pin->IsConnected()) {
        HRESULT hrPin = pin->Inactive();
        if (FAILED(hrPin) && SUCCEEDED(hr)) hr = hrPin;
      }
    }
  }
  m_State = State_Stopped;
  return hr;
}

// Only the step up from stopped activates pins. Coming down from running changes nothing but the
// state, since the pins are active already. A pin that fails ends the call at once, with its error
// and with m_State still stopped.
STDMETHODIMP CBaseFilter::Pause() {
  CAutoLock lock(m_pLock);
  if (m_State == State_Stopped) {
    int count = GetPinCount();
    for (int i = 0; i < count; ++i) {
      CBasePin* pin = GetPin(i);
      if (!pin) break;
      if (pin->IsConnected()) {
        HRESULT hr = pin->Active();
        if (FAILED(hr)) return hr;
      }
    }
  }
  m_State = State_Paused;
  return S_OK;
}

STDMETHODIMP CBaseFilter::Run(REFERENCE_TIME tStart) {
  CAutoLock lock(m_pLock);
  // Stored before any pin is activated or run, so StreamTime already uses the new start time when
  // pins call it from there.
  m_tStart = tStart;
  if (m_State == State_Stopped) {
    // A stopped filter passes through paused first, so its pins see Active before Run. Pause is
    // virtual, so a subclass's override runs here too. It takes m_pLock again on the same thread,
    // which needs a recursive lock.
    HRESULT hr = Pause();
    if (FAILED(hr)) return hr;
  }
  // When the filter is running already, only the start time changes and the pins are not told.
  if (m_State != State_Running) {
    int count = GetPinCount();
    for (int i = 0; i < count; ++i) {
      CBasePin* pin = GetPin(i);
      if (!pin) break;
      if (pin->IsConnected()) {
        HRESULT hr = pin->Run(tStart);
        if (FAILED(hr)) return hr;
      }
    }
  }
  m_State = State_Running;
  return S_OK;
}

STDMETHODIMP CBaseFilter::GetState(DWORD, FILTER_STATE* State) {
  CheckPointer(State, E_POINTER);
  *State = m_State;
  return S_OK;
}

STDMETHODIMP CBaseFilter::SetSyncSource(IReferenceClock* pClock) {
  CAutoLock lock(m_pLock);
  // The new clock is counted before the old one is released. Setting the same clock again could
  // otherwise drop its last reference before it is taken back.
  if (pClock) pClock->AddRef();
  if (m_pClock) m_pClock->Release();
  m_pClock = pClock;
  return S_OK;
}

STDMETHODIMP CBaseFilter::GetSyncSource(IReferenceClock** pClock) {
  CheckPointer(pClock, E_POINTER);
  CAutoLock lock(m_pLock);
  *pClock = m_pClock;
  if (m_pClock) m_pClock->AddRef();
  return S_OK;
}

STDMETHODIMP CBaseFilter::EnumPins(IEnumPins** ppEnum) {
  CheckPointer(ppEnum, E_POINTER);
  // The enumerator's count starts at 0, so the AddRef below gives the caller the first reference.
  // The null pointer means there is no enumerator to copy from, and the walk starts at the first
  // pin.
  CEnumPins* e = new (std::nothrow) CEnumPins(this, nullptr);
  *ppEnum = e;
  if (!e) return E_OUTOFMEMORY;
  e->AddRef();
  return S_OK;
}

// A pin's id is its name, the same string that QueryId hands out. The comparison is exact, case
// included, and of two pins with equal names the one with the lower index is found. The returned
// pin carries a reference for the caller.
STDMETHODIMP CBaseFilter::FindPin(LPCWSTR Id, IPin** ppPin) {
  CheckPointer(ppPin, E_POINTER);
  *ppPin = nullptr;
  CheckPointer(Id, E_POINTER);
  CAutoLock lock(m_pLock);
  int count = GetPinCount();
  for (int i = 0; i < count; ++i) {
    CBasePin* pin = GetPin(i);
    if (!pin) break;
    if (pin->Name() && std::wcscmp(pin->Name(), Id) == 0) {
      *ppPin = pin;
      pin->AddRef();
      return S_OK;
    }
  }
  return VFW_E_NOT_FOUND;
}

// The graph pointer goes out with a reference that the caller must release. It may be null when
// the filter is in no graph.
STDMETHODIMP CBaseFilter::QueryFilterInfo(FILTER_INFO* pInfo) {
  CheckPointer(pInfo, E_POINTER);
  copyName(pInfo->achName, MAX_FILTER_NAME, m_pName);
  pInfo->pGraph = m_pGraph;
  if (m_pGraph) m_pGraph->AddRef();
  return S_OK;
}

STDMETHODIMP CBaseFilter::JoinFilterGraph(IFilterGraph* pGraph,
                                          LPCWSTR pName) {
  CAutoLock lock(m_pLock);
  // The graph owns the filter: neither it nor its event sink is counted.
  m_pGraph = pGraph;
  m_pSink = nullptr;
  if (m_pGraph) {
    IMediaEventSink* sink = nullptr;
    if (SUCCEEDED(m_pGraph->QueryInterface(
            IID_IMediaEventSink, reinterpret_cast<void**>(&sink))) &&
        sink) {
      m_pSink = sink;
      // The reference from QueryInterface is given back at once while m_pSink keeps the bare
      // pointer. It stays usable only as long as the graph does, so the graph has to call
      // JoinFilterGraph with null before it goes away.
      sink->Release();
    }
  }
  // Leaving the graph usually passes a null name, which leaves m_pName null.
  delete[] m_pName;
  m_pName = copyWide(pName);
  return S_OK;
}

STDMETHODIMP CBaseFilter::QueryVendorInfo(LPWSTR*) { return E_NOTIMPL; }

STDMETHODIMP CBaseFilter::Register() {
  // Nothing is registered on this platform.
  return GetSetupData() ? E_NOTIMPL : S_FALSE;
}

STDMETHODIMP CBaseFilter::Unregister() {
  return GetSetupData() ? E_NOTIMPL : S_FALSE;
}

BOOL CBaseFilter::IsActive() {
  CAutoLock lock(m_pLock);
  return m_State != State_Stopped;
}

BOOL CBaseFilter::IsStopped() { return m_State == State_Stopped; }

// The sink is copied to a local so that the test and the call use the same pointer. Without a sink
// the event goes nowhere and E_NOTIMPL tells the caller so.
HRESULT CBaseFilter::NotifyEvent(LONG EventCode, LONG_PTR EventParam1,
                                 LONG_PTR EventParam2) {
  IMediaEventSink* sink = m_pSink;
  if (!sink) return E_NOTIMPL;
  // For the completion event the second parameter is replaced with this filter's IBaseFilter
  // pointer, so the graph can tell which filter has finished. Whatever the caller passed there is
  // dropped.
  if (EventCode == EC_COMPLETE)
    EventParam2 = reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this));
  return sink->Notify(EventCode, EventParam1, EventParam2);
}

// The media type is ignored: the graph reconnects the pin and the two pins negotiate a type
// afresh. A filter outside a graph gets E_NOINTERFACE.
HRESULT CBaseFilter::ReconnectPin(IPin* pin, const AM_MEDIA_TYPE*) {
  CAutoLock lock(m_pLock);
  if (!m_pGraph) return E_NOINTERFACE;
  return m_pGraph->Reconnect(pin);
}

// ---------------------------------------------------------------------------
// CBasePin

CBasePin::CBasePin(LPCTSTR objectName, CBaseFilter* filter, CCritSec* lock,
                   HRESULT*, LPCWSTR pinName, PIN_DIRECTION dir)
    : CUnknown(objectName, nullptr),
      m_pName(copyWide(pinName)),
      m_Connected(nullptr),
      m_dir(dir),
      m_pLock(lock),
      m_bRunTimeError(false),
      m_bCanReconnectWhenActive(false),
      m_bTryMyTypesFirst(false),
      m_pFilter(filter),
      m_pQSink(nullptr),
      m_TypeVersion(1),
      m_tStart(0),
      m_tStop(0x7FFFFFFFFFFFFFFFLL),
      m_dRate(1.0) {}

CBasePin::~CBasePin() {
  if (m_Connected) m_Connected->Release();
  delete[] m_pName;
}

STDMETHODIMP CBasePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IPin) return GetInterface(static_cast<IPin*>(this), ppv);
  if (riid == IID_IQualityControl)
    return GetInterface(static_cast<IQualityControl*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// References on a pin are passed on to its filter, so an outstanding pin pointer keeps the whole
// filter alive. The pin's own m_cRef is kept in step but deletes nothing when it falls to 0. The
// value returned is the filter's count, not the pin's.
STDMETHODIMP_(ULONG) CBasePin::NonDelegatingAddRef() {
  InterlockedIncrement(&m_cRef);
  return m_pFilter->AddRef();
}

STDMETHODIMP_(ULONG) CBasePin::NonDelegatingRelease() {
  InterlockedDecrement(&m_cRef);
  return m_pFilter->Release();
}

LONG CBasePin::GetMediaTypeVersion() { return m_TypeVersion; }

// To be called when the list of offered types changes, so that a live CEnumMediaTypes reports
// itself out of sync.
void CBasePin::IncrementTypeVersion() { InterlockedIncrement(&m_TypeVersion); }

HRESULT CBasePin::Active() { return S_OK; }

HRESULT CBasePin::Inactive() {
  m_bRunTimeError = false;
  return S_OK;
}

HRESULT CBasePin::Run(REFERENCE_TIME) { return S_OK; }

HRESULT CBasePin::SetMediaType(const CMediaType* pmt) {
  return m_mt.Set(*pmt);
}

// Two pins can only be joined when their directions differ. An output pin extends this check by
// also looking for the peer's IMemInputPin.
HRESULT CBasePin::CheckConnect(IPin* pPin) {
  PIN_DIRECTION dir;
  HRESULT hr = pPin->QueryDirection(&dir);
  if (FAILED(hr)) return hr;
  if (dir == m_dir) return VFW_E_INVALID_DIRECTION;
  return S_OK;
}

HRESULT CBasePin::BreakConnect() { return S_OK; }

HRESULT CBasePin::CompleteConnect(IPin*) { return S_OK; }

// The base pin offers no types of its own: the failure ends an enumeration at index 0. A pin that
// has types overrides this and answers S_OK for indexes from 0 up to its last type.
HRESULT CBasePin::GetMediaType(int, CMediaType*) { return E_UNEXPECTED; }

STDMETHODIMP CBasePin::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) {
  CheckPointer(pReceivePin, E_POINTER);
  CAutoLock lock(m_pLock);
  if (m_Connected) return VFW_E_ALREADY_CONNECTED;
  if (!IsStopped() && !m_bCanReconnectWhenActive) return VFW_E_NOT_STOPPED;
  // The caller's structure is viewed as a CMediaType without a copy. That works only while
  // CMediaType adds no data members or virtual functions to AM_MEDIA_TYPE.
  const CMediaType* type = static_cast<const CMediaType*>(pmt);
  HRESULT hr = AgreeMediaType(pReceivePin, type);
  // Undoes what negotiation set up, even when no type was tried.
  if (FAILED(hr)) BreakConnect();
  return hr;
}

// Tries one type in a fixed order: the direction check, this pin's own check, the peer's
// ReceiveConnection, then CompleteConnect. A failure at any step leaves the pin unconnected and
// calls BreakConnect, so the next candidate starts afresh.
HRESULT CBasePin::AttemptConnection(IPin* pReceivePin, const CMediaType* pmt) {
  CAutoLock lock(m_pLock);
  HRESULT hr = CheckConnect(pReceivePin);
  if (FAILED(hr)) {
    // Needed although nothing is connected yet: an overriding CheckConnect may have stored
    // something, as the output pin does with the peer's input interface.
    BreakConnect();
    return hr;
  }
  hr = CheckMediaType(pmt);
  if (hr == S_OK) {
    // Set before the type and the peer are settled, so that overrides of SetMediaType and
    // CompleteConnect can already reach the peer. The failure path below takes it back.
    m_Connected = pReceivePin;
    m_Connected->AddRef();
    hr = SetMediaType(pmt);
    if (SUCCEEDED(hr)) {
      hr = pReceivePin->ReceiveConnection(static_cast<IPin*>(this), pmt);
      if (SUCCEEDED(hr)) {
        hr = CompleteConnect(pReceivePin);
        if (SUCCEEDED(hr)) return hr;
        // The peer has already recorded the connection by now, so it has to be told to drop its
        // half.
        pReceivePin->Disconnect();
      }
    }
  } else if (SUCCEEDED(hr) || hr == E_FAIL || hr == E_INVALIDARG) {
    // Only S_OK accepts a type. S_FALSE from CheckMediaType is a success code but still a refusal,
    // and without this step it would be returned as if the pins were connected.
    hr = VFW_E_TYPE_NOT_ACCEPTED;
  }
  if (m_Connected) {
    m_Connected->Release();
    m_Connected = nullptr;
  }
  BreakConnect();
  return hr;
}

// Walks one enumerator from its start and attempts the types that fit pmt; a null pmt lets them
// all through. Returns S_OK at the first connection, otherwise the first telling failure, or
// VFW_E_NO_ACCEPTABLE_TYPES when there was none.
HRESULT CBasePin::TryMediaTypes(IPin* pReceivePin, const CMediaType* pmt,
                                IEnumMediaTypes* pEnum) {
  HRESULT hr = pEnum->Reset();
  if (FAILED(hr)) return hr;
  HRESULT failure = S_OK;
  for (;;) {
    AM_MEDIA_TYPE* candidate = nullptr;
    ULONG fetched = 0;
    hr = pEnum->Next(1, &candidate, &fetched);
    if (hr != S_OK || !candidate) {
      if (candidate) DeleteMediaType(candidate);
      return failure == S_OK ? VFW_E_NO_ACCEPTABLE_TYPES : failure;
    }
    const CMediaType* type = static_cast<const CMediaType*>(candidate);
    if (!pmt || type->MatchesPartial(pmt)) {
      hr = AttemptConnection(pReceivePin, type);
      // Keep the most telling failure; plain refusals say nothing new.
      if (FAILED(hr) && SUCCEEDED(failure) && hr != E_FAIL &&
          hr != E_INVALIDARG && hr != VFW_E_TYPE_NOT_ACCEPTED)
        failure = hr;
    } else {
      // hr still holds the S_OK of Next here. Left so, a type that was never tried would end the
      // loop below as a success.
      hr = VFW_E_NO_ACCEPTABLE_TYPES;
    }
    // Freed only after the attempt, because type points at this same structure.
    DeleteMediaType(candidate);
    if (hr == S_OK) return hr;
  }
}

// A full type is tried alone and its result returned as it is. A missing or partial type acts as a
// filter over the types listed by both pins.
HRESULT CBasePin::AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt) {
  if (pmt && !pmt->IsPartiallySpecified())
    return AttemptConnection(pReceivePin, pmt);
  HRESULT failure = VFW_E_NO_ACCEPTABLE_TYPES;
  for (int i = 0; i < 2; ++i) {
    IEnumMediaTypes* e = nullptr;
    // Picks whose list comes first. With m_bTryMyTypesFirst false, i = 0 equals 0 and the peer's
    // types go first, then this pin's at i = 1. With it true, i = 0 differs from 1, so this pin's
    // own types go first and the peer's follow.
    HRESULT hr = (i == (m_bTryMyTypesFirst ? 1 : 0))
                     ? pReceivePin->EnumMediaTypes(&e)
                     : EnumMediaTypes(&e);
    if (SUCCEEDED(hr) && e) {
      hr = TryMediaTypes(pReceivePin, pmt, e);
      e->Release();
      if (SUCCEEDED(hr)) return S_OK;
      // A plain refusal does not replace the failure kept so far. Other failures do, so the second
      // list's result wins over the first's.
      if (hr != E_FAIL && hr != E_INVALIDARG && hr != VFW_E_TYPE_NOT_ACCEPTED)
        failure = hr;
    }
  }
  return failure;
}

// The receiving half of AttemptConnection, called by the connecting pin with the type it has
// chosen. It makes the same checks from this side but proposes nothing. On failure the peer
// pointer is released and BreakConnect undoes the rest, so the connector can try another type.
STDMETHODIMP CBasePin::ReceiveConnection(IPin* pConnector,
                                         const AM_MEDIA_TYPE* pmt) {
  CheckPointer(pConnector, E_POINTER);
  CheckPointer(pmt, E_POINTER);
  CAutoLock lock(m_pLock);
  if (m_Connected) return VFW_E_ALREADY_CONNECTED;
  if (!IsStopped() && !m_bCanReconnectWhenActive) return VFW_E_NOT_STOPPED;
  HRESULT hr = CheckConnect(pConnector);
  if (FAILED(hr)) {
    BreakConnect();
    return hr;
  }
  const CMediaType* type = static_cast<const CMediaType*>(pmt);
  hr = CheckMediaType(type);
  if (hr != S_OK) {
    BreakConnect();
    if (SUCCEEDED(hr) || hr == E_FAIL || hr == E_INVALIDARG)
      hr = VFW_E_TYPE_NOT_ACCEPTED;
    return hr;
  }
  m_Connected = pConnector;
  m_Connected->AddRef();
  hr = SetMediaType(type);
  if (SUCCEEDED(hr)) {
    hr = CompleteConnect(pConnector);
    if (SUCCEEDED(hr)) return S_OK;
  }
  m_Connected->Release();
  m_Connected = nullptr;
  BreakConnect();
  return hr;
}

STDMETHODIMP CBasePin::Disconnect() {
  CAutoLock lock(m_pLock);
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  return DisconnectInternal();
}

// BreakConnect comes first and may refuse, in which case the peer stays recorded and the pins
// remain connected. Returns S_FALSE when there was nothing to disconnect. It does not check the
// filter's state; Disconnect does that before calling it.
HRESULT CBasePin::DisconnectInternal() {
  if (!m_Connected) return S_FALSE;
  HRESULT hr = BreakConnect();
  if (FAILED(hr)) return hr;
  m_Connected->Release();
  m_Connected = nullptr;
  return S_OK;
}

STDMETHODIMP CBasePin::ConnectedTo(IPin** pPin) {
  CheckPointer(pPin, E_POINTER);
  IPin* peer = m_Connected;
  *pPin = peer;
  if (!peer) return VFW_E_NOT_CONNECTED;
  peer->AddRef();
  return S_OK;
}

// The caller gets its own copy of the agreed type and must free its format block. An unconnected
// pin still fills the structure with an empty type, so the caller never reads leftovers from it.
STDMETHODIMP CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* pmt) {
  CheckPointer(pmt, E_POINTER);
  CAutoLock lock(m_pLock);
  if (IsConnected()) return CopyMediaType(pmt, &m_mt);
  initMediaType(pmt);
  return VFW_E_NOT_CONNECTED;
}

STDMETHODIMP CBasePin::QueryPinInfo(PIN_INFO* pInfo) {
  CheckPointer(pInfo, E_POINTER);
  pInfo->pFilter = m_pFilter;
  // The caller receives a reference on the filter and must release it.
  if (m_pFilter) m_pFilter->AddRef();
  copyName(pInfo->achName, MAX_PIN_NAME, m_pName);
  pInfo->dir = m_dir;
  return S_OK;
}

STDMETHODIMP CBasePin::QueryDirection(PIN_DIRECTION* pPinDir) {
  CheckPointer(pPinDir, E_POINTER);
  *pPinDir = m_dir;
  return S_OK;
}

// The caller frees the string with CoTaskMemFree.
STDMETHODIMP CBasePin::QueryId(LPWSTR* Id) {
  return AMGetWideString(m_pName ? m_pName : L"", Id);
}

STDMETHODIMP CBasePin::QueryAccept(const AM_MEDIA_TYPE* pmt) {
  CheckPointer(pmt, E_POINTER);
  HRESULT hr = CheckMediaType(static_cast<const CMediaType*>(pmt));
  // The question is a yes or no, so an error from CheckMediaType becomes S_FALSE.
  return FAILED(hr) ? S_FALSE : hr;
}

STDMETHODIMP CBasePin::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
  CheckPointer(ppEnum, E_POINTER);
  CEnumMediaTypes* e = new (std::nothrow) CEnumMediaTypes(this, nullptr);
  *ppEnum = e;
  if (!e) return E_OUTOFMEMORY;
  e->AddRef();
  return S_OK;
}

STDMETHODIMP CBasePin::QueryInternalConnections(IPin**, ULONG*) {
  return E_NOTIMPL;
}

STDMETHODIMP CBasePin::EndOfStream() { return S_OK; }

// Only records the segment. A filter that must pass it downstream does so itself, through
// DeliverNewSegment on its output pins.
STDMETHODIMP CBasePin::NewSegment(REFERENCE_TIME tStart,
                                  REFERENCE_TIME tStop, double dRate) {
  m_tStart = tStart;
  m_tStop = tStop;
  m_dRate = dRate;
  return S_OK;
}

STDMETHODIMP CBasePin::Notify(IBaseFilter*, Quality) { return E_NOTIMPL; }

STDMETHODIMP CBasePin::SetSink(IQualityControl* piqc) {
  CAutoLock lock(m_pLock);
  m_pQSink = piqc;  // not counted, as the interface prescribes
  return S_OK;
}

// ---------------------------------------------------------------------------
// CBaseInputPin

CBaseInputPin::CBaseInputPin(LPCTSTR objectName, CBaseFilter* filter,
                             CCritSec* lock, HRESULT* phr, LPCWSTR pinName)
    : CBasePin(objectName, filter, lock, phr, pinName, PINDIR_INPUT),
      m_pAllocator(nullptr),
      m_bReadOnly(FALSE),
      m_bFlushing(FALSE),
      m_pSampleType(nullptr) {
  std::memset(&m_SampleProps, 0, sizeof(m_SampleProps));
}

CBaseInputPin::~CBaseInputPin() {
  if (m_pAllocator) m_pAllocator->Release();
  DeleteMediaType(m_pSampleType);
}

STDMETHODIMP CBaseInputPin::NonDelegatingQueryInterface(REFIID riid,
                                                        void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IMemInputPin)
    return GetInterface(static_cast<IMemInputPin*>(this), ppv);
  return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

// The allocator is made on first demand and kept, so later calls return the same one until
// NotifyAllocator or BreakConnect replaces or drops it. The caller gets a reference of its own.
STDMETHODIMP CBaseInputPin::GetAllocator(IMemAllocator** ppAllocator) {
  CheckPointer(ppAllocator, E_POINTER);
  CAutoLock lock(m_pLock);
  *ppAllocator = nullptr;
  if (!m_pAllocator) {
    HRESULT hr = CoCreateInstance(CLSID_MemoryAllocator, nullptr,
                                  CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                  reinterpret_cast<void**>(&m_pAllocator));
    if (FAILED(hr)) {
      // Kept null after a failure, so a later call tries again.
      m_pAllocator = nullptr;
      return hr;
    }
  }
  *ppAllocator = m_pAllocator;
  m_pAllocator->AddRef();
  return S_OK;
}

STDMETHODIMP CBaseInputPin::NotifyAllocator(IMemAllocator* pAllocator,
                                            BOOL bReadOnly) {
  CheckPointer(pAllocator, E_POINTER);
  CAutoLock lock(m_pLock);
  IMemAllocator* old = m_pAllocator;
  // The new allocator is counted before the old one is released. They are often the same object,
  // since an output pin usually returns the one it got from GetAllocator.
  pAllocator->AddRef();
  m_pAllocator = pAllocator;
  if (old) old->Release();
  m_bReadOnly = bReadOnly;
  return S_OK;
}

STDMETHODIMP CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) {
  return E_NOTIMPL;
}

// Gathers the sample's properties into m_SampleProps and checks a type change, but does not
// process the data: an override calls this first and goes on only on S_OK. S_FALSE means the pin
// is flushing and the sample is to be dropped.
STDMETHODIMP CBaseInputPin::Receive(IMediaSample* pSample) {
  CheckPointer(pSample, E_POINTER);
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;

  // The type copied from the previous sample lives until here, so m_SampleProps.pMediaType can be
  // used after Receive returns, up to the next sample.
  DeleteMediaType(m_pSampleType);
  m_pSampleType = nullptr;

  IMediaSample2* sample2 = nullptr;
  if (SUCCEEDED(pSample->QueryInterface(IID_IMediaSample2,
                                        reinterpret_cast<void**>(&sample2))) &&
      sample2) {
    // A sample with IMediaSample2 fills the structure in one call. The type pointer in it then
    // belongs to the sample, and m_pSampleType stays null.
    hr = sample2->GetProperties(sizeof(m_SampleProps),
                                reinterpret_cast<BYTE*>(&m_SampleProps));
    sample2->Release();
    if (FAILED(hr)) return hr;
  } else {
    // An older sample is asked one property at a time to build the same structure. Zeroing it
    // first keeps flags and pointers of the previous sample from leaking into this one.
    std::memset(&m_SampleProps, 0, sizeof(m_SampleProps));
    m_SampleProps.cbData = sizeof(m_SampleProps);
    m_SampleProps.dwStreamId = AM_STREAM_MEDIA;
    if (pSample->IsDiscontinuity() == S_OK)
      m_SampleProps.dwSampleFlags |= AM_SAMPLE_DATADISCONTINUITY;
    if (pSample->IsPreroll() == S_OK)
      m_SampleProps.dwSampleFlags |= AM_SAMPLE_PREROLL;
    if (pSample->IsSyncPoint() == S_OK)
      m_SampleProps.dwSampleFlags |= AM_SAMPLE_SPLICEPOINT;
    // S_OK means both times are valid. Another success code, such as VFW_S_NO_STOP_TIME, means
    // only the start is, so the stop flag stays clear.
    hr = pSample->GetTime(&m_SampleProps.tStart, &m_SampleProps.tStop);
    if (hr == S_OK)
      m_SampleProps.dwSampleFlags |= AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID;
    else if (SUCCEEDED(hr))
      m_SampleProps.dwSampleFlags |= AM_SAMPLE_TIMEVALID;
    if (pSample->GetMediaType(&m_pSampleType) == S_OK && m_pSampleType) {
      m_SampleProps.pMediaType = m_pSampleType;
      m_SampleProps.dwSampleFlags |= AM_SAMPLE_TYPECHANGED;
    }
    pSample->GetPointer(&m_SampleProps.pbBuffer);
    m_SampleProps.lActual = pSample->GetActualDataLength();
    m_SampleProps.cbBuffer = pSample->GetSize();
  }

  if (!(m_SampleProps.dwSampleFlags & AM_SAMPLE_TYPECHANGED)) return S_OK;
  // The new type is only checked here, not stored with SetMediaType. An override that needs the
  // new format reads it from m_SampleProps.
  if (m_SampleProps.pMediaType &&
      CheckMediaType(static_cast<const CMediaType*>(m_SampleProps.pMediaType)) ==
          S_OK)
    return S_OK;
  // A type change the pin cannot take ends the stream with an error.
  m_bRunTimeError = true;
  EndOfStream();
  m_pFilter->NotifyEvent(EC_ERRORABORT, VFW_E_TYPE_NOT_ACCEPTED, 0);
  return VFW_E_INVALIDMEDIATYPE;
}

// Samples are taken in order and the first result other than S_OK ends the batch. If the second of
// three gives S_FALSE, the count is 1 and S_FALSE is returned. An empty batch returns S_OK with a
// count of 0.
STDMETHODIMP CBaseInputPin::ReceiveMultiple(IMediaSample** pSamples,
                                            LONG nSamples,
                                            LONG* nSamplesProcessed) {
  CheckPointer(pSamples, E_POINTER);
  CheckPointer(nSamplesProcessed, E_POINTER);
  HRESULT hr = S_OK;
  *nSamplesProcessed = 0;
  while (nSamples-- > 0) {
    hr = Receive(pSamples[*nSamplesProcessed]);
    if (hr != S_OK) break;
    ++*nSamplesProcessed;
  }
  return hr;
}

STDMETHODIMP CBaseInputPin::ReceiveCanBlock() {
  // Receive can block when any connected output pin's peer can, or when
  // no output pin is connected.
  int count = m_pFilter->GetPinCount();
  int outputs = 0;
  for (int i = 0; i < count; ++i) {
    CBasePin* pin = m_pFilter->GetPin(i);
    if (!pin) break;
    PIN_DIRECTION dir;
    if (FAILED(pin->QueryDirection(&dir)) || dir != PINDIR_OUTPUT) continue;
    IPin* peer = pin->GetConnected();
    // An unconnected output delivers to nobody, so it is not counted.
    if (!peer) continue;
    ++outputs;
    IMemInputPin* input = nullptr;
    if (SUCCEEDED(peer->QueryInterface(IID_IMemInputPin,
                                       reinterpret_cast<void**>(&input))) &&
        input) {
      HRESULT hr = input->ReceiveCanBlock();
      input->Release();
      // Only a clear S_FALSE counts as a promise not to block. An error, or a peer without
      // IMemInputPin, is taken as able to block.
      if (hr != S_FALSE) return S_OK;
    } else {
      return S_OK;
    }
  }
  return outputs == 0 ? S_OK : S_FALSE;
}

STDMETHODIMP CBaseInputPin::BeginFlush() {
  CAutoLock lock(m_pLock);
  m_bFlushing = TRUE;
  return S_OK;
}

// Ending a flush also clears the run-time error, so a pin that had rejected a type change accepts
// samples again.
STDMETHODIMP CBaseInputPin::EndFlush() {
  CAutoLock lock(m_pLock);
  m_bFlushing = FALSE;
  m_bRunTimeError = false;
  return S_OK;
}

STDMETHODIMP CBaseInputPin::Notify(IBaseFilter*, Quality) {
  return E_NOTIMPL;
}

HRESULT CBaseInputPin::Inactive() {
  m_bRunTimeError = false;
  if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
  // A flush may still be open when the filter stops. Left set, the flag would make CheckStreaming
  // turn away samples after the next start.
  m_bFlushing = FALSE;
  return m_pAllocator->Decommit();
}

HRESULT CBaseInputPin::BreakConnect() {
  if (m_pAllocator) {
    // The allocator may be shared with the upstream pin: its answer to
    // Decommit does not matter here.
    m_pAllocator->Decommit();
    m_pAllocator->Release();
    m_pAllocator = nullptr;
  }
  return S_OK;
}

// Sends a quality message upstream. A sink set through SetSink takes precedence; otherwise the
// connected output pin is asked for IQualityControl. VFW_E_NOT_FOUND means the pin has neither a
// sink nor a peer that accepts the message.
HRESULT CBaseInputPin::PassNotify(Quality& q) {
  if (m_pQSink) return m_pQSink->Notify(m_pFilter, q);
  HRESULT hr = VFW_E_NOT_FOUND;
  if (m_Connected) {
    IQualityControl* qc = nullptr;
    if (SUCCEEDED(m_Connected->QueryInterface(IID_IQualityControl,
                                              reinterpret_cast<void**>(&qc))) &&
        qc) {
      hr = qc->Notify(m_pFilter, q);
      qc->Release();
    }
  }
  return hr;
}

// The order decides the answer when several conditions hold: stopped comes before flushing, and
// flushing before an earlier error. Flushing gives S_FALSE, a success code, so callers must
// compare with S_OK and not use SUCCEEDED.
HRESULT CBaseInputPin::CheckStreaming() {
  if (IsStopped()) return VFW_E_WRONG_STATE;
  if (m_bFlushing) return S_FALSE;
  if (m_bRunTimeError) return VFW_E_RUNTIME_ERROR;
  return S_OK;
}

// ---------------------------------------------------------------------------
// CBaseOutputPin

CBaseOutputPin::CBaseOutputPin(LPCTSTR objectName, CBaseFilter* filter,
                               CCritSec* lock, HRESULT* phr, LPCWSTR pinName)
    : CBasePin(objectName, filter, lock, phr, pinName, PINDIR_OUTPUT),
      m_pAllocator(nullptr),
      m_pInputPin(nullptr) {}

CBaseOutputPin::~CBaseOutputPin() {
  if (m_pAllocator) m_pAllocator->Release();
  if (m_pInputPin) m_pInputPin->Release();
}

// Commits the allocator so that buffers can be handed out, before the filter counts as paused.
// Without an allocator the error makes the filter's Pause fail.
HRESULT CBaseOutputPin::Active() {
  if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
  return m_pAllocator->Commit();
}

HRESULT CBaseOutputPin::Inactive() {
  m_bRunTimeError = false;
  if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
  return m_pAllocator->Decommit();
}

// Finds the peer's IMemInputPin early, because CompleteConnect and Deliver depend on it. A peer
// without it is refused before any type is tried on it.
HRESULT CBaseOutputPin::CheckConnect(IPin* pPin) {
  HRESULT hr = CBasePin::CheckConnect(pPin);
  if (FAILED(hr)) return hr;
  IMemInputPin* input = nullptr;
  hr = pPin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input));
  if (FAILED(hr)) return hr;
  // A pointer left from an earlier check is released first, so its reference is not lost.
  if (m_pInputPin) m_pInputPin->Release();
  m_pInputPin = input;
  return S_OK;
}

HRESULT CBaseOutputPin::BreakConnect() {
  if (m_pAllocator) {
    HRESULT hr = m_pAllocator->Decommit();
    // Unlike the input pin, this one stops when Decommit fails. Allocator and peer interface are
    // kept, and DisconnectInternal then leaves the connection in place.
    if (FAILED(hr)) return hr;
    m_pAllocator->Release();
    m_pAllocator = nullptr;
  }
  if (m_pInputPin) {
    m_pInputPin->Release();
    m_pInputPin = nullptr;
  }
  return S_OK;
}

// Runs after the peer has accepted the type. m_pInputPin was stored by CheckConnect, and a failure
// here makes AttemptConnection disconnect the peer again.
HRESULT CBaseOutputPin::CompleteConnect(IPin*) {
  return DecideAllocator(m_pInputPin, &m_pAllocator);
}

// Offers the peer's allocator first and one of its own second. Either must pass DecideBufferSize
// and be accepted by NotifyAllocator. On success *ppAlloc holds a reference for this pin; on
// failure it is null and the result is that of the second try.
HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pPin,
                                        IMemAllocator** ppAlloc) {
  CheckPointer(pPin, E_POINTER);
  CheckPointer(ppAlloc, E_POINTER);
  if (*ppAlloc) {
    (*ppAlloc)->Release();
    *ppAlloc = nullptr;
  }
  ALLOCATOR_PROPERTIES props;
  std::memset(&props, 0, sizeof(props));
  // The downstream pin's wishes are only a starting point.
  pPin->GetAllocatorRequirements(&props);
  // An alignment of 0 is not usable, so a peer that states no wish gets 1, which means no
  // constraint.
  if (props.cbAlign == 0) props.cbAlign = 1;

  HRESULT hr = pPin->GetAllocator(ppAlloc);
  if (SUCCEEDED(hr) && *ppAlloc) {
    hr = DecideBufferSize(*ppAlloc, &props);
    if (SUCCEEDED(hr)) {
      // Tells the peer which allocator was settled on, even when it was the peer's own. FALSE says
      // the buffers are not read-only.
      hr = pPin->NotifyAllocator(*ppAlloc, FALSE);
      if (SUCCEEDED(hr)) return S_OK;
    }
  }
  if (*ppAlloc) {
    (*ppAlloc)->Release();
    *ppAlloc = nullptr;
  }

  hr = InitAllocator(ppAlloc);
  if (SUCCEEDED(hr) && *ppAlloc) {
    hr = DecideBufferSize(*ppAlloc, &props);
    if (SUCCEEDED(hr)) {
      hr = pPin->NotifyAllocator(*ppAlloc, FALSE);
      if (SUCCEEDED(hr)) return S_OK;
    }
  }
  if (*ppAlloc) {
    (*ppAlloc)->Release();
    *ppAlloc = nullptr;
  }
  return hr;
}

// Takes an empty buffer from the agreed allocator. The call may wait for a free one, and fails
// once Inactive has decommitted the allocator, which frees a waiting streaming thread.
HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** ppSample,
                                          REFERENCE_TIME* pStartTime,
                                          REFERENCE_TIME* pEndTime,
                                          DWORD dwFlags) {
  if (!m_pAllocator) return E_NOINTERFACE;
  return m_pAllocator->GetBuffer(ppSample, pStartTime, pEndTime, dwFlags);
}

HRESULT CBaseOutputPin::Deliver(IMediaSample* pSample) {
  if (!m_pInputPin) return VFW_E_NOT_CONNECTED;
  return m_pInputPin->Receive(pSample);
}

HRESULT CBaseOutputPin::InitAllocator(IMemAllocator** ppAlloc) {
  return CoCreateInstance(CLSID_MemoryAllocator, nullptr,
                          CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                          reinterpret_cast<void**>(ppAlloc));
}

// Samples go through m_pInputPin, while stream notices go through m_Connected. Both are interfaces
// of the same peer, but they are stored and released separately.
HRESULT CBaseOutputPin::DeliverEndOfStream() {
  if (!m_Connected) return VFW_E_NOT_CONNECTED;
  return m_Connected->EndOfStream();
}

HRESULT CBaseOutputPin::DeliverBeginFlush() {
  if (!m_Connected) return VFW_E_NOT_CONNECTED;
  return m_Connected->BeginFlush();
}

HRESULT CBaseOutputPin::DeliverEndFlush() {
  if (!m_Connected) return VFW_E_NOT_CONNECTED;
  return m_Connected->EndFlush();
}

HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME tStart,
                                          REFERENCE_TIME tStop,
                                          double dRate) {
  if (!m_Connected) return VFW_E_NOT_CONNECTED;
  return m_Connected->NewSegment(tStart, tStop, dRate);
}

// These three calls travel downstream, so they arrive at input pins. An output pin sends them with
// the Deliver methods and rejects them when it is the target.
STDMETHODIMP CBaseOutputPin::EndOfStream() { return E_UNEXPECTED; }
STDMETHODIMP CBaseOutputPin::BeginFlush() { return E_UNEXPECTED; }
STDMETHODIMP CBaseOutputPin::EndFlush() { return E_UNEXPECTED; }

// ---------------------------------------------------------------------------
// CEnumPins

CEnumPins::CEnumPins(CBaseFilter* filter, CEnumPins* source)
    : m_cRef(0), m_Position(0), m_PinCount(0), m_pFilter(filter), m_Version(0) {
  // The reference keeps the filter, and with it the pins, alive while the enumerator exists. The
  // destructor gives it back.
  m_pFilter->AddRef();
  if (source) {
    m_Position = source->m_Position;
    // A copy takes over the source's count and version instead of asking the filter, so it goes
    // out of date at the same moment as its source.
    m_PinCount = source->m_PinCount;
    m_Version = source->m_Version;
  } else {
    m_PinCount = m_pFilter->GetPinCount();
    m_Version = m_pFilter->GetPinVersion();
  }
}

CEnumPins::~CEnumPins() { m_pFilter->Release(); }

STDMETHODIMP CEnumPins::QueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IEnumPins || riid == IID_IUnknown) {
    *ppv = static_cast<IEnumPins*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CEnumPins::AddRef() {
  return static_cast<ULONG>(InterlockedIncrement(&m_cRef));
}

STDMETHODIMP_(ULONG) CEnumPins::Release() {
  LONG ref = InterlockedDecrement(&m_cRef);
  if (ref == 0) delete this;
  return static_cast<ULONG>(ref);
}

bool CEnumPins::AreWeOutOfSync() const {
  return m_pFilter->GetPinVersion() != m_Version;
}

// Each pin handed out carries a reference for the caller. With three pins and the position at 2,
// asking for two stores one pin, sets the fetched count to 1 and returns S_FALSE. After a change
// of pins the call fails until Reset.
STDMETHODIMP CEnumPins::Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) {
  CheckPointer(ppPins, E_POINTER);
  // The count may be left out only when at most one pin is asked for, since S_OK or S_FALSE then
  // already tells how many came.
  if (pcFetched) *pcFetched = 0;
  else if (cPins > 1) return E_INVALIDARG;
  if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  ULONG fetched = 0;
  while (fetched < cPins && m_Position < m_PinCount) {
    CBasePin* pin = m_pFilter->GetPin(m_Position++);
    if (!pin) break;
    ppPins[fetched] = pin;
    pin->AddRef();
    ++fetched;
  }
  if (pcFetched) *pcFetched = fetched;
  return fetched == cPins ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumPins::Skip(ULONG cPins) {
  if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  // Next and this method keep the position at or below the count, so the difference is not
  // negative and the cast cannot wrap. With five pins and the position at 3, two are left: Skip(3)
  // returns S_FALSE and does not move.
  ULONG left = static_cast<ULONG>(m_PinCount - m_Position);
  if (cPins > left) return S_FALSE;
  m_Position += static_cast<int>(cPins);
  return S_OK;
}

// Takes the filter's present version and count, which is how an out-of-date enumerator becomes
// usable again.
STDMETHODIMP CEnumPins::Reset() {
  m_Version = m_pFilter->GetPinVersion();
  m_PinCount = m_pFilter->GetPinCount();
  m_Position = 0;
  return S_OK;
}

STDMETHODIMP CEnumPins::Clone(IEnumPins** ppEnum) {
  CheckPointer(ppEnum, E_POINTER);
  *ppEnum = nullptr;
  if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  CEnumPins* e = new (std::nothrow) CEnumPins(m_pFilter, this);
  if (!e) return E_OUTOFMEMORY;
  e->AddRef();
  *ppEnum = e;
  return S_OK;
}

// ---------------------------------------------------------------------------
// CEnumMediaTypes

CEnumMediaTypes::CEnumMediaTypes(CBasePin* pin, CEnumMediaTypes* source)
    : m_cRef(0), m_Position(0), m_pPin(pin), m_Version(0) {
  // Through the pin this reference counts on the filter, so both outlive the enumerator.
  m_pPin->AddRef();
  if (source) {
    m_Position = source->m_Position;
    m_Version = source->m_Version;
  } else {
    m_Version = m_pPin->GetMediaTypeVersion();
  }
}

CEnumMediaTypes::~CEnumMediaTypes() { m_pPin->Release(); }

STDMETHODIMP CEnumMediaTypes::QueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IEnumMediaTypes || riid == IID_IUnknown) {
    *ppv = static_cast<IEnumMediaTypes*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CEnumMediaTypes::AddRef() {
  return static_cast<ULONG>(InterlockedIncrement(&m_cRef));
}

STDMETHODIMP_(ULONG) CEnumMediaTypes::Release() {
  LONG ref = InterlockedDecrement(&m_cRef);
  if (ref == 0) delete this;
  return static_cast<ULONG>(ref);
}

bool CEnumMediaTypes::AreWeOutOfSync() const {
  return m_pPin->GetMediaTypeVersion() != m_Version;
}

STDMETHODIMP CEnumMediaTypes::Next(ULONG cMediaTypes,
                                   AM_MEDIA_TYPE** ppMediaTypes,
                                   ULONG* pcFetched) {
  CheckPointer(ppMediaTypes, E_POINTER);
  if (pcFetched) *pcFetched = 0;
  else if (cMediaTypes > 1) return E_INVALIDARG;
  if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  ULONG fetched = 0;
  // The pin states no total, so indexes are tried in turn until GetMediaType answers something
  // other than S_OK.
  while (fetched < cMediaTypes) {
    CMediaType type;
    if (m_pPin->GetMediaType(m_Position++, &type) != S_OK) break;
    AM_MEDIA_TYPE* out =
        static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (!out) break;
    // The format block moves to the caller's copy.
    *out = type;
    // The caller's copy now owns the format block and pUnk. Without clearing them, the destructor
    // of type would free what was just handed out.
    type.pbFormat = nullptr;
    type.cbFormat = 0;
    type.pUnk = nullptr;
    ppMediaTypes[fetched++] = out;
  }
  if (pcFetched) *pcFetched = fetched;
  return fetched == cMediaTypes ? S_OK : S_FALSE;
}

// Unlike the pin enumerator, this one moves even past the end and then checks the last type
// skipped. From position 1, Skip(2) moves to 3 and asks for index 2; if that type exists the
// result is S_OK.
STDMETHODIMP CEnumMediaTypes::Skip(ULONG cMediaTypes) {
  if (cMediaTypes == 0) return S_OK;
  if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  m_Position += static_cast<int>(cMediaTypes);
  CMediaType type;
  return m_pPin->GetMediaType(m_Position - 1, &type) == S_OK ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumMediaTypes::Reset() {
  m_Position = 0;
  m_Version = m_pPin->GetMediaTypeVersion();
  return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Clone(IEnumMediaTypes** ppEnum) {
  CheckPointer(ppEnum, E_POINTER);
  *ppEnum = nullptr;
  if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  CEnumMediaTypes* e = new (std::nothrow) CEnumMediaTypes(m_pPin, this);
  if (!e) return E_OUTOFMEMORY;
  e->AddRef();
  *ppEnum = e;
  return S_OK;
}

// ---------------------------------------------------------------------------

HRESULT WINAPI CreatePosPassThru(LPUNKNOWN outer, BOOL bRenderer, IPin* pin,
                                 IUnknown** ppPassThru) {
  CheckPointer(ppPassThru, E_POINTER);
  *ppPassThru = nullptr;
  IUnknown* seeking = nullptr;
  // IUnknown is requested because COM requires it when an object is created inside an outer one.
  // The pointer received is the inner object's own IUnknown, which the outer object keeps to
  // control its lifetime.
  HRESULT hr = CoCreateInstance(CLSID_SeekingPassThru, outer,
                                CLSCTX_INPROC_SERVER, IID_IUnknown,
                                reinterpret_cast<void**>(&seeking));
  if (FAILED(hr)) return hr;
  ISeekingPassThru* passThru = nullptr;
  hr = seeking->QueryInterface(IID_ISeekingPassThru,
                               reinterpret_cast<void**>(&passThru));
  if (FAILED(hr)) {
    seeking->Release();
    return hr;
  }
  hr = passThru->Init(bRenderer, pin);
  // This interface was needed only for Init. The reference held in seeking is the one that passes
  // to the caller on success, and is released on failure.
  passThru->Release();
  if (FAILED(hr)) {
    seeking->Release();
    return hr;
  }
  *ppPassThru = seeking;
  return S_OK;
}
