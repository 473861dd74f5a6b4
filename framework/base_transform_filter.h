// CBaseTransformFilter: a transform filter whose Transform takes only the
// input sample, obtains its output buffers itself and queues any number of
// them, which Receive then delivers in order.
#pragma once

#include <list>

#include "platform/baseclasses/streams.h"

class CBaseTransformFilter;

class CBaseTransformInputPin : public CTransformInputPinBase<CBaseTransformFilter> {
  friend class CBaseTransformFilter;

 public:
  CBaseTransformInputPin(CBaseTransformFilter* filter, HRESULT* phr)
      : CTransformInputPinBase(L"CBaseTransformInputPin", filter, phr, L"XForm In") {}
};

class CBaseTransformOutputPin : public CTransformOutputPinBase<CBaseTransformFilter> {
  friend class CBaseTransformFilter;

 public:
  CBaseTransformOutputPin(CBaseTransformFilter* filter, HRESULT* phr)
      : CTransformOutputPinBase(L"CBaseTransformOutputPin", filter, phr, L"XForm Out") {}
};

class CBaseTransformFilter : public CBaseFilter {
  template <class> friend class CTransformInputPinBase;
  template <class> friend class CTransformOutputPinBase;
  template <class> friend struct CTransformFilterStates;

 public:
  explicit CBaseTransformFilter(LPUNKNOWN outer);
  ~CBaseTransformFilter() override;

  int GetPinCount() override;
  CBasePin* GetPin(int n) override;
  const AMOVIESETUP_FILTER* GetSetupData() override { return nullptr; }

  // S_OK: done, whatever output it queued; S_FALSE: the input was skipped;
  // a failure is returned by Receive.
  virtual HRESULT Transform(IMediaSample* pIn) = 0;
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

  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;

  // A buffer from the output allocator carrying the input's times and
  // flags; on failure *ppOutSample may be NULL.
  HRESULT InitializeOutputSample(IMediaSample* pSample,
                                 IMediaSample** ppOutSample);
  // Queues a filled sample for delivery after Transform; takes a reference
  // of its own.
  void queueOutputSample(IMediaSample* sample);

 protected:
  bool m_bEOSDelivered;
  bool m_bSampleSkipped;
  bool m_bQualityChanged;
  CCritSec m_csFilter;
  CCritSec m_csReceive;
  CBaseTransformInputPin* m_pInput;
  CBaseTransformOutputPin* m_pOutput;
  std::list<IMediaSample*> m_outputSamples;

 private:
  HRESULT deliverQueue();
};
