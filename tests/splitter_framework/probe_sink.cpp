// The probing downstream filter of the splitter framework's tests.
#include "probe_sink.h"

#include <chrono>
#include <cstring>

namespace probe {

// Accepts any media type and turns the calls an upstream pin makes into entries of one event log.
// The pin does the receiving, but the log, the counters, the switches and the held samples live in
// the sink under m_mutex, since the streaming thread writes them while a test thread reads or
// changes them. A sample passes the flush check, then the failure switch, then the hold, and is
// logged only if it gets through all three. Changes a waiter may depend on are signalled through
// m_changed.
AK_DEFINE_GUID(CLSID_ProbeSink, 0x5c1e0b1a, 0x0d7e, 0x4d55, 0x9a, 0x51, 0x21,
               0x3c, 0x8e, 0x44, 0x10, 0x02);

// Takes over the caller's reference to inner without an AddRef; the destructor gives it back.
CCappedAllocator::CCappedAllocator(IMemAllocator* inner, LONG cap)
    : m_cap(cap), m_inner(inner) {}
CCappedAllocator::~CCappedAllocator() { m_inner->Release(); }

STDMETHODIMP CCappedAllocator::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IMemAllocator) {
    *ppv = static_cast<IMemAllocator*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}
STDMETHODIMP_(ULONG) CCappedAllocator::AddRef() { return ++m_ref; }
STDMETHODIMP_(ULONG) CCappedAllocator::Release() {
  LONG r = --m_ref;
  if (r == 0) delete this;
  return r;
}
STDMETHODIMP CCappedAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest,
                                             ALLOCATOR_PROPERTIES* pActual) {
  m_setPropertiesCalls++;
  // Works on a copy, so the caller's request is not altered. With a cap of 100, a request for 4096
  // bytes goes on as 100 and one for 64 unchanged; the buffer count is passed on as asked.
  ALLOCATOR_PROPERTIES request = *pRequest;
  const LONG cap = m_cap.load();
  if (cap > 0 && request.cbBuffer > cap) request.cbBuffer = cap;
  return m_inner->SetProperties(&request, pActual);
}
STDMETHODIMP CCappedAllocator::GetProperties(ALLOCATOR_PROPERTIES* p) {
  return m_inner->GetProperties(p);
}
STDMETHODIMP CCappedAllocator::Commit() { return m_inner->Commit(); }
STDMETHODIMP CCappedAllocator::Decommit() { return m_inner->Decommit(); }
STDMETHODIMP CCappedAllocator::GetBuffer(IMediaSample** s, REFERENCE_TIME* a,
                                         REFERENCE_TIME* b, DWORD f) {
  return m_inner->GetBuffer(s, a, b, f);
}
STDMETHODIMP CCappedAllocator::ReleaseBuffer(IMediaSample* s) {
  return m_inner->ReleaseBuffer(s);
}

CProbePin::CProbePin(CProbeSink* sink, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin(NAME("ProbePin"), sink, lock, phr, L"Probe"), m_sink(sink) {}
CProbePin::~CProbePin() {}

HRESULT CProbePin::CheckMediaType(const CMediaType*) { return S_OK; }

STDMETHODIMP CProbePin::GetAllocator(IMemAllocator** ppAllocator) {
  if (!ppAllocator) return E_POINTER;
  std::lock_guard<std::mutex> lock(m_sink->m_mutex);
  if (m_sink->m_cap <= 0) return CBaseInputPin::GetAllocator(ppAllocator);
  // The wrapper is made once and then reused. It took its cap at construction, so a later positive
  // cap in the sink does not reach it, while 0 brings back the base class's allocator above.
  if (!m_sink->m_capped) {
    IMemAllocator* inner = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_MemoryAllocator, nullptr,
                                  CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                  reinterpret_cast<void**>(&inner));
    if (FAILED(hr)) return hr;
    m_sink->m_capped = new CCappedAllocator(inner, m_sink->m_cap);
  }
  *ppAllocator = m_sink->m_capped;
  // The caller gets its own reference; the sink keeps the first one until its destructor.
  m_sink->m_capped->AddRef();
  return S_OK;
}

