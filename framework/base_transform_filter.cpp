// CBaseTransformFilter and its pins.
#include "framework/base_transform_filter.h"

#include <new>

// ---------------------------------------------------------------------------
// CBaseTransformFilter

CBaseTransformFilter::CBaseTransformFilter(LPUNKNOWN outer)
    : CBaseFilter(L"CBaseTransformFilter", outer, &m_csFilter, GUID_NULL),
      m_bEOSDelivered(false),
      m_bSampleSkipped(false),
      m_bQualityChanged(false),
      m_pInput(nullptr),
      m_pOutput(nullptr) {}

CBaseTransformFilter::~CBaseTransformFilter() {
  delete m_pInput;
  delete m_pOutput;
  for (IMediaSample* sample : m_outputSamples) sample->Release();
  m_outputSamples.clear();
}

int CBaseTransformFilter::GetPinCount() { return 2; }

CBasePin* CBaseTransformFilter::GetPin(int n) {
  HRESULT hr = S_OK;
  if (!m_pInput) {
    m_pInput = new (std::nothrow) CBaseTransformInputPin(this, &hr);
    if (!m_pInput) return nullptr;
    m_pOutput = new (std::nothrow) CBaseTransformOutputPin(this, &hr);
    if (!m_pOutput) {
      delete m_pInput;
      m_pInput = nullptr;
    }
  }
  if (n == 0) return m_pInput;
  if (n == 1) return m_pOutput;
  return nullptr;
}

HRESULT CBaseTransformFilter::StartStreaming() { return S_OK; }
HRESULT CBaseTransformFilter::StopStreaming() { return S_OK; }
HRESULT CBaseTransformFilter::AlterQuality(Quality) { return S_FALSE; }
HRESULT CBaseTransformFilter::SetMediaType(PIN_DIRECTION, const CMediaType*) {
  return S_OK;
}
HRESULT CBaseTransformFilter::CheckConnect(PIN_DIRECTION, IPin*) {
  return S_OK;
}
HRESULT CBaseTransformFilter::BreakConnect(PIN_DIRECTION) { return S_OK; }
HRESULT CBaseTransformFilter::CompleteConnect(PIN_DIRECTION, IPin*) {
  return S_OK;
}

HRESULT CBaseTransformFilter::InitializeOutputSample(
    IMediaSample* pSample, IMediaSample** ppOutSample) {
  CheckPointer(ppOutSample, E_POINTER);
  *ppOutSample = nullptr;
  if (!m_pInput || !m_pOutput) return E_UNEXPECTED;
  return TransformOutputSample(m_pOutput, m_pInput->SampleProps(), pSample,
                               &m_bSampleSkipped, ppOutSample);
}

void CBaseTransformFilter::queueOutputSample(IMediaSample* sample) {
  if (!sample) return;
  sample->AddRef();
  m_outputSamples.push_back(sample);
}

// Delivers the queue in order, stopping at the first refusal; every
// queued sample is released either way.
HRESULT CBaseTransformFilter::deliverQueue() {
  HRESULT hr = S_OK;
  IMemInputPin* downstream = m_pOutput->m_pInputPin;
  for (IMediaSample* sample : m_outputSamples) {
    if (hr == S_OK)
      hr = downstream ? downstream->Receive(sample) : VFW_E_NOT_CONNECTED;
    sample->Release();
  }
  m_outputSamples.clear();
  return hr;
}

HRESULT CBaseTransformFilter::Receive(IMediaSample* pSample) {
  if (m_pInput->CheckStreaming() != S_OK) return E_FAIL;
  AM_SAMPLE2_PROPERTIES* const props = m_pInput->SampleProps();
  if (props->dwStreamId != AM_STREAM_MEDIA) {
    IMemInputPin* downstream = m_pOutput->m_pInputPin;
    return downstream ? downstream->Receive(pSample) : VFW_E_NOT_CONNECTED;
  }

  HRESULT hr = Transform(pSample);
  // Output queued before a failure waits for the next Receive.
  if (FAILED(hr)) return hr;

  HRESULT delivered = deliverQueue();
  if (hr == S_OK) {
    m_bSampleSkipped = false;
  } else if (hr == S_FALSE) {
    m_bSampleSkipped = true;
    if (!m_bQualityChanged) {
      NotifyEvent(EC_QUALITY_CHANGE, 0, 0);
      m_bQualityChanged = true;
    }
  }
  if (delivered != S_OK) return delivered;
  return hr == S_FALSE ? S_OK : hr;
}

HRESULT CBaseTransformFilter::EndOfStream() {
  return m_pOutput ? m_pOutput->DeliverEndOfStream() : S_OK;
}

HRESULT CBaseTransformFilter::BeginFlush() {
  return m_pOutput ? m_pOutput->DeliverBeginFlush() : S_OK;
}

