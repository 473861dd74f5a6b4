// IMediaSeeking over stored positions, and its forwarder.
#include "framework/media_seeking.h"

#include "platform/dshow/uuids.h"

// Answers a host's seeking calls from a few stored atomics, with media time as the one format.
// SetPositions is the only call here that starts a seek: it works out the new positions, stores
// them and then calls onPositionsChanged. The forwarder below passes each call to its delegate, so
// forwarders with the same delegate share one set of positions and one rate.
CMediaSeeking::CMediaSeeking()
    : m_duration(0), m_segmentStart(0), m_stop(0), m_current(0), m_rate(1.0) {}

CMediaSeeking::~CMediaSeeking() {}

STDMETHODIMP CMediaSeeking::GetCapabilities(DWORD* pCapabilities) {
  if (!pCapabilities) return E_POINTER;
  *pCapabilities = kCapabilities;
  return S_OK;
}

// S_OK needs an empty request or exactly the full mask: 0x37 passes, 0x1 and 0x3F give S_FALSE,
// and 0x8, which shares no bit with the mask, gives E_FAIL.
STDMETHODIMP CMediaSeeking::CheckCapabilities(DWORD* pCapabilities) {
  if (!pCapabilities) return E_POINTER;
  const DWORD requested = *pCapabilities;
  if (requested == 0 || requested == kCapabilities) return S_OK;
  if ((requested & kCapabilities) == 0) return E_FAIL;
  return S_FALSE;
}

STDMETHODIMP CMediaSeeking::IsFormatSupported(const GUID* pFormat) {
  if (!pFormat) return E_POINTER;
  return IsEqualGUID(*pFormat, TIME_FORMAT_MEDIA_TIME) ? S_OK : S_FALSE;
}

STDMETHODIMP CMediaSeeking::QueryPreferredFormat(GUID* pFormat) {
  if (!pFormat) return E_POINTER;
  *pFormat = TIME_FORMAT_MEDIA_TIME;
  return S_OK;
}

STDMETHODIMP CMediaSeeking::GetTimeFormat(GUID* pFormat) {
  // The format cannot change, so the one in use is always the preferred one.
  return QueryPreferredFormat(pFormat);
}

STDMETHODIMP CMediaSeeking::IsUsingTimeFormat(const GUID* pFormat) {
  return IsFormatSupported(pFormat);
}

STDMETHODIMP CMediaSeeking::SetTimeFormat(const GUID* pFormat) {
  // A null pointer gives E_INVALIDARG here, unlike the E_POINTER of the query methods.
  if (pFormat && IsEqualGUID(*pFormat, TIME_FORMAT_MEDIA_TIME)) return S_OK;
  return E_INVALIDARG;
}

STDMETHODIMP CMediaSeeking::GetDuration(LONGLONG* pDuration) {
  if (!pDuration) return E_POINTER;
  *pDuration = m_duration.load();
  return S_OK;
}

STDMETHODIMP CMediaSeeking::GetStopPosition(LONGLONG* pStop) {
  if (!pStop) return E_POINTER;
  *pStop = m_stop.load();
  return S_OK;
}

// The stored current position is available through GetPositions instead.
STDMETHODIMP CMediaSeeking::GetCurrentPosition(LONGLONG*) { return E_NOTIMPL; }

STDMETHODIMP CMediaSeeking::ConvertTimeFormat(LONGLONG*, const GUID*, LONGLONG,
                                              const GUID*) {
  return E_NOTIMPL;
}

STDMETHODIMP CMediaSeeking::SetPositions(LONGLONG* pCurrent,
                                         DWORD dwCurrentFlags, LONGLONG* pStop,
                                         DWORD dwStopFlags) {
  // Other flag bits, such as a key frame request, are dropped here and have no effect on the
  // result.
  const DWORD currentMode = dwCurrentFlags & AM_SEEKING_PositioningBitsMask;
  const DWORD stopMode = dwStopFlags & AM_SEEKING_PositioningBitsMask;
  // A pointer is required only for a side that is being positioned; with no positioning on either
  // side both may be null.
  if ((currentMode && !pCurrent) || (stopMode && !pStop)) return E_POINTER;
  if (!currentMode && !stopMode) return S_OK;

  // Relative positions wrap rather than overflow.
  const REFERENCE_TIME oldCurrent = m_current.load();
  const REFERENCE_TIME oldStop = m_stop.load();
  REFERENCE_TIME current = oldCurrent;
  // Relative and incremental modes mean the same for the current position: an offset from the
  // stored one.
  if (currentMode == AM_SEEKING_AbsolutePositioning)
    current = *pCurrent;
  else if (currentMode)
    current = static_cast<REFERENCE_TIME>(static_cast<uint64_t>(oldCurrent) +
                                          static_cast<uint64_t>(*pCurrent));
  // A relative stop counts from the old stop, an incremental one from the old current position,
  // even when this call also moves the current one. With current 100, stop 500 and an offset of
  // 50, relative gives 550 and incremental 150.
  REFERENCE_TIME stop = oldStop;
  if (stopMode == AM_SEEKING_AbsolutePositioning)
    stop = *pStop;
  else if (stopMode == AM_SEEKING_RelativePositioning)
    stop = static_cast<REFERENCE_TIME>(static_cast<uint64_t>(oldStop) +
                                       static_cast<uint64_t>(*pStop));
  else if (stopMode == AM_SEEKING_IncrementalPositioning)
    stop = static_cast<REFERENCE_TIME>(static_cast<uint64_t>(oldCurrent) +
                                       static_cast<uint64_t>(*pStop));

  // Set before the no-change return below, so a host that asks for the stop already stored still
  // counts as having chosen it.
  if (stopMode) m_stopSetByHost.store(true);
  // When several forwarders deliver the same absolute seek, a repeat that finds both positions
  // already stored starts no second seek.
  if (current == oldCurrent && stop == oldStop) return S_OK;
  // All three values are stored before the callback, so that it finds the new stop and segment
  // start in place. A change of stop alone takes this path too, restarting the segment at the
  // stored current position.
  m_stop.store(stop);
  m_segmentStart.store(current);
  m_current.store(current);
  onPositionsChanged(current);
  return S_OK;
}

