// The test push source.
#include "host/testhost/push_source.h"

#include <algorithm>
#include <cstring>

namespace host {

namespace {
// {6A0F3E2B-1C4D-4B8E-9F7A-2D5C8B1E0F36}
AK_DEFINE_GUID(CLSID_HostPushSource, 0x6a0f3e2b, 0x1c4d, 0x4b8e, 0x9f, 0x7a,
               0x2d, 0x5c, 0x8b, 0x1e, 0x0f, 0x36);
}  // namespace

CPushSourcePin::CPushSourcePin(CPushSource* filter, CCritSec* lock,
                               HRESULT* phr)
    : CBaseOutputPin(L"Host push source pin", filter, lock, phr, L"Out"),
      m_source(filter) {}

STDMETHODIMP CPushSourcePin::NonDelegatingQueryInterface(REFIID riid,
                                                         void** ppv) {
  CheckPointer(ppv, E_POINTER);
  // Without seeking the query falls through to the base class, so downstream sees a pin that has
  // no IMediaSeeking at all, rather than one whose calls fail.
  if (riid == IID_IMediaSeeking && m_source->m_withSeeking)
    return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
  return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

// Only the type given to Create passes, its format block compared as well; a type that differs in
// a single format byte is refused.
HRESULT CPushSourcePin::CheckMediaType(const CMediaType* pmt) {
  return *pmt == m_source->m_type ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CPushSourcePin::GetMediaType(int iPosition, CMediaType* pmt) {
  CheckPointer(pmt, E_POINTER);
  if (iPosition < 0) return E_INVALIDARG;
  // A success code that tells the type enumerator the list has ended after its single entry.
  if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
  return pmt->Set(m_source->m_type);
}

HRESULT CPushSourcePin::DecideBufferSize(IMemAllocator* pAlloc,
                                         ALLOCATOR_PROPERTIES* pProps) {
  CheckPointer(pAlloc, E_POINTER);
  CheckPointer(pProps, E_POINTER);
  // The properties come in holding what downstream asked for, so the larger of each is taken. If
  // it wants 1 buffer of 100000 bytes and the source 4 of 65536, the request is 4 of 100000.
  pProps->cBuffers = std::max(pProps->cBuffers, m_source->m_buffers);
  pProps->cbBuffer = std::max(pProps->cbBuffer, m_source->m_bufferSize);
  ALLOCATOR_PROPERTIES actual;
  HRESULT hr = pAlloc->SetProperties(pProps, &actual);
  if (FAILED(hr)) return hr;
  // An allocator may grant less than was asked while still succeeding. The size is what matters
  // here, since deliver puts a whole sample in one buffer.
  return actual.cbBuffer < pProps->cbBuffer ? E_FAIL : S_OK;
}

// The lock is declared in the method's own scope and so is held until the method returns; use this
// once per method. The body is a single macro argument, so a comma outside parentheses would split
// it.
#define AK_LOGGED(body)                                  \
  std::lock_guard<std::mutex> lock(m_source->m_logMutex); \
  body

STDMETHODIMP CPushSourcePin::GetCapabilities(DWORD* p) {
  CheckPointer(p, E_POINTER);
  *p = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetDuration;
  return S_OK;
}
STDMETHODIMP CPushSourcePin::CheckCapabilities(DWORD* p) {
  CheckPointer(p, E_POINTER);
  // One bit outside the two offered is enough for S_FALSE, even when the others are supported;
  // asking for no bits gives S_OK.
  return (*p & ~(AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetDuration))
             ? S_FALSE
             : S_OK;
}
STDMETHODIMP CPushSourcePin::IsFormatSupported(const GUID* f) {
  CheckPointer(f, E_POINTER);
  return *f == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
}
STDMETHODIMP CPushSourcePin::QueryPreferredFormat(GUID* f) {
  return GetTimeFormat(f);
}
STDMETHODIMP CPushSourcePin::GetTimeFormat(GUID* f) {
  CheckPointer(f, E_POINTER);
  *f = TIME_FORMAT_MEDIA_TIME;
  return S_OK;
}
STDMETHODIMP CPushSourcePin::IsUsingTimeFormat(const GUID* f) {
  return IsFormatSupported(f);
}
STDMETHODIMP CPushSourcePin::SetTimeFormat(const GUID* f) {
  CheckPointer(f, E_POINTER);
  return *f == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG;
}
// Answers what the test last gave setDuration, or 0 before that.
STDMETHODIMP CPushSourcePin::GetDuration(LONGLONG* d) {
  CheckPointer(d, E_POINTER);
  AK_LOGGED(*d = m_source->m_log.duration;)
  return S_OK;
}
STDMETHODIMP CPushSourcePin::GetStopPosition(LONGLONG* p) {
  CheckPointer(p, E_POINTER);
  AK_LOGGED(*p = m_source->m_log.stop;)
  return S_OK;
}
STDMETHODIMP CPushSourcePin::GetCurrentPosition(LONGLONG*) { return E_NOTIMPL; }
STDMETHODIMP CPushSourcePin::ConvertTimeFormat(LONGLONG*, const GUID*, LONGLONG,
                                               const GUID*) {
  return E_NOTIMPL;
}
// Records the call and moves nothing: what is delivered stays up to the caller of deliver. A NULL
// position keeps the earlier value, but both flags are replaced each time. After a stop of 5000, a
// call with a NULL stop leaves 5000 in the log with the new stopFlags.
STDMETHODIMP CPushSourcePin::SetPositions(LONGLONG* current, DWORD currentFlags,
                                          LONGLONG* stop, DWORD stopFlags) {
  AK_LOGGED({
    SeekingLog& log = m_source->m_log;
    ++log.setPositions;
    log.currentFlags = currentFlags;
    log.stopFlags = stopFlags;
    if (current) log.current = *current;
    if (stop) log.stop = *stop;
  })
  return S_OK;
}
// Gives back the positions last recorded by SetPositions, not how far delivery has come.
STDMETHODIMP CPushSourcePin::GetPositions(LONGLONG* current, LONGLONG* stop) {
  AK_LOGGED({
    if (current) *current = m_source->m_log.current;
    if (stop) *stop = m_source->m_log.stop;
  })
  return S_OK;
}
STDMETHODIMP CPushSourcePin::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
  AK_LOGGED({
    if (earliest) *earliest = 0;
    if (latest) *latest = m_source->m_log.duration;
  })
  return S_OK;
}
STDMETHODIMP CPushSourcePin::SetRate(double rate) {
  // Refused before the log is touched, so it keeps the last accepted rate.
  if (rate <= 0) return E_INVALIDARG;
  AK_LOGGED(m_source->m_log.rate = rate;)
  return S_OK;
}
STDMETHODIMP CPushSourcePin::GetRate(double* rate) {
  CheckPointer(rate, E_POINTER);
  AK_LOGGED(*rate = m_source->m_log.rate;)
  return S_OK;
}
STDMETHODIMP CPushSourcePin::GetPreroll(LONGLONG* preroll) {
  CheckPointer(preroll, E_POINTER);
  *preroll = 0;
  return S_OK;
}
#undef AK_LOGGED

// m_pin is declared ahead of m_type and the other settings and is built before them, so the pin's
// constructor may store the filter pointer but must not read those settings.
CPushSource::CPushSource(const CMediaType& type, LONG buffers, LONG bufferSize,
                         bool withSeeking)
    : CBaseFilter(L"Host push source", nullptr, &m_lock, CLSID_HostPushSource),
      m_pin(this, &m_lock, nullptr),
      m_type(type),
      m_buffers(buffers),
      m_bufferSize(bufferSize),
      m_withSeeking(withSeeking) {}

CPushSource* CPushSource::Create(const CMediaType& type, LONG buffers,
                                 LONG bufferSize, bool withSeeking) {
  CPushSource* s = new CPushSource(type, buffers, bufferSize, withSeeking);
  // The object starts with no references; this one belongs to the caller, who must release it.
  s->AddRef();
  return s;
}

// Runs downstream's Receive on the calling thread and returns its answer, so a refusal such as
// S_FALSE during a flush reaches the test.
HRESULT CPushSource::deliver(const PushSample& in) {
  IMediaSample* sample = nullptr;
  // Waits while all buffers are in use downstream, and fails when the allocator is not committed,
  // as in a stopped filter.
  HRESULT hr = m_pin.GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
  if (FAILED(hr)) return hr;
  BYTE* data = nullptr;
  hr = sample->GetPointer(&data);
  if (SUCCEEDED(hr) && static_cast<LONG>(in.bytes.size()) > sample->GetSize())
    hr = VFW_E_BUFFER_OVERFLOW;
  if (SUCCEEDED(hr)) {
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!in.bytes.empty()) std::memcpy(data, in.bytes.data(), in.bytes.size());
    sample->SetActualDataLength(static_cast<LONG>(in.bytes.size()));
    REFERENCE_TIME start = in.start, stop = in.stop;
    // Buffers are reused, so every property is set both ways, on or off, and nothing depends on
    // what the buffer carried before.
    if (in.hasTime)
      sample->SetTime(&start, &stop);
    else
      sample->SetTime(nullptr, nullptr);
    sample->SetSyncPoint(in.syncPoint);
    sample->SetDiscontinuity(in.discontinuity);
    sample->SetPreroll(in.preroll);
    hr = m_pin.Deliver(sample);
  }
  // Reached on failure as well; a buffer not released would not return to the allocator, and a
  // later deliver could wait for it without end.
  sample->Release();
  return hr;
}

SeekingLog CPushSource::seekingLog() const {
  // The log has its own mutex, apart from the filter lock, because seeking calls may arrive on
  // another thread than the test's.
  std::lock_guard<std::mutex> lock(m_logMutex);
  return m_log;
}

void CPushSource::setDuration(LONGLONG duration) {
  std::lock_guard<std::mutex> lock(m_logMutex);
  m_log.duration = duration;
}

}  // namespace host