HRESULT CBaseTransformFilter::EndFlush() {
  return m_pOutput ? m_pOutput->DeliverEndFlush() : VFW_E_NOT_CONNECTED;
}

HRESULT CBaseTransformFilter::NewSegment(REFERENCE_TIME tStart,
                                         REFERENCE_TIME tStop, double dRate) {
  return m_pOutput ? m_pOutput->DeliverNewSegment(tStart, tStop, dRate) : S_OK;
}

STDMETHODIMP CBaseTransformFilter::Stop() {
  CAutoLock lock(&m_csFilter);
  if (m_State == State_Stopped) return S_OK;
  if (!m_pInput || !m_pInput->IsConnected() || !m_pOutput->IsConnected()) {
    m_State = State_Stopped;
    m_bEOSDelivered = false;
    return S_OK;
  }
  m_pInput->Inactive();
  CAutoLock receiveLock(&m_csReceive);
  m_pOutput->Inactive();
  HRESULT hr = StopStreaming();
  if (SUCCEEDED(hr)) {
    m_State = State_Stopped;
    m_bEOSDelivered = false;
  }
  return hr;
}

STDMETHODIMP CBaseTransformFilter::Pause() {
  CAutoLock lock(&m_csFilter);
  HRESULT hr = S_OK;
  if (m_State == State_Paused) {
    // nothing to do
  } else if (!m_pInput || !m_pInput->IsConnected()) {
    if (m_pOutput && !m_bEOSDelivered) {
      m_pOutput->DeliverEndOfStream();
      m_bEOSDelivered = true;
    }
    m_State = State_Paused;
  } else if (!m_pOutput->IsConnected()) {
    m_State = State_Paused;
  } else {
    if (m_State == State_Stopped) {
      CAutoLock receiveLock(&m_csReceive);
      hr = StartStreaming();
    }
    if (SUCCEEDED(hr)) hr = CBaseFilter::Pause();
  }
  m_bSampleSkipped = false;
  m_bQualityChanged = false;
  return hr;
}

// ---------------------------------------------------------------------------
// CBaseTransformInputPin

CBaseTransformInputPin::CBaseTransformInputPin(CBaseTransformFilter* filter,
                                               HRESULT* phr)
    : CBaseInputPin(L"CBaseTransformInputPin", filter, &filter->m_csFilter, phr,
                    L"XForm In"),
      m_pTransformFilter(filter) {}

HRESULT CBaseTransformInputPin::CheckConnect(IPin* pPin) {
  HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_INPUT, pPin);
  if (FAILED(hr)) return hr;
  return CBaseInputPin::CheckConnect(pPin);
}

HRESULT CBaseTransformInputPin::BreakConnect() {
  m_pTransformFilter->BreakConnect(PINDIR_INPUT);
  return CBaseInputPin::BreakConnect();
}

HRESULT CBaseTransformInputPin::CompleteConnect(IPin* pReceivePin) {
  HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_INPUT, pReceivePin);
  if (FAILED(hr)) return hr;
  return S_OK;
}

HRESULT CBaseTransformInputPin::CheckMediaType(const CMediaType* mtIn) {
  HRESULT hr = m_pTransformFilter->CheckInputType(mtIn);
  if (hr != S_OK) return hr;
  CBaseTransformOutputPin* output = m_pTransformFilter->m_pOutput;
  if (output && output->IsConnected())
    return m_pTransformFilter->CheckTransform(mtIn,
                                              &output->CurrentMediaType());
  return S_OK;
}

HRESULT CBaseTransformInputPin::SetMediaType(const CMediaType* mt) {
  HRESULT hr = CBasePin::SetMediaType(mt);
  if (FAILED(hr)) return hr;
  return m_pTransformFilter->SetMediaType(PINDIR_INPUT, mt);
}

HRESULT CBaseTransformInputPin::CheckStreaming() {
  CBaseTransformOutputPin* output = m_pTransformFilter->m_pOutput;
  if (!output || !output->IsConnected()) return VFW_E_NOT_CONNECTED;
  if (IsFlushing()) return S_FALSE;
  if (IsStopped()) return VFW_E_WRONG_STATE;
  if (m_bRunTimeError) return VFW_E_RUNTIME_ERROR;
  return S_OK;
}

STDMETHODIMP CBaseTransformInputPin::Receive(IMediaSample* pSample) {
  CAutoLock lock(&m_pTransformFilter->m_csReceive);
  HRESULT hr = CBaseInputPin::Receive(pSample);
  if (hr == S_OK) hr = m_pTransformFilter->Receive(pSample);
  return hr;
}

STDMETHODIMP CBaseTransformInputPin::EndOfStream() {
  CAutoLock lock(&m_pTransformFilter->m_csReceive);
  HRESULT hr = CheckStreaming();
  if (hr == S_OK) hr = m_pTransformFilter->EndOfStream();
  return hr;
}

