// The pins of a one-in one-out transform filter, over the filter type:
// connection calls go to the filter with the pin's direction, and stream
// calls (samples, end of stream, flushes, new segments) pass through it;
// and the filter's Stop and Pause, which are the same for every such filter.
// `Filter` has m_pInput, m_pOutput, m_csFilter and m_csReceive and the
// transform filter's virtual methods; it befriends these templates.
#pragma once

#include "platform/baseclasses/amfilter.h"

// Joins two pins to one filter, so that connection checks, type changes and streaming calls
// arriving at either pin reach the filter's virtual methods. A sample enters through the input
// pin's Receive, passes the base pin's checks and goes on to the filter under m_csReceive. State
// changes and flushes take m_csFilter instead; Stop and Pause take m_csFilter first and
// m_csReceive second, and that order must be kept. The input side has to be connected before the
// output side, because output types are judged against the current input type.
template <class Filter>
class CTransformInputPinBase : public CBaseInputPin {
 public:
  CTransformInputPinBase(LPCTSTR objectName, Filter* filter, HRESULT* phr,
                         LPCWSTR pinName)
      : CBaseInputPin(objectName, filter, &filter->m_csFilter, phr, pinName),
        m_pTransformFilter(filter) {}

  // The filter can refuse the peer before the base pin looks at it.
  HRESULT CheckConnect(IPin* pPin) override {
    HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_INPUT, pPin);
    if (FAILED(hr)) return hr;
    return CBaseInputPin::CheckConnect(pPin);
  }
  HRESULT BreakConnect() override {
    m_pTransformFilter->BreakConnect(PINDIR_INPUT);
    return CBaseInputPin::BreakConnect();
  }
  HRESULT CompleteConnect(IPin* pReceivePin) override {
    HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_INPUT, pReceivePin);
    if (FAILED(hr)) return hr;
    return CBaseInputPin::CompleteConnect(pReceivePin);
  }
  HRESULT CheckMediaType(const CMediaType* mtIn) override {
    HRESULT hr = m_pTransformFilter->CheckInputType(mtIn);
    // Compared with S_OK rather than tested with FAILED, so an S_FALSE from the filter also
    // refuses the type.
    if (hr != S_OK) return hr;
    // Once the output is connected, a new input type must also be convertible to the type already
    // agreed downstream.
    if (outputConnected())
      return m_pTransformFilter->CheckTransform(
          mtIn, &m_pTransformFilter->m_pOutput->CurrentMediaType());
    return S_OK;
  }
  HRESULT SetMediaType(const CMediaType* mt) override {
    // The base pin records the type first, so the filter is told of a type that the pin already
    // holds.
    HRESULT hr = CBasePin::SetMediaType(mt);
    if (FAILED(hr)) return hr;
    return m_pTransformFilter->SetMediaType(PINDIR_INPUT, mt);
  }

  // Output unconnected: VFW_E_NOT_CONNECTED; flushing: S_FALSE; stopped:
  // VFW_E_WRONG_STATE; after a run-time error: VFW_E_RUNTIME_ERROR.
  HRESULT CheckStreaming() override {
    // The first condition that holds wins: a pin that is both flushing and stopped reports
    // S_FALSE, not VFW_E_WRONG_STATE.
    if (!outputConnected()) return VFW_E_NOT_CONNECTED;
    if (IsFlushing()) return S_FALSE;
    if (IsStopped()) return VFW_E_WRONG_STATE;
    if (m_bRunTimeError) return VFW_E_RUNTIME_ERROR;
    return S_OK;
  }

  STDMETHODIMP Receive(IMediaSample* pSample) override {
    // Held through the transform and the delivery downstream, so Stop can wait for a sample in
    // progress by taking the same lock.
    CAutoLock lock(&m_pTransformFilter->m_csReceive);
    HRESULT hr = CBaseInputPin::Receive(pSample);
    // Any result other than S_OK, including S_FALSE during a flush, keeps the sample from the
    // filter and goes back to the sender.
    if (hr == S_OK) hr = m_pTransformFilter->Receive(pSample);
    return hr;
  }
  STDMETHODIMP EndOfStream() override {
    // Sharing the lock with Receive keeps the end of stream from overtaking a sample still being
    // transformed.
    CAutoLock lock(&m_pTransformFilter->m_csReceive);
    HRESULT hr = CheckStreaming();
    if (hr == S_OK) hr = m_pTransformFilter->EndOfStream();
    return hr;
  }
  STDMETHODIMP BeginFlush() override {
    // This is the filter lock, not the receive lock: a Receive blocked downstream holds the
    // latter, and the flush is what sets it free.
    CAutoLock lock(&m_pTransformFilter->m_csFilter);
    if (!IsConnected() || !outputConnected()) return VFW_E_NOT_CONNECTED;
    // The base pin starts refusing samples before the flush travels on, so no new sample can slip
    // in behind it.
    HRESULT hr = CBaseInputPin::BeginFlush();
    if (FAILED(hr)) return hr;
    return m_pTransformFilter->BeginFlush();
  }
  STDMETHODIMP EndFlush() override {
    CAutoLock lock(&m_pTransformFilter->m_csFilter);
    if (!IsConnected() || !outputConnected()) return VFW_E_NOT_CONNECTED;
    // The reverse of BeginFlush: downstream leaves the flush first, and only then does this pin
    // accept samples again.
    HRESULT hr = m_pTransformFilter->EndFlush();
    if (FAILED(hr)) return hr;
    return CBaseInputPin::EndFlush();
  }
  STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop,
                          double dRate) override {
    CBasePin::NewSegment(tStart, tStop, dRate);
    return m_pTransformFilter->NewSegment(tStart, tStop, dRate);
  }

 protected:
  bool outputConnected() {
    // The filter creates its input pin before its output pin, so m_pOutput can still be null.
    return m_pTransformFilter->m_pOutput && m_pTransformFilter->m_pOutput->IsConnected();
  }

  // Not a counted reference; the filter owns its pins and deletes them.
  Filter* m_pTransformFilter;
};

