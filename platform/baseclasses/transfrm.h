// DirectShow base classes, the one-in one-out transform filter:
// CTransformFilter with CTransformInputPin and CTransformOutputPin.
#pragma once

#include "platform/baseclasses/amfilter.h"
#include "platform/baseclasses/transform_pins.h"

class CTransformFilter;

// A buffer from `output`'s allocator carrying the times and flags in
// `props` (the input sample's) and the input's media times. A discontinuity
// clears *sampleSkipped. *ppOutSample is set even on failure (may be NULL).
HRESULT TransformOutputSample(CBaseOutputPin* output,
                              AM_SAMPLE2_PROPERTIES* props, IMediaSample* pSample,
                              bool* sampleSkipped, IMediaSample** ppOutSample);

class CTransformInputPin : public CTransformInputPinBase<CTransformFilter> {
  friend class CTransformFilter;

 public:
  CTransformInputPin(LPCTSTR objectName, CTransformFilter* filter,
                     HRESULT* phr, LPCWSTR pinName)
      : CTransformInputPinBase(objectName, filter, phr, pinName) {}

  STDMETHODIMP QueryId(LPWSTR* Id) override;
};

class CTransformOutputPin : public CTransformOutputPinBase<CTransformFilter> {
  friend class CTransformFilter;

 public:
  CTransformOutputPin(LPCTSTR objectName, CTransformFilter* filter,
                      HRESULT* phr, LPCWSTR pinName)
      : CTransformOutputPinBase(objectName, filter, phr, pinName) {}

  STDMETHODIMP QueryId(LPWSTR* Id) override;
};

class CTransformFilter : public CBaseFilter {
  template <class> friend class CTransformInputPinBase;
  template <class> friend class CTransformOutputPinBase;
  template <class> friend struct CTransformFilterStates;

 public:
  CTransformFilter(LPCTSTR name, LPUNKNOWN outer, REFCLSID clsid);
  ~CTransformFilter() override;

  int GetPinCount() override;
  CBasePin* GetPin(int n) override;
  // Finds the pins by their ids "In" and "Out".
  STDMETHODIMP FindPin(LPCWSTR Id, IPin** ppPin) override;
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;

  // Fills pOut from pIn: S_OK delivers pOut, S_FALSE skips it.
  virtual HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut);
  virtual HRESULT CheckInputType(const CMediaType* mtIn) = 0;
  virtual HRESULT CheckTransform(const CMediaType* mtIn,
                                 const CMediaType* mtOut) = 0;
  virtual HRESULT DecideBufferSize(IMemAllocator* pAllocator,
                                   ALLOCATOR_PROPERTIES* pprop) = 0;
  virtual HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) = 0;

  virtual HRESULT StartStreaming();
  virtual HRESULT StopStreaming();
  virtual HRESULT AlterQuality(Quality q);
  virtual HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt);
  virtual HRESULT CheckConnect(PIN_DIRECTION dir, IPin* pPin);
  virtual HRESULT BreakConnect(PIN_DIRECTION dir);
  virtual HRESULT CompleteConnect(PIN_DIRECTION direction, IPin* pReceivePin);

  virtual HRESULT Receive(IMediaSample* pSample);
  virtual HRESULT EndOfStream();
  virtual HRESULT BeginFlush();
  virtual HRESULT EndFlush();
  virtual HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop,
                             double dRate);

 protected:
  // A buffer from the output allocator carrying the input's times and
  // flags.
  HRESULT InitializeOutputSample(IMediaSample* pSample,
                                 IMediaSample** ppOutSample);

  bool m_bEOSDelivered;
  bool m_bSampleSkipped;
  bool m_bQualityChanged;
  CCritSec m_csFilter;
  CCritSec m_csReceive;
  CTransformInputPin* m_pInput;
  CTransformOutputPin* m_pOutput;
};
