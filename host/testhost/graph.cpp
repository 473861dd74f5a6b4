// The host's filter graph.
#include "host/testhost/graph.h"

#include <algorithm>
#include <chrono>
#include <cwchar>

namespace host {

namespace {

// The filter that owns `pin` (a reference added), or NULL.
IBaseFilter* ownerOf(IPin* pin) {
  // QueryPinInfo hands back pFilter with a reference already added, which is why nothing is added
  // here and the caller must release the result.
  PIN_INFO info;
  if (FAILED(pin->QueryPinInfo(&info))) return nullptr;
  return info.pFilter;
}

// The pin is only borrowed by `visit`: its reference is released straight after, so a visitor that
// keeps the pin must add its own, as findPin does. A filter whose EnumPins fails is treated as
// having no pins.
template <typename Visit>
void forEachPin(IBaseFilter* filter, Visit visit) {
  IEnumPins* pins = nullptr;
  if (FAILED(filter->EnumPins(&pins)) || !pins) return;
  IPin* pin = nullptr;
  while (pins->Next(1, &pin, nullptr) == S_OK) {
    visit(pin);
    pin->Release();
  }
  pins->Release();
}

// COM promises one fixed pointer per object only for IUnknown, so two interface pointers to one
// object may differ and are compared through it. A failed query leaves NULL, which counts as not
// the same.
bool sameObject(IUnknown* a, IUnknown* b) {
  IUnknown* ua = nullptr;
  IUnknown* ub = nullptr;
  a->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&ua));
  b->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&ub));
  bool same = ua && ua == ub;
  if (ua) ua->Release();
  if (ub) ub->Release();
  return same;
}

}  // namespace

// ---------------------------------------------------------------------------
// CSystemClock

CSystemClock::CSystemClock() : CUnknown(L"Host clock", nullptr) {}