// The output side: it offers and accepts types only while the input pin is connected, and leaves
// the choice of types and buffers to the filter.
template <class Filter>
class CTransformOutputPinBase : public CBaseOutputPin {
 public:
  CTransformOutputPinBase(LPCTSTR objectName, Filter* filter, HRESULT* phr,
                          LPCWSTR pinName)
      : CBaseOutputPin(objectName, filter, &filter->m_csFilter, phr, pinName),
        m_pPosition(nullptr),
        m_pTransformFilter(filter) {}
  ~CTransformOutputPinBase() override {
    if (m_pPosition) m_pPosition->Release();
  }

  // IMediaSeeking and IMediaPosition come from the seeking pass-through
  // over the input pin.
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    CheckPointer(ppv, E_POINTER);
    *ppv = nullptr;
    if (riid == IID_IMediaPosition || riid == IID_IMediaSeeking) {
      // Created at the first request and kept until the pin is destroyed. The pin's owner is
      // passed as the outer unknown, so the helper becomes part of the pin's COM identity.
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

  HRESULT CheckConnect(IPin* pPin) override {
    // Without an input type there is nothing to derive an output type from, so the input must be
    // connected first.
    if (!m_pTransformFilter->m_pInput->IsConnected()) return E_UNEXPECTED;
    HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_OUTPUT, pPin);
    if (FAILED(hr)) return hr;
    return CBaseOutputPin::CheckConnect(pPin);
  }
  HRESULT BreakConnect() override {
    m_pTransformFilter->BreakConnect(PINDIR_OUTPUT);
    return CBaseOutputPin::BreakConnect();
  }
  HRESULT CompleteConnect(IPin* pReceivePin) override {
    HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_OUTPUT, pReceivePin);
    if (FAILED(hr)) return hr;
    return CBaseOutputPin::CompleteConnect(pReceivePin);
  }
  HRESULT CheckMediaType(const CMediaType* mtOut) override {
    if (!m_pTransformFilter->m_pInput->IsConnected()) return E_INVALIDARG;
    return m_pTransformFilter->CheckTransform(
        &m_pTransformFilter->m_pInput->CurrentMediaType(), mtOut);
  }
  HRESULT SetMediaType(const CMediaType* pmt) override {
    HRESULT hr = CBasePin::SetMediaType(pmt);
    if (FAILED(hr)) return hr;
    return m_pTransformFilter->SetMediaType(PINDIR_OUTPUT, pmt);
  }
  HRESULT DecideBufferSize(IMemAllocator* pAlloc,
                           ALLOCATOR_PROPERTIES* pProp) override {
    return m_pTransformFilter->DecideBufferSize(pAlloc, pProp);
  }
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override {
    // A success code that ends the enumeration: with no input connected, the list of types is
    // simply empty.
    if (!m_pTransformFilter->m_pInput->IsConnected()) return VFW_S_NO_MORE_ITEMS;
    return m_pTransformFilter->GetMediaType(iPosition, pMediaType);
  }

  STDMETHODIMP Notify(IBaseFilter*, Quality q) override {
    HRESULT hr = m_pTransformFilter->AlterQuality(q);
    // S_FALSE means that the filter did not handle the quality message, which then goes upstream
    // through the input pin. Any other result, errors included, ends here.
    if (hr != S_FALSE) return hr;
    return m_pTransformFilter->m_pInput->PassNotify(q);
  }

 protected:
  IUnknown* m_pPosition;
  Filter* m_pTransformFilter;
};

