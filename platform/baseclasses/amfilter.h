// DirectShow base classes, filters and pins: CBaseFilter, CBasePin,
// CBaseInputPin, CBaseOutputPin, the pin and media-type enumerators, and
// the seeking pass-through helper.
#pragma once

#include <atomic>

#include "platform/baseclasses/combase.h"
#include "platform/baseclasses/mtype.h"
#include "platform/baseclasses/wxutil.h"
#include "platform/dshow.h"

class CBasePin;
class CEnumPins;
class CEnumMediaTypes;

// A stream time in 100 ns units.
class CRefTime {
 public:
  REFERENCE_TIME m_time;
  CRefTime() : m_time(0) {}
  CRefTime(REFERENCE_TIME t) : m_time(t) {}  // NOLINT: implicit as in the SDK
  operator REFERENCE_TIME() const { return m_time; }
  CRefTime& operator=(REFERENCE_TIME t) {
    m_time = t;
    return *this;
  }
  LONG Millisecs() const { return static_cast<LONG>(m_time / 10000); }
};

class CBaseFilter : public CUnknown, public IBaseFilter, public IAMovieSetup {
  friend class CBasePin;

 public:
  CBaseFilter(LPCTSTR name, LPUNKNOWN outer, CCritSec* lock, REFCLSID clsid);
  CBaseFilter(LPCTSTR name, LPUNKNOWN outer, CCritSec* lock, REFCLSID clsid,
              HRESULT* phr);
  ~CBaseFilter() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // The stream time: the clock's time minus the start time of Run.
  virtual HRESULT StreamTime(CRefTime& rtStream);
  virtual LONG GetPinVersion();
  virtual int GetPinCount() = 0;
  // The n-th pin, without a reference added; NULL past the last.
  virtual CBasePin* GetPin(int n) = 0;
  virtual const AMOVIESETUP_FILTER* GetSetupData() { return nullptr; }

  // IPersist
  STDMETHODIMP GetClassID(CLSID* pClsID) override;
  // IMediaFilter
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME tStart) override;
  STDMETHODIMP GetState(DWORD dwMSecs, FILTER_STATE* State) override;
  STDMETHODIMP SetSyncSource(IReferenceClock* pClock) override;
  STDMETHODIMP GetSyncSource(IReferenceClock** pClock) override;
  // IBaseFilter
  STDMETHODIMP EnumPins(IEnumPins** ppEnum) override;
  STDMETHODIMP FindPin(LPCWSTR Id, IPin** ppPin) override;
  STDMETHODIMP QueryFilterInfo(FILTER_INFO* pInfo) override;
  STDMETHODIMP JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) override;
  STDMETHODIMP QueryVendorInfo(LPWSTR* pVendorInfo) override;
  // IAMovieSetup
  STDMETHODIMP Register() override;
  STDMETHODIMP Unregister() override;

  BOOL IsActive();
  BOOL IsStopped();
  // Sends an event to the graph's IMediaEventSink; EC_COMPLETE carries
  // this filter as its second parameter.
  HRESULT NotifyEvent(LONG EventCode, LONG_PTR EventParam1,
                      LONG_PTR EventParam2);
  IFilterGraph* GetFilterGraph() { return m_pGraph; }
  HRESULT ReconnectPin(IPin* pin, const AM_MEDIA_TYPE* pmt);
  void IncrementPinVersion();

 protected:
  // Written under the filter lock; read without it by streaming threads
  // (CheckStreaming), hence atomic.
  std::atomic<FILTER_STATE> m_State;
  IReferenceClock* m_pClock;
  CRefTime m_tStart;
  CLSID m_clsid;
  CCritSec* m_pLock;
  WCHAR* m_pName;
  IFilterGraph* m_pGraph;
  IMediaEventSink* m_pSink;
  LONG m_PinVersion;
};

class CBasePin : public CUnknown, public IPin, public IQualityControl {
 public:
  CBasePin(LPCTSTR objectName, CBaseFilter* filter, CCritSec* lock,
           HRESULT* phr, LPCWSTR pinName, PIN_DIRECTION dir);
  ~CBasePin() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  // A pin lives as long as its filter: references go to the filter.
  STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
  STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