STDMETHODIMP CSystemClock::NonDelegatingQueryInterface(REFIID riid,
                                                       void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IReferenceClock)
    return GetInterface(static_cast<IReferenceClock*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// A steady clock does not go back when the system time is changed. Its starting point is
// arbitrary, so only differences and times from this same clock mean anything. One millisecond is
// 1,000,000 ns and comes out as 10,000 units.
STDMETHODIMP CSystemClock::GetTime(REFERENCE_TIME* pTime) {
  CheckPointer(pTime, E_POINTER);
  auto now = std::chrono::steady_clock::now().time_since_epoch();
  *pTime = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() / 100;
  return S_OK;
}

// ---------------------------------------------------------------------------
// CGraph

CGraph::CGraph() : CUnknown(L"Host graph", nullptr), m_clock(nullptr) {
  // The new clock has no references yet; the one this query adds is the one m_clock holds and the
  // destructor releases.
  CSystemClock* clock = new CSystemClock;
  clock->NonDelegatingQueryInterface(IID_IReferenceClock,
                                     reinterpret_cast<void**>(&m_clock));
}

CGraph* CGraph::Create() {
  CGraph* graph = new CGraph;
  graph->NonDelegatingAddRef();
  return graph;
}

// The order matters: streaming stops before pins are disconnected, and every connection is broken
// before the first filter is released, since a filter may be destroyed by that release.
CGraph::~CGraph() {
  stop();
  // Break every connection, then let the filters go.
  for (IBaseFilter* filter : m_filters) {
    forEachPin(filter, [](IPin* pin) {
      IPin* peer = nullptr;
      if (SUCCEEDED(pin->ConnectedTo(&peer)) && peer) {
        // Disconnect clears only the side it is called on, so both ends need it. When the loop
        // later reaches the peer's own filter, ConnectedTo finds nothing and the second Disconnect
        // does no harm.
        peer->Disconnect();
        peer->Release();
      }
      pin->Disconnect();
    });
  }
  for (IBaseFilter* filter : m_filters) {
    filter->SetSyncSource(nullptr);
    filter->JoinFilterGraph(nullptr, nullptr);
    filter->Release();
  }
  m_filters.clear();
  if (m_clock) m_clock->Release();
}

STDMETHODIMP CGraph::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IFilterGraph)
    return GetInterface(static_cast<IFilterGraph*>(this), ppv);
  if (riid == IID_IMediaEventSink)
    return GetInterface(static_cast<IMediaEventSink*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CGraph::AddFilter(IBaseFilter* pFilter, LPCWSTR pName) {
  CheckPointer(pFilter, E_POINTER);
  std::wstring name = pName ? pName : L"";
  // With two filters present the default is "Filter 3". After a removal that name may still be in
  // use, and the loop below then makes it "Filter 3 2".
  if (name.empty()) name = L"Filter " + std::to_wstring(m_filters.size() + 1);
  if (std::find(m_filters.begin(), m_filters.end(), pFilter) != m_filters.end())
    return VFW_E_DUPLICATE_NAME;
  // As the DirectShow graph does, another filter of a name already taken
  // joins under the name with a number added.
  HRESULT result = S_OK;
  const std::wstring base = name;
  // Each candidate is built from `base`, not from the last try: a third filter called "Out" tries
  // "Out 2", then "Out 3".
  for (int n = 2; std::find(m_names.begin(), m_names.end(), name) != m_names.end(); ++n) {
    name = base + L" " + std::to_wstring(n);
    result = VFW_S_DUPLICATE_NAME;
  }
  // Joining comes first because it can be refused; until it succeeds no reference is held and
  // neither list has changed.
  HRESULT hr = pFilter->JoinFilterGraph(this, name.c_str());
  if (FAILED(hr)) return hr;
  pFilter->AddRef();
  pFilter->SetSyncSource(m_clock);
  // m_filters and m_names run in parallel: index i in both means the same filter, so they must
  // grow and shrink together.
  m_filters.push_back(pFilter);
  m_names.push_back(name);
  return result;
}

STDMETHODIMP CGraph::RemoveFilter(IBaseFilter* pFilter) {
  for (size_t i = 0; i < m_filters.size(); ++i) {
    if (m_filters[i] != pFilter) continue;
    pFilter->SetSyncSource(nullptr);
    pFilter->JoinFilterGraph(nullptr, nullptr);
    pFilter->Release();
    // Erased by index, because the Release above may have destroyed the filter.
    m_filters.erase(m_filters.begin() + static_cast<long>(i));
    m_names.erase(m_names.begin() + static_cast<long>(i));
    return S_OK;
  }
  return VFW_E_NOT_FOUND;
}

STDMETHODIMP CGraph::EnumFilters(IEnumFilters**) { return E_NOTIMPL; }

// Matches the name the filter joined under, number included, and exactly as to case. The output is
// cleared before pName is checked, so every later failure leaves NULL there. The filter found
// carries a reference for the caller.
STDMETHODIMP CGraph::FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) {
  CheckPointer(ppFilter, E_POINTER);
  *ppFilter = nullptr;
  CheckPointer(pName, E_POINTER);
  for (size_t i = 0; i < m_names.size(); ++i) {
    if (m_names[i] == pName) {
      *ppFilter = m_filters[i];
      m_filters[i]->AddRef();
      return S_OK;
    }
  }
  return VFW_E_NOT_FOUND;
}

STDMETHODIMP CGraph::ConnectDirect(IPin* ppinOut, IPin* ppinIn,
                                   const AM_MEDIA_TYPE* pmt) {
  CheckPointer(ppinOut, E_POINTER);
  CheckPointer(ppinIn, E_POINTER);
  if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
  // The output pin leads the connection in DirectShow. A NULL `pmt` leaves the two pins to agree
  // on a type.
  return ppinOut->Connect(ppinIn, pmt);
}