// Static functions instead of a base class, so that each filter type can use them on its own
// members through friendship.
template <class Filter>
struct CTransformFilterStates {
  static HRESULT Stop(Filter& f) {
    CAutoLock lock(&f.m_csFilter);
    if (f.m_State == State_Stopped) return S_OK;
    // Pause calls StartStreaming only with both pins connected, so without a connection there is
    // no streaming to stop.
    if (!f.m_pInput || !f.m_pInput->IsConnected() || !f.m_pOutput->IsConnected()) {
      f.m_State = State_Stopped;
      f.m_bEOSDelivered = false;
      return S_OK;
    }
    // Decommitting the input allocator releases a Receive waiting for a
    // buffer; the receive lock then waits for the one in progress.
    f.m_pInput->Inactive();
    CAutoLock receiveLock(&f.m_csReceive);
    // The output pin is shut down under the receive lock, when no transform can still be filling
    // one of its buffers.
    f.m_pOutput->Inactive();
    HRESULT hr = f.StopStreaming();
    // If StopStreaming fails the state stays as it was, and a later Stop runs the whole sequence
    // again.
    if (SUCCEEDED(hr)) {
      f.m_State = State_Stopped;
      // Lets the next Pause without an input send the end of stream again.
      f.m_bEOSDelivered = false;
    }
    return hr;
  }

  static HRESULT Pause(Filter& f) {
    CAutoLock lock(&f.m_csFilter);
    HRESULT hr = S_OK;
    if (f.m_State == State_Paused) {
      // nothing to do
    } else if (!f.m_pInput || !f.m_pInput->IsConnected()) {
      // Without input there is nothing to wait for: tell downstream once.
      if (f.m_pOutput && !f.m_bEOSDelivered) {
        f.m_pOutput->DeliverEndOfStream();
        f.m_bEOSDelivered = true;
      }
      f.m_State = State_Paused;
    } else if (!f.m_pOutput->IsConnected()) {
      f.m_State = State_Paused;
    } else {
      // Only the step from stopped to paused starts streaming; going from running to paused does
      // not. The receive lock holds back samples until StartStreaming is done.
      if (f.m_State == State_Stopped) {
        CAutoLock receiveLock(&f.m_csReceive);
        hr = f.StartStreaming();
      }
      // The qualified call skips the filter's own Pause, which would lead straight back here. It
      // runs only if StartStreaming succeeded.
      if (SUCCEEDED(hr)) hr = f.CBaseFilter::Pause();
    }
    // Cleared on each Pause, even when already paused, so a new run may report a quality change
    // once more.
    f.m_bSampleSkipped = false;
    f.m_bQualityChanged = false;
    return hr;
  }
};
