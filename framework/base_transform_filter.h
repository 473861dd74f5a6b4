// CBaseTransformFilter: a transform filter whose Transform takes only the
// input sample, obtains its output buffers itself and queues any number of
// them, which Receive then delivers in order.
#pragma once

#include <list>

#include "platform/baseclasses/streams.h"

class CBaseTransformFilter;

class CBaseTransformInputPin : public CBaseInputPin {
  friend class CBaseTransformFilter;

 public:
  CBaseTransformInputPin(CBaseTransformFilter* filter, HRESULT* phr);

  HRESULT CheckConnect(IPin* pPin) override;
  HRESULT BreakConnect() override;
  HRESULT CompleteConnect(IPin* pReceivePin) override;
  HRESULT CheckMediaType(const CMediaType* mtIn) override;
  HRESULT SetMediaType(const CMediaType* mt) override;

  STDMETHODIMP Receive(IMediaSample* pSample) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop,
                          double dRate) override;

  // Output unconnected: VFW_E_NOT_CONNECTED; flushing: S_FALSE; stopped:
  // VFW_E_WRONG_STATE; after a run-time error: VFW_E_RUNTIME_ERROR.
  HRESULT CheckStreaming() override;

 protected:
  CBaseTransformFilter* m_pTransformFilter;
};

class CBaseTransformOutputPin : public CBaseOutputPin {
  friend class CBaseTransformFilter;

 public:
  CBaseTransformOutputPin(CBaseTransformFilter* filter, HRESULT* phr);
  ~CBaseTransformOutputPin() override;

  // IMediaSeeking and IMediaPosition come from the seeking pass-through
  // over the input pin.
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  HRESULT CheckConnect(IPin* pPin) override;
  HRESULT BreakConnect() override;
  HRESULT CompleteConnect(IPin* pReceivePin) override;
  HRESULT CheckMediaType(const CMediaType* mtOut) override;
  HRESULT SetMediaType(const CMediaType* pmt) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc,
                           ALLOCATOR_PROPERTIES* pProp) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;

  STDMETHODIMP Notify(IBaseFilter* pSender, Quality q) override;

 protected:
  IUnknown* m_pPosition;
  CBaseTransformFilter* m_pTransformFilter;
};

class CBaseTransformFilter : public CBaseFilter {
  friend class CBaseTransformInputPin;
  friend class CBaseTransformOutputPin;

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