// Takes either end of a connection and makes it again with the type it had. If the type can't be
// read the connection stays as it was; if Connect fails, both pins are left disconnected.
STDMETHODIMP CGraph::Reconnect(IPin* ppin) {
  CheckPointer(ppin, E_POINTER);
  if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
  IPin* peer = nullptr;
  HRESULT hr = ppin->ConnectedTo(&peer);
  if (FAILED(hr)) return hr;
  PIN_DIRECTION dir;
  ppin->QueryDirection(&dir);
  IPin* output = dir == PINDIR_OUTPUT ? ppin : peer;
  IPin* input = dir == PINDIR_OUTPUT ? peer : ppin;
  AM_MEDIA_TYPE mt;
  // Read before disconnecting, since an unconnected pin has no type to give. The format block is a
  // copy that must be freed here.
  hr = output->ConnectionMediaType(&mt);
  if (SUCCEEDED(hr)) {
    output->Disconnect();
    input->Disconnect();
    hr = output->Connect(input, &mt);
    FreeMediaType(mt);
  }
  peer->Release();
  return hr;
}

STDMETHODIMP CGraph::Disconnect(IPin* ppin) {
  CheckPointer(ppin, E_POINTER);
  return ppin->Disconnect();
}

STDMETHODIMP CGraph::SetDefaultSyncSource() {
  for (IBaseFilter* filter : m_filters) filter->SetSyncSource(m_clock);
  return S_OK;
}

// May come from a filter's streaming thread while another thread waits in waitForCompletion, hence
// the lock. m_completes counts for the current run, while m_events keeps growing over the graph's
// whole life.
STDMETHODIMP CGraph::Notify(LONG EventCode, LONG_PTR EventParam1,
                            LONG_PTR EventParam2) {
  std::lock_guard<std::mutex> lock(m_eventMutex);
  m_events.push_back({EventCode, EventParam1, EventParam2});
  if (EventCode == EC_COMPLETE) ++m_completes;
  m_eventArrived.notify_all();
  return S_OK;
}

HRESULT CGraph::connect(IPin* output, IPin* input, const AM_MEDIA_TYPE* pmt) {
  return ConnectDirect(output, input, pmt);
}

IPin* CGraph::findPin(IBaseFilter* filter, PIN_DIRECTION direction) {
  IPin* found = nullptr;
  forEachPin(filter, [&](IPin* pin) {
    // The enumeration can't be cut short from here, so the pins after the first match are just
    // passed over.
    if (found) return;
    PIN_DIRECTION dir;
    IPin* peer = nullptr;
    if (FAILED(pin->QueryDirection(&dir)) || dir != direction) return;
    if (SUCCEEDED(pin->ConnectedTo(&peer)) && peer) {
      peer->Release();
      return;
    }
    found = pin;
    found->AddRef();
  });
  return found;
}

// The pointers returned are borrowed from m_filters. For source 0, decoder 1 and renderer 2,
// `next` is {1}, {2}, {}; the passes place 2, then 1, then 0.
std::vector<IBaseFilter*> CGraph::downstreamFirst() {
  // Downstream neighbours of each filter, through its connected outputs.
  std::vector<std::vector<size_t>> next(m_filters.size());
  for (size_t i = 0; i < m_filters.size(); ++i) {
    forEachPin(m_filters[i], [&](IPin* pin) {
      PIN_DIRECTION dir;
      IPin* peer = nullptr;
      if (FAILED(pin->QueryDirection(&dir)) || dir != PINDIR_OUTPUT) return;
      if (FAILED(pin->ConnectedTo(&peer)) || !peer) return;
      IBaseFilter* owner = ownerOf(peer);
      peer->Release();
      if (!owner) return;
      // An owner that is not in this graph matches nothing and adds no neighbour.
      for (size_t j = 0; j < m_filters.size(); ++j)
        if (sameObject(m_filters[j], owner)) next[i].push_back(j);
      owner->Release();
    });
  }
  std::vector<IBaseFilter*> order;
  std::vector<bool> placed(m_filters.size(), false);
  // A filter is placed once all filters downstream of it are; a cycle
  // (which a graph must not have) is broken in insertion order.
  while (order.size() < m_filters.size()) {
    bool progress = false;
    for (size_t i = 0; i < m_filters.size(); ++i) {
      if (placed[i]) continue;
      bool ready = std::all_of(next[i].begin(), next[i].end(),
                               [&](size_t j) { return placed[j]; });
      if (!ready) continue;
      placed[i] = true;
      order.push_back(m_filters[i]);
      progress = true;
    }
    // Placing one filter by force is enough to let the next pass go on, so every pass places at
    // least one and the loop ends.
    if (!progress) {
      for (size_t i = 0; i < m_filters.size(); ++i)
        if (!placed[i]) {
          placed[i] = true;
          order.push_back(m_filters[i]);
          break;
        }
    }
  }
  return order;
}