STDMETHODIMP CProbePin::Receive(IMediaSample* pSample) {
  CProbeSink* s = m_sink;
  std::unique_lock<std::mutex> lock(s->m_mutex);
  // Samples refused during a flush are not counted, so they do not use up the n of failReceive.
  if (s->m_flushing) return S_FALSE;
  ++s->m_receives;
  if (s->m_failAt != 0 && s->m_receives == s->m_failAt) return s->m_failWith;
  // Waiting gives up m_mutex, which lets releaseReceive or BeginFlush get in. The loop tests the
  // state again after every wake-up, because other events signal the same condition variable.
  while (s->m_holdReceive && !s->m_flushing) {
    ++s->m_waiting;
    s->m_changed.notify_all();
    s->m_changed.wait(lock);
    --s->m_waiting;
  }
  if (s->m_flushing) return S_FALSE;
  Event e;
  e.kind = kSample;
  REFERENCE_TIME start = 0, stop = 0;
  // GetTime can also succeed with a start but no stop time; that answer is not S_OK and leaves
  // timed false.
  e.timed = pSample->GetTime(&start, &stop) == S_OK;
  e.start = start;
  e.stop = stop;
  e.discontinuity = pSample->IsDiscontinuity() == S_OK;
  e.preroll = pSample->IsPreroll() == S_OK;
  e.length = pSample->GetActualDataLength();
  BYTE* data = nullptr;
  // A sample shorter than the 16-byte header keeps the payload's defaults of -1, -1 and 0, and the
  // copy never reads past its data.
  if (e.length >= static_cast<LONG>(sizeof(e.payload)) &&
      SUCCEEDED(pSample->GetPointer(&data)))
    std::memcpy(&e.payload, data, sizeof(e.payload));
  s->m_events.push_back(e);
  if (s->m_holdSamples) {
    pSample->AddRef();
    s->m_held.push_back(pSample);
  }
  s->m_changed.notify_all();
  return S_OK;
}

STDMETHODIMP CProbePin::EndOfStream() {
  Event e;
  e.kind = kEndOfStream;
  m_sink->log(e);
  return S_OK;
}

STDMETHODIMP CProbePin::BeginFlush() {
  std::vector<IMediaSample*> held;
  {
    // The held samples are moved out under the lock but released after it, because a last Release
    // runs allocator code that should not run with m_mutex held.
    std::lock_guard<std::mutex> lock(m_sink->m_mutex);
    m_sink->m_flushing = true;
    held.swap(m_sink->m_held);
    Event e;
    e.kind = kBeginFlush;
    m_sink->m_events.push_back(e);
    m_sink->m_changed.notify_all();
  }
  for (IMediaSample* sample : held) sample->Release();
  return S_OK;
}

STDMETHODIMP CProbePin::EndFlush() {
  std::lock_guard<std::mutex> lock(m_sink->m_mutex);
  m_sink->m_flushing = false;
  Event e;
  e.kind = kEndFlush;
  m_sink->m_events.push_back(e);
  m_sink->m_changed.notify_all();
  return S_OK;
}

STDMETHODIMP CProbePin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop,
                                   double) {
  Event e;
  e.kind = kNewSegment;
  e.start = tStart;
  e.stop = tStop;
  // Without a counter from recordSerialFrom the serial stays -1.
  if (m_sink->m_serial) e.payload.seekSerial = m_sink->m_serial->load();
  m_sink->log(e);
  return S_OK;
}

CProbeSink::CProbeSink()
    : CBaseFilter(NAME("ProbeSink"), nullptr, &m_lock, CLSID_ProbeSink),
      m_pin(this, &m_lock, nullptr) {}

CProbeSink::~CProbeSink() {
  // Held samples go before the allocator that may own their buffers.
  releaseSamples();
  if (m_capped) m_capped->Release();
}

CProbeSink* CProbeSink::Create() {
  CProbeSink* sink = new CProbeSink();
  // The base class starts its count at zero, so this gives the caller the one reference it must
  // release.
  sink->AddRef();
  return sink;
}

void CProbeSink::log(const Event& e) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_events.push_back(e);
  m_changed.notify_all();
}

void CProbeSink::failReceive(int n, HRESULT hr) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Turns the relative n into an absolute count: after 3 receives, n = 2 stores 5, and Receive,
  // which counts before comparing, fails on the fifth only. Zero or less switches the failure off.
  m_failAt = n > 0 ? m_receives + n : 0;
  m_failWith = hr;
}

void CProbeSink::holdReceive() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_holdReceive = true;
}

void CProbeSink::releaseReceive() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_holdReceive = false;
  m_changed.notify_all();
}

void CProbeSink::holdSamples(bool hold) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Switching off affects later samples only; those already held stay until a flush or
  // releaseSamples.
  m_holdSamples = hold;
}

void CProbeSink::releaseSamples() {
  std::vector<IMediaSample*> held;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    held.swap(m_held);
  }
  for (IMediaSample* sample : held) sample->Release();
}

void CProbeSink::capAllocator(LONG cap) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_cap = cap;
}

std::vector<Event> CProbeSink::events() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_events;
}

int CProbeSink::count(EventKind kind) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  int n = 0;
  for (const Event& e : m_events)
    if (e.kind == kind) ++n;
  return n;
}

bool CProbeSink::waitForEndOfStream(int n, DWORD ms) {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] {
    // Counts over the whole log, which flushes do not clear, so a second run needs n = 2.
    int eos = 0;
    for (const Event& e : m_events)
      if (e.kind == kEndOfStream) ++eos;
    return eos >= n;
  });
}

}  // namespace probe