  virtual LONG GetMediaTypeVersion();
  virtual HRESULT Active();
  virtual HRESULT Inactive();
  virtual HRESULT Run(REFERENCE_TIME tStart);
  virtual HRESULT CheckMediaType(const CMediaType* pmt) = 0;
  virtual HRESULT SetMediaType(const CMediaType* pmt);
  virtual HRESULT CheckConnect(IPin* pPin);
  virtual HRESULT BreakConnect();
  virtual HRESULT CompleteConnect(IPin* pReceivePin);
  virtual HRESULT GetMediaType(int iPosition, CMediaType* pMediaType);

  // IPin
  STDMETHODIMP Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP ReceiveConnection(IPin* pConnector,
                                 const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP Disconnect() override;
  STDMETHODIMP ConnectedTo(IPin** pPin) override;
  STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP QueryPinInfo(PIN_INFO* pInfo) override;
  STDMETHODIMP QueryDirection(PIN_DIRECTION* pPinDir) override;
  STDMETHODIMP QueryId(LPWSTR* Id) override;
  STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** ppEnum) override;
  STDMETHODIMP QueryInternalConnections(IPin** apPin, ULONG* nPin) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override = 0;
  STDMETHODIMP EndFlush() override = 0;
  STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop,
                          double dRate) override;
  // IQualityControl
  STDMETHODIMP Notify(IBaseFilter* pSender, Quality q) override;
  STDMETHODIMP SetSink(IQualityControl* piqc) override;

  BOOL IsConnected() const { return m_Connected != nullptr; }
  BOOL IsStopped() const { return m_pFilter->m_State == State_Stopped; }
  IPin* GetConnected() const { return m_Connected; }
  CMediaType& CurrentMediaType() { return m_mt; }
  LPWSTR Name() const { return m_pName; }
  BOOL CanReconnectWhenActive() const { return m_bCanReconnectWhenActive; }
  void SetReconnectWhenActive(BOOL can) { m_bCanReconnectWhenActive = can; }
  void IncrementTypeVersion();
  REFERENCE_TIME CurrentStopTime() const { return m_tStop; }
  REFERENCE_TIME CurrentStartTime() const { return m_tStart; }
  double CurrentRate() const { return m_dRate; }

 protected:
  HRESULT DisconnectInternal();
  virtual HRESULT AttemptConnection(IPin* pReceivePin, const CMediaType* pmt);
  virtual HRESULT TryMediaTypes(IPin* pReceivePin, const CMediaType* pmt,
                                IEnumMediaTypes* pEnum);
  HRESULT AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt);

  WCHAR* m_pName;
  IPin* m_Connected;
  PIN_DIRECTION m_dir;
  CCritSec* m_pLock;
  // Set and cleared under the filter lock, read by streaming threads.
  std::atomic<bool> m_bRunTimeError;
  bool m_bCanReconnectWhenActive;
  bool m_bTryMyTypesFirst;
  CBaseFilter* m_pFilter;
  IQualityControl* m_pQSink;
  LONG m_TypeVersion;
  CMediaType m_mt;
  REFERENCE_TIME m_tStart;
  REFERENCE_TIME m_tStop;
  double m_dRate;
};

class CBaseInputPin : public CBasePin, public IMemInputPin {
 public:
  CBaseInputPin(LPCTSTR objectName, CBaseFilter* filter, CCritSec* lock,
                HRESULT* phr, LPCWSTR pinName);
  ~CBaseInputPin() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IMemInputPin
  STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator) override;
  STDMETHODIMP NotifyAllocator(IMemAllocator* pAllocator,
                               BOOL bReadOnly) override;
  STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override;
  // Checks the streaming state and reads the sample's properties into
  // SampleProps(); a changed media type the pin refuses is a run-time
  // error (EC_ERRORABORT).
  STDMETHODIMP Receive(IMediaSample* pSample) override;
  STDMETHODIMP ReceiveMultiple(IMediaSample** pSamples, LONG nSamples,
                               LONG* nSamplesProcessed) override;
  STDMETHODIMP ReceiveCanBlock() override;

  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP Notify(IBaseFilter* pSender, Quality q) override;

  HRESULT Inactive() override;
  HRESULT BreakConnect() override;

  // Passes a quality message to the sink, else upstream.
  HRESULT PassNotify(Quality& q);
  // Stopped: VFW_E_WRONG_STATE; flushing: S_FALSE; after a run-time
  // error: VFW_E_RUNTIME_ERROR; else S_OK.
  virtual HRESULT CheckStreaming();
  BOOL IsReadOnly() const { return m_bReadOnly; }
  BOOL IsFlushing() const { return m_bFlushing; }
  AM_SAMPLE2_PROPERTIES* SampleProps() { return &m_SampleProps; }

 protected:
  IMemAllocator* m_pAllocator;
  BOOL m_bReadOnly;
  // Written under the filter lock; read without it by CheckStreaming.
  std::atomic<BOOL> m_bFlushing;
  AM_SAMPLE2_PROPERTIES m_SampleProps;

 private:
  // The media type copied out of a sample without IMediaSample2.
  AM_MEDIA_TYPE* m_pSampleType;
};