int CGraph::rendererCount() {
  // A renderer has a connected input pin and no output pin.
  int count = 0;
  for (IBaseFilter* filter : m_filters) {
    bool input = false, output = false;
    forEachPin(filter, [&](IPin* pin) {
      PIN_DIRECTION dir;
      if (FAILED(pin->QueryDirection(&dir))) return;
      if (dir == PINDIR_OUTPUT) {
        // Any output pin rules the filter out, connected or not.
        output = true;
      } else {
        IPin* peer = nullptr;
        if (SUCCEEDED(pin->ConnectedTo(&peer)) && peer) {
          input = true;
          peer->Release();
        }
      }
    });
    if (input && !output) ++count;
  }
  return count;
}

// Every filter is asked even after one fails, and the first failure is the answer; m_state then
// stays as it was.
HRESULT CGraph::pause() {
  HRESULT result = S_OK;
  for (IBaseFilter* filter : downstreamFirst()) {
    HRESULT hr = filter->Pause();
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  if (SUCCEEDED(result)) m_state = State_Paused;
  return result;
}

HRESULT CGraph::run() {
  if (m_state == State_Stopped) {
    HRESULT hr = pause();
    if (FAILED(hr)) return hr;
  }
  {
    std::lock_guard<std::mutex> lock(m_eventMutex);
    // Reset before the filters run: a renderer that got its end of stream while paused reports it
    // from inside Run, and a later reset would lose that count.
    m_completes = 0;
  }
  REFERENCE_TIME now = 0;
  // The same clock AddFilter gives the filters, so the start time is on their scale. The 100000
  // units added below are 10 ms.
  m_clock->GetTime(&now);
  // The stream starts a little after now, so that every filter runs first.
  const REFERENCE_TIME start = now + 100000;
  HRESULT result = S_OK;
  for (IBaseFilter* filter : downstreamFirst()) {
    HRESULT hr = filter->Run(start);
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  if (SUCCEEDED(result)) m_state = State_Running;
  return result;
}

HRESULT CGraph::stop() {
  HRESULT result = S_OK;
  for (IBaseFilter* filter : downstreamFirst()) {
    HRESULT hr = filter->Stop();
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  // Set whatever the filters answered, unlike in pause and run.
  m_state = State_Stopped;
  return result;
}

LONG CGraph::waitForCompletion(DWORD timeoutMs) {
  // Counted before the lock is taken, because it calls into the filters and Notify must not be
  // held up meanwhile.
  const int renderers = rendererCount();
  std::unique_lock<std::mutex> lock(m_eventMutex);
  LONG result = 0;
  // An abort wins over completion, as the events are searched first. With no connected renderer, 0
  // >= 0 holds and the answer is EC_COMPLETE at once.
  auto done = [&] {
    for (const GraphEvent& e : m_events)
      if (e.code == EC_ERRORABORT || e.code == EC_USERABORT) {
        result = e.code;
        return true;
      }
    if (m_completes >= renderers) {
      result = EC_COMPLETE;
      return true;
    }
    return false;
  };
  // The condition is tested before the first wait, so events that came before this call count too.
  // On a timeout `result` is still 0.
  m_eventArrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
  return result;
}

std::vector<GraphEvent> CGraph::events() const {
  std::lock_guard<std::mutex> lock(m_eventMutex);
  return m_events;
}

int CGraph::countEvents(LONG code) const {
  std::lock_guard<std::mutex> lock(m_eventMutex);
  return static_cast<int>(std::count_if(
      m_events.begin(), m_events.end(),
      [code](const GraphEvent& e) { return e.code == code; }));
}

}  // namespace host