STDMETHODIMP CMediaSeeking::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) {
  // Either pointer may be null; the caller then gets just the other value.
  if (pCurrent) *pCurrent = m_current.load();
  if (pStop) *pStop = m_stop.load();
  return S_OK;
}

STDMETHODIMP CMediaSeeking::GetAvailable(LONGLONG* pEarliest,
                                         LONGLONG* pLatest) {
  // Only pLatest is required. The range reported runs from 0 to the stored current position, not
  // to the duration.
  if (!pLatest) return E_POINTER;
  if (pEarliest) *pEarliest = 0;
  *pLatest = m_current.load();
  return S_OK;
}

STDMETHODIMP CMediaSeeking::SetRate(double dRate) {
  // Written as a negated comparison so that NaN is refused along with zero and negative rates.
  if (!(dRate > 0)) return E_INVALIDARG;
  // The rate is only stored: onPositionsChanged is not called, so a new rate alone starts no seek.
  m_rate.store(dRate);
  return S_OK;
}

STDMETHODIMP CMediaSeeking::GetRate(double* pdRate) {
  if (!pdRate) return E_POINTER;
  *pdRate = m_rate.load();
  return S_OK;
}

STDMETHODIMP CMediaSeeking::GetPreroll(LONGLONG* pllPreroll) {
  if (!pllPreroll) return E_POINTER;
  *pllPreroll = 0;
  return S_OK;
}

// The forwarder.

#define AK_FORWARD(call) \
  return m_delegate ? m_delegate->call : E_UNEXPECTED

// The macro is the whole body: E_UNEXPECTED while there is no delegate, else the delegate's own
// result. Because no reference is held, the delegate must outlive its use here or be cleared
// through setDelegate first.
STDMETHODIMP CDelegatingMediaSeeking::GetCapabilities(DWORD* p) {
  AK_FORWARD(GetCapabilities(p));
}
STDMETHODIMP CDelegatingMediaSeeking::CheckCapabilities(DWORD* p) {
  AK_FORWARD(CheckCapabilities(p));
}
STDMETHODIMP CDelegatingMediaSeeking::IsFormatSupported(const GUID* p) {
  AK_FORWARD(IsFormatSupported(p));
}
STDMETHODIMP CDelegatingMediaSeeking::QueryPreferredFormat(GUID* p) {
  AK_FORWARD(QueryPreferredFormat(p));
}
STDMETHODIMP CDelegatingMediaSeeking::GetTimeFormat(GUID* p) {
  AK_FORWARD(GetTimeFormat(p));
}
STDMETHODIMP CDelegatingMediaSeeking::IsUsingTimeFormat(const GUID* p) {
  AK_FORWARD(IsUsingTimeFormat(p));
}
STDMETHODIMP CDelegatingMediaSeeking::SetTimeFormat(const GUID* p) {
  AK_FORWARD(SetTimeFormat(p));
}
STDMETHODIMP CDelegatingMediaSeeking::GetDuration(LONGLONG* p) {
  AK_FORWARD(GetDuration(p));
}
STDMETHODIMP CDelegatingMediaSeeking::GetStopPosition(LONGLONG* p) {
  AK_FORWARD(GetStopPosition(p));
}
STDMETHODIMP CDelegatingMediaSeeking::GetCurrentPosition(LONGLONG* p) {
  AK_FORWARD(GetCurrentPosition(p));
}
STDMETHODIMP CDelegatingMediaSeeking::ConvertTimeFormat(
    LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
    const GUID* pSourceFormat) {
  AK_FORWARD(ConvertTimeFormat(pTarget, pTargetFormat, Source, pSourceFormat));
}
STDMETHODIMP CDelegatingMediaSeeking::SetPositions(LONGLONG* pCurrent,
                                                   DWORD dwCurrentFlags,
                                                   LONGLONG* pStop,
                                                   DWORD dwStopFlags) {
  // Offsets pass through unresolved; the delegate applies them to its own stored positions.
  AK_FORWARD(SetPositions(pCurrent, dwCurrentFlags, pStop, dwStopFlags));
}
STDMETHODIMP CDelegatingMediaSeeking::GetPositions(LONGLONG* pCurrent,
                                                   LONGLONG* pStop) {
  AK_FORWARD(GetPositions(pCurrent, pStop));
}
STDMETHODIMP CDelegatingMediaSeeking::GetAvailable(LONGLONG* pEarliest,
                                                   LONGLONG* pLatest) {
  AK_FORWARD(GetAvailable(pEarliest, pLatest));
}
STDMETHODIMP CDelegatingMediaSeeking::SetRate(double dRate) {
  AK_FORWARD(SetRate(dRate));
}
STDMETHODIMP CDelegatingMediaSeeking::GetRate(double* p) {
  AK_FORWARD(GetRate(p));
}
STDMETHODIMP CDelegatingMediaSeeking::GetPreroll(LONGLONG* p) {
  AK_FORWARD(GetPreroll(p));
}

#undef AK_FORWARD