STDMETHODIMP CBaseTransformInputPin::BeginFlush() {
  CAutoLock lock(&m_pTransformFilter->m_csFilter);
  CBaseTransformOutputPin* output = m_pTransformFilter->m_pOutput;
  if (!IsConnected() || !output || !output->IsConnected())
    return VFW_E_NOT_CONNECTED;
  HRESULT hr = CBaseInputPin::BeginFlush();
  if (FAILED(hr)) return hr;
  return m_pTransformFilter->BeginFlush();
}

STDMETHODIMP CBaseTransformInputPin::EndFlush() {
  CAutoLock lock(&m_pTransformFilter->m_csFilter);
  CBaseTransformOutputPin* output = m_pTransformFilter->m_pOutput;
  if (!IsConnected() || !output || !output->IsConnected())
    return VFW_E_NOT_CONNECTED;
  HRESULT hr = m_pTransformFilter->EndFlush();
  if (FAILED(hr)) return hr;
  return CBaseInputPin::EndFlush();
}

STDMETHODIMP CBaseTransformInputPin::NewSegment(REFERENCE_TIME tStart,
                                                REFERENCE_TIME tStop,
                                                double dRate) {
  CBasePin::NewSegment(tStart, tStop, dRate);
  return m_pTransformFilter->NewSegment(tStart, tStop, dRate);
}

// ---------------------------------------------------------------------------
// CBaseTransformOutputPin

CBaseTransformOutputPin::CBaseTransformOutputPin(CBaseTransformFilter* filter,
                                                 HRESULT* phr)
    : CBaseOutputPin(L"CBaseTransformOutputPin", filter, &filter->m_csFilter,
                     phr, L"XForm Out"),
      m_pPosition(nullptr),
      m_pTransformFilter(filter) {}

CBaseTransformOutputPin::~CBaseTransformOutputPin() {
  if (m_pPosition) m_pPosition->Release();
}

STDMETHODIMP CBaseTransformOutputPin::NonDelegatingQueryInterface(REFIID riid,
                                                                  void** ppv) {
  CheckPointer(ppv, E_POINTER);
  *ppv = nullptr;
  if (riid == IID_IMediaPosition || riid == IID_IMediaSeeking) {
    if (!m_pPosition) {
      HRESULT hr = CreatePosPassThru(
          GetOwner(), FALSE, static_cast<IPin*>(m_pTransformFilter->m_pInput),
          &m_pPosition);
      if (FAILED(hr)) return hr;
    }
    return m_pPosition->QueryInterface(riid, ppv);
  }
  return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CBaseTransformOutputPin::CheckConnect(IPin* pPin) {
  if (!m_pTransformFilter->m_pInput->IsConnected()) return E_UNEXPECTED;
  HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_OUTPUT, pPin);
  if (FAILED(hr)) return hr;
  return CBaseOutputPin::CheckConnect(pPin);
}

HRESULT CBaseTransformOutputPin::BreakConnect() {
  m_pTransformFilter->BreakConnect(PINDIR_OUTPUT);
  return CBaseOutputPin::BreakConnect();
}

HRESULT CBaseTransformOutputPin::CompleteConnect(IPin* pReceivePin) {
  HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_OUTPUT, pReceivePin);
  if (FAILED(hr)) return hr;
  return CBaseOutputPin::CompleteConnect(pReceivePin);
}

HRESULT CBaseTransformOutputPin::CheckMediaType(const CMediaType* mtOut) {
  if (!m_pTransformFilter->m_pInput->IsConnected()) return E_INVALIDARG;
  return m_pTransformFilter->CheckTransform(
      &m_pTransformFilter->m_pInput->CurrentMediaType(), mtOut);
}

HRESULT CBaseTransformOutputPin::SetMediaType(const CMediaType* pmt) {
  HRESULT hr = CBasePin::SetMediaType(pmt);
  if (FAILED(hr)) return hr;
  return m_pTransformFilter->SetMediaType(PINDIR_OUTPUT, pmt);
}

HRESULT CBaseTransformOutputPin::DecideBufferSize(IMemAllocator* pAlloc,
                                                  ALLOCATOR_PROPERTIES* pProp) {
  return m_pTransformFilter->DecideBufferSize(pAlloc, pProp);
}

HRESULT CBaseTransformOutputPin::GetMediaType(int iPosition,
                                              CMediaType* pMediaType) {
  if (!m_pTransformFilter->m_pInput->IsConnected()) return VFW_S_NO_MORE_ITEMS;
  return m_pTransformFilter->GetMediaType(iPosition, pMediaType);
}

STDMETHODIMP CBaseTransformOutputPin::Notify(IBaseFilter*, Quality q) {
  HRESULT hr = m_pTransformFilter->AlterQuality(q);
  if (hr != S_FALSE) return hr;
  return m_pTransformFilter->m_pInput->PassNotify(q);
}