class CBaseOutputPin : public CBasePin {
 public:
  CBaseOutputPin(LPCTSTR objectName, CBaseFilter* filter, CCritSec* lock,
                 HRESULT* phr, LPCWSTR pinName);
  ~CBaseOutputPin() override;

  HRESULT Active() override;
  HRESULT Inactive() override;
  HRESULT CheckConnect(IPin* pPin) override;
  HRESULT BreakConnect() override;
  HRESULT CompleteConnect(IPin* pReceivePin) override;

  // The downstream allocator when it will do, else our own; sized by
  // DecideBufferSize and announced with NotifyAllocator.
  virtual HRESULT DecideAllocator(IMemInputPin* pPin, IMemAllocator** pAlloc);
  virtual HRESULT DecideBufferSize(IMemAllocator* pAlloc,
                                   ALLOCATOR_PROPERTIES* ppropInputRequest) = 0;
  virtual HRESULT GetDeliveryBuffer(IMediaSample** ppSample,
                                    REFERENCE_TIME* pStartTime,
                                    REFERENCE_TIME* pEndTime, DWORD dwFlags);
  virtual HRESULT Deliver(IMediaSample* pSample);
  virtual HRESULT InitAllocator(IMemAllocator** ppAlloc);
  virtual HRESULT DeliverEndOfStream();
  virtual HRESULT DeliverBeginFlush();
  virtual HRESULT DeliverEndFlush();
  virtual HRESULT DeliverNewSegment(REFERENCE_TIME tStart,
                                    REFERENCE_TIME tStop, double dRate);

  // An output pin receives no stream control from upstream.
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;

 protected:
  IMemAllocator* m_pAllocator;
  IMemInputPin* m_pInputPin;
};

// Enumerates a filter's pins; out of sync when the filter's pin version
// changes.
class CEnumPins : public IEnumPins {
 public:
  CEnumPins(CBaseFilter* filter, CEnumPins* source);
  virtual ~CEnumPins();

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) override;
  STDMETHODIMP Skip(ULONG cPins) override;
  STDMETHODIMP Reset() override;
  STDMETHODIMP Clone(IEnumPins** ppEnum) override;

 private:
  bool AreWeOutOfSync() const;

  LONG m_cRef;
  int m_Position;
  int m_PinCount;
  CBaseFilter* m_pFilter;
  LONG m_Version;
};

// Enumerates a pin's media types through its GetMediaType.
class CEnumMediaTypes : public IEnumMediaTypes {
 public:
  CEnumMediaTypes(CBasePin* pin, CEnumMediaTypes* source);
  virtual ~CEnumMediaTypes();

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes,
                    ULONG* pcFetched) override;
  STDMETHODIMP Skip(ULONG cMediaTypes) override;
  STDMETHODIMP Reset() override;
  STDMETHODIMP Clone(IEnumMediaTypes** ppEnum) override;

 private:
  bool AreWeOutOfSync() const;

  LONG m_cRef;
  int m_Position;
  CBasePin* m_pPin;
  LONG m_Version;
};

// Creates the system's seeking pass-through, aggregated by `outer`, over
// `pin` (whose upstream peer answers the seeking calls).
HRESULT WINAPI CreatePosPassThru(LPUNKNOWN outer, BOOL bRenderer, IPin* pin,
                                 IUnknown** ppPassThru);
