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

// Samples are still queued here when a Transform queued output and then failed, because Receive
// returns before deliverQueue in that case. The queue owns one reference to each.
CBaseTransformFilter::~CBaseTransformFilter() {
  delete m_pInput;
  delete m_pOutput;
  for (IMediaSample* sample : m_outputSamples) sample->Release();
  m_outputSamples.clear();
}

int CBaseTransformFilter::GetPinCount() { return 2; }

// Both pins are created on the first call, whichever index is asked for, and this filter deletes
// them in its destructor. An index other than 0 or 1 gives NULL.
CBasePin* CBaseTransformFilter::GetPin(int n) {
  HRESULT hr = S_OK;
  if (!m_pInput) {
    m_pInput = new (std::nothrow) CBaseTransformInputPin(this, &hr);
    if (!m_pInput) return nullptr;
    m_pOutput = new (std::nothrow) CBaseTransformOutputPin(this, &hr);
    if (!m_pOutput) {
      // The pair exists as a whole or not at all: m_pInput alone is tested above, so keeping it
      // without an output pin would stop later calls from trying again.
      delete m_pInput;
      m_pInput = nullptr;
    }
  }
  if (n == 0) return m_pInput;
  if (n == 1) return m_pOutput;
  return nullptr;
}

// These defaults accept everything and do nothing, so a derived filter overrides just the steps it
// cares about.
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
  // The pins exist only after GetPin has run. By now the out pointer is already NULL, so a caller
  // may test it after this failure.
  if (!m_pInput || !m_pOutput) return E_UNEXPECTED;
  return TransformOutputSample(m_pOutput, m_pInput->SampleProps(), pSample,
                               &m_bSampleSkipped, ppOutSample);
}

void CBaseTransformFilter::queueOutputSample(IMediaSample* sample) {
  if (!sample) return;
  // This reference belongs to the queue and is dropped by deliverQueue or the destructor; the
  // caller still releases its own.
  sample->AddRef();
  m_outputSamples.push_back(sample);
}

// Delivers the queue in order, stopping at the first refusal; every
// queued sample is released either way.
HRESULT CBaseTransformFilter::deliverQueue() {
  HRESULT hr = S_OK;
  IMemInputPin* downstream = m_pOutput->m_pInputPin;
  for (IMediaSample* sample : m_outputSamples) {
    // S_FALSE stops delivery just as a failure does: if the second of three samples gets S_FALSE,
    // the third is released unsent and S_FALSE is returned. An empty queue gives S_OK even when
    // unconnected.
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
  // Samples of any other stream go downstream as they are, past Transform and the queue.
  if (props->dwStreamId != AM_STREAM_MEDIA) {
    IMemInputPin* downstream = m_pOutput->m_pInputPin;
    return downstream ? downstream->Receive(pSample) : VFW_E_NOT_CONNECTED;
  }

  HRESULT hr = Transform(pSample);
  // Output queued before a failure waits for the next Receive.
  if (FAILED(hr)) return hr;

  // Delivery also runs when Transform returned S_FALSE, since it may have queued output before
  // skipping the input.
  HRESULT delivered = deliverQueue();
  if (hr == S_OK) {
    m_bSampleSkipped = false;
  } else if (hr == S_FALSE) {
    m_bSampleSkipped = true;
    // The flag limits the event to the first skipped sample, however many follow while it stays
    // set.
    if (!m_bQualityChanged) {
      NotifyEvent(EC_QUALITY_CHANGE, 0, 0);
      m_bQualityChanged = true;
    }
  }
  // The downstream answer takes precedence, so its S_FALSE reaches the source and ends the stream.
  // Transform's own S_FALSE means only a skipped input and must become S_OK, or the source would
  // stop sending.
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
  return CTransformFilterStates<CBaseTransformFilter>::Stop(*this);
}

STDMETHODIMP CBaseTransformFilter::Pause() {
  return CTransformFilterStates<CBaseTransformFilter>::Pause(*this);
}
