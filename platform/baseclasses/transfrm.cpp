// DirectShow base classes, the one-in one-out transform filter.
#include "platform/baseclasses/transfrm.h"

#include <cstddef>
#include <cwchar>
#include <new>

// ---------------------------------------------------------------------------
// CTransformFilter

CTransformFilter::CTransformFilter(LPCTSTR name, LPUNKNOWN outer,
                                   REFCLSID clsid)
    : CBaseFilter(name, outer, &m_csFilter, clsid),
      m_bEOSDelivered(false),
      m_bSampleSkipped(false),
      m_bQualityChanged(false),
      m_pInput(nullptr),
      m_pOutput(nullptr) {}

CTransformFilter::~CTransformFilter() {
  // The pins use the filter's locks through plain pointers, so they are deleted while those
  // members still exist. Either may be null if GetPin never ran.
  delete m_pInput;
  delete m_pOutput;
}

int CTransformFilter::GetPinCount() { return 2; }

// Creates both pins at the first request, whichever index is asked for. They exist together or not
// at all: if the output pin cannot be allocated, the input pin is deleted and the next call tries
// again.
CBasePin* CTransformFilter::GetPin(int n) {
  HRESULT hr = S_OK;
  if (!m_pInput) {
    m_pInput = new (std::nothrow)
        CTransformInputPin(NAME("Transform input pin"), this, &hr, L"XForm In");
    if (!m_pInput) return nullptr;
    m_pOutput = new (std::nothrow) CTransformOutputPin(
        NAME("Transform output pin"), this, &hr, L"XForm Out");
    if (!m_pOutput) {
      delete m_pInput;
      m_pInput = nullptr;
    }
  }
  if (n == 0) return m_pInput;
  if (n == 1) return m_pOutput;
  return nullptr;
}

STDMETHODIMP CTransformFilter::FindPin(LPCWSTR Id, IPin** ppPin) {
  CheckPointer(ppPin, E_POINTER);
  *ppPin = nullptr;
  CheckPointer(Id, E_POINTER);
  CBasePin* pin = nullptr;
  // These are the ids that QueryId returns, not the pin names "XForm In" and "XForm Out".
  if (std::wcscmp(Id, L"In") == 0)
    pin = GetPin(0);
  else if (std::wcscmp(Id, L"Out") == 0)
    pin = GetPin(1);
  else
    return VFW_E_NOT_FOUND;
  // Both indexes are valid, so a null pin can only mean that creating the pins failed.
  if (!pin) return E_OUTOFMEMORY;
  // The caller receives its own reference and must release it.
  pin->AddRef();
  *ppPin = pin;
  return S_OK;
}

// A derived class overrides either this or Receive; with neither, each media sample fails with
// E_UNEXPECTED.
HRESULT CTransformFilter::Transform(IMediaSample*, IMediaSample*) {
  return E_UNEXPECTED;
}

HRESULT CTransformFilter::StartStreaming() { return S_OK; }
HRESULT CTransformFilter::StopStreaming() { return S_OK; }
// S_FALSE makes the output pin's Notify pass the message upstream.
HRESULT CTransformFilter::AlterQuality(Quality) { return S_FALSE; }
HRESULT CTransformFilter::SetMediaType(PIN_DIRECTION, const CMediaType*) {
  return S_OK;
}
HRESULT CTransformFilter::CheckConnect(PIN_DIRECTION, IPin*) { return S_OK; }
HRESULT CTransformFilter::BreakConnect(PIN_DIRECTION) { return S_OK; }
HRESULT CTransformFilter::CompleteConnect(PIN_DIRECTION, IPin*) {
  return S_OK;
}

HRESULT TransformOutputSample(CBaseOutputPin* output,
                              AM_SAMPLE2_PROPERTIES* props, IMediaSample* pSample,
                              bool* sampleSkipped, IMediaSample** ppOutSample) {
  // Tells the allocator that the last frame was dropped, and below that this one is not a sync
  // point.
  DWORD flags = *sampleSkipped ? AM_GBF_PREVFRAMESKIPPED : 0;
  if (!(props->dwSampleFlags & AM_SAMPLE_SPLICEPOINT))
    flags |= AM_GBF_NOTASYNCPOINT;

  IMediaSample* out = nullptr;
  // A time is passed only if the input flags mark it valid; otherwise the allocator gets a null
  // pointer.
  HRESULT hr = output->GetDeliveryBuffer(
      &out, (props->dwSampleFlags & AM_SAMPLE_TIMEVALID) ? &props->tStart : nullptr,
      (props->dwSampleFlags & AM_SAMPLE_STOPVALID) ? &props->tStop : nullptr,
      flags);
  *ppOutSample = out;
  if (FAILED(hr)) return hr;
  // Success without a buffer is turned into an error, so callers can rely on a sample after S_OK.
  if (!out) return E_UNEXPECTED;

  IMediaSample2* out2 = nullptr;
  if (SUCCEEDED(out->QueryInterface(IID_IMediaSample2,
                                    reinterpret_cast<void**>(&out2))) &&
      out2) {
    AM_SAMPLE2_PROPERTIES outProps;
    // Both sizes are byte counts up to a named field: four 4-byte fields put tStart at 16, and two
    // 8-byte times put dwStreamId at 32. So 16 bytes are read and 32 written back, and the output
    // sample keeps its own data length, stream id, media type and buffer.
    const DWORD head = offsetof(AM_SAMPLE2_PROPERTIES, tStart);
    const DWORD upToStream = offsetof(AM_SAMPLE2_PROPERTIES, dwStreamId);
    out2->GetProperties(head, reinterpret_cast<BYTE*>(&outProps));
    outProps.dwTypeSpecificFlags = props->dwTypeSpecificFlags;
    // The type-changed flag stays the output buffer's own, since a type change on the input says
    // nothing about the output. The other flags come from the input.
    outProps.dwSampleFlags = (outProps.dwSampleFlags & AM_SAMPLE_TYPECHANGED) |
                             (props->dwSampleFlags & ~AM_SAMPLE_TYPECHANGED);
    outProps.tStart = props->tStart;
    outProps.tStop = props->tStop;
    outProps.cbData = upToStream;
    out2->SetProperties(upToStream, reinterpret_cast<BYTE*>(&outProps));
    if (props->dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY)
      *sampleSkipped = false;
    out2->Release();
  } else {
    // A sample without IMediaSample2 is filled through the single setters instead.
    if (props->dwSampleFlags & AM_SAMPLE_TIMEVALID)
      out->SetTime(&props->tStart, &props->tStop);
    if (props->dwSampleFlags & AM_SAMPLE_SPLICEPOINT) out->SetSyncPoint(TRUE);
    if (props->dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY) {
      out->SetDiscontinuity(TRUE);
      *sampleSkipped = false;
    }
    LONGLONG mediaStart, mediaEnd;
    if (pSample->GetMediaTime(&mediaStart, &mediaEnd) == S_OK)
      out->SetMediaTime(&mediaStart, &mediaEnd);
  }
  return S_OK;
}

HRESULT CTransformFilter::InitializeOutputSample(IMediaSample* pSample,
                                                 IMediaSample** ppOutSample) {
  return TransformOutputSample(m_pOutput, m_pInput->SampleProps(), pSample,
                               &m_bSampleSkipped, ppOutSample);
}

// Runs under m_csReceive, which the input pin takes, after the base pin has filled in SampleProps.
HRESULT CTransformFilter::Receive(IMediaSample* pSample) {
  AM_SAMPLE2_PROPERTIES* const props = m_pInput->SampleProps();
  // Samples of other streams, such as control data, go downstream unchanged and are not
  // transformed.
  if (props->dwStreamId != AM_STREAM_MEDIA)
    return m_pOutput->m_pInputPin->Receive(pSample);

  IMediaSample* out = nullptr;
  HRESULT hr = InitializeOutputSample(pSample, &out);
  if (FAILED(hr)) {
    // InitializeOutputSample may hand back a buffer even when it fails, and it has to be released
    // here.
    if (out) out->Release();
    return hr;
  }
  hr = Transform(pSample, out);
  if (hr == S_OK) {
    // The downstream result becomes the return value, so a refusal or an error there reaches the
    // sender.
    hr = m_pOutput->m_pInputPin->Receive(out);
    m_bSampleSkipped = false;
  } else if (hr == S_FALSE) {
    out->Release();
    // Makes the next buffer request carry AM_GBF_PREVFRAMESKIPPED.
    m_bSampleSkipped = true;
    // Sent for the first dropped sample only; Pause clears the flag. With three drops in one run
    // the application gets one event.
    if (!m_bQualityChanged) {
      NotifyEvent(EC_QUALITY_CHANGE, 0, 0);
      m_bQualityChanged = true;
    }
    // The drop is hidden from the sender, since S_FALSE from Receive would tell it to stop
    // sending.
    return S_OK;
  }
  // Gives up this method's own reference, after a delivery as well as after a failed transform. A
  // downstream pin that keeps the sample holds its own.
  out->Release();
  return hr;
}

// Like the flush and segment methods below, this succeeds without doing anything while the pins
// have not been created.
HRESULT CTransformFilter::EndOfStream() {
  return m_pOutput ? m_pOutput->DeliverEndOfStream() : S_OK;
}

HRESULT CTransformFilter::BeginFlush() {
  return m_pOutput ? m_pOutput->DeliverBeginFlush() : S_OK;
}

HRESULT CTransformFilter::EndFlush() {
  return m_pOutput ? m_pOutput->DeliverEndFlush() : S_OK;
}

HRESULT CTransformFilter::NewSegment(REFERENCE_TIME tStart,
                                     REFERENCE_TIME tStop, double dRate) {
  return m_pOutput ? m_pOutput->DeliverNewSegment(tStart, tStop, dRate) : S_OK;
}

STDMETHODIMP CTransformFilter::Stop() {
  return CTransformFilterStates<CTransformFilter>::Stop(*this);
}

STDMETHODIMP CTransformFilter::Pause() {
  return CTransformFilterStates<CTransformFilter>::Pause(*this);
}

// ---------------------------------------------------------------------------
// The pins

STDMETHODIMP CTransformInputPin::QueryId(LPWSTR* Id) {
  // Must stay equal to the string that FindPin compares with, or a saved id no longer finds its
  // pin. The same holds for "Out".
  return AMGetWideString(L"In", Id);
}

STDMETHODIMP CTransformOutputPin::QueryId(LPWSTR* Id) {
  return AMGetWideString(L"Out", Id);
}
