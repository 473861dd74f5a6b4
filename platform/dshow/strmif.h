// DirectShow interfaces and structures: filters, pins, media samples,
// allocators, seeking, quality, clocks, the filter graph and the async
// reader, with their published IIDs and method order. A Windows build takes
// them from <strmif.h> and <control.h>.
#pragma once

#include "platform/com.h"

#ifdef _WIN32
#ifndef NO_DSHOW_STRSAFE
#define NO_DSHOW_STRSAFE
#endif
#include <strmif.h>
#include <control.h>
#else

// In units of 100 ns: one second is 10,000,000. REFTIME below counts in seconds, so a value must
// be scaled when it passes between them.
typedef LONGLONG REFERENCE_TIME;
typedef double REFTIME;
typedef DWORD_PTR HEVENT;
typedef DWORD_PTR HSEMAPHORE;

// Counts the terminating null as well, leaving 127 characters for the name.
#define MAX_PIN_NAME 128
#define MAX_FILTER_NAME 128

// Whoever owns a media type also owns the block at pbFormat and the reference in pUnk. A
// member-by-member copy shares both, so a real copy needs its own block and an AddRef.
struct AM_MEDIA_TYPE {
  GUID majortype;
  GUID subtype;
  BOOL bFixedSizeSamples;
  BOOL bTemporalCompression;
  ULONG lSampleSize;
  GUID formattype;
  IUnknown* pUnk;
  // The size of the block at pbFormat; compare it with the structure that formattype promises
  // before casting.
  ULONG cbFormat;
  BYTE* pbFormat;
};
typedef AM_MEDIA_TYPE _AMMediaType;

enum PIN_DIRECTION { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };

enum FILTER_STATE { State_Stopped = 0, State_Paused = 1, State_Running = 2 };

struct ALLOCATOR_PROPERTIES {
  // A request or an answer for IMemAllocator::SetProperties. cbBuffer leaves out the cbPrefix
  // bytes, which lie just before the address that GetPointer returns.
  LONG cBuffers;
  LONG cbBuffer;
  LONG cbAlign;
  LONG cbPrefix;
};

struct IBaseFilter;
struct IFilterGraph;
struct IPin;
struct IEnumPins;
struct IEnumMediaTypes;
struct IEnumFilters;
struct IReferenceClock;
struct IMediaSample;
struct IMemAllocator;

struct PIN_INFO {
  // QueryPinInfo hands this out with a reference, so the caller must release it when it is not
  // null, even if it wanted just the name.
  IBaseFilter* pFilter;
  PIN_DIRECTION dir;
  WCHAR achName[MAX_PIN_NAME];
};

struct FILTER_INFO {
  WCHAR achName[MAX_FILTER_NAME];
  // Carries a reference for the caller to release; null while the filter is in no graph.
  IFilterGraph* pGraph;
};

// Media sample properties as IMediaSample2 exchanges them.
struct AM_SAMPLE2_PROPERTIES {
  // The size in bytes of the record. As the exchange is by byte count, a caller may pass just the
  // leading part of the structure.
  DWORD cbData;
  DWORD dwTypeSpecificFlags;
  DWORD dwSampleFlags;
  LONG lActual;
  REFERENCE_TIME tStart;
  REFERENCE_TIME tStop;
  DWORD dwStreamId;
  AM_MEDIA_TYPE* pMediaType;
  BYTE* pbBuffer;
  LONG cbBuffer;
};

// Bits of dwSampleFlags, except the last two names, which are values of dwStreamId. A zero
// AM_STREAM_MEDIA therefore can't be tested with &.
enum tagAM_SAMPLE_PROPERTY_FLAGS {
  AM_SAMPLE_SPLICEPOINT = 0x1,
  AM_SAMPLE_PREROLL = 0x2,
  AM_SAMPLE_DATADISCONTINUITY = 0x4,
  AM_SAMPLE_TYPECHANGED = 0x8,
  AM_SAMPLE_TIMEVALID = 0x10,
  AM_SAMPLE_TIMEDISCONTINUITY = 0x40,
  AM_SAMPLE_FLUSH_ON_PAUSE = 0x80,
  // tStop counts only with this bit, as tStart does with AM_SAMPLE_TIMEVALID; a sample with both
  // times has 0x10 | 0x100 = 0x110.
  AM_SAMPLE_STOPVALID = 0x100,
  AM_SAMPLE_ENDOFSTREAM = 0x200,
  AM_STREAM_MEDIA = 0,
  AM_STREAM_CONTROL = 1
};

// IMemAllocator::GetBuffer flags.
#define AM_GBF_PREVFRAMESKIPPED 1
#define AM_GBF_NOTASYNCPOINT 2
// GetBuffer then returns an error at once when no buffer is free, instead of blocking until one
// comes back.
#define AM_GBF_NOWAIT 4
#define AM_GBF_NODDSURFACELOCK 8

enum QualityMessageType { Famine = 0, Flood = 1 };
struct Quality {
  QualityMessageType Type;
  // In thousandths of the present rate: 1000 keeps it, 500 asks for half as much data.
  LONG Proportion;
  // Positive when samples arrive late, negative when they arrive early.
  REFERENCE_TIME Late;
  REFERENCE_TIME TimeStamp;
};

enum AM_SEEKING_SEEKING_CAPABILITIES {
  AM_SEEKING_CanSeekAbsolute = 0x1,
  AM_SEEKING_CanSeekForwards = 0x2,
  AM_SEEKING_CanSeekBackwards = 0x4,
  AM_SEEKING_CanGetCurrentPos = 0x8,
  AM_SEEKING_CanGetStopPos = 0x10,
  AM_SEEKING_CanGetDuration = 0x20,
  AM_SEEKING_CanPlayBackwards = 0x40,
  AM_SEEKING_CanDoSegments = 0x80,
  AM_SEEKING_Source = 0x100
};

enum AM_SEEKING_SEEKING_FLAGS {
  AM_SEEKING_NoPositioning = 0,
  AM_SEEKING_AbsolutePositioning = 0x1,
  AM_SEEKING_RelativePositioning = 0x2,
  AM_SEEKING_IncrementalPositioning = 0x3,
  // The low two bits are one number, not two flags: incremental is 3, which also contains the
  // absolute and relative bits. Mask first and then compare: 0x9 & 0x3 = 1 is absolute, with
  // ReturnTime added.
  AM_SEEKING_PositioningBitsMask = 0x3,
  AM_SEEKING_SeekToKeyFrame = 0x4,
  AM_SEEKING_ReturnTime = 0x8,
  AM_SEEKING_Segment = 0x10,
  AM_SEEKING_NoFlush = 0x20
};

// Many ids below differ from this one in the first number alone, so a slip in one digit can name
// another interface.
DEFINE_GUID(IID_IPin, 0x56a86891, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20,
            0xaf, 0x0b, 0xa7, 0x70);
DEFINE_GUID(IID_IEnumPins, 0x56a86892, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00,
            0x20, 0xaf, 0x0b, 0xa7, 0x70);
DEFINE_GUID(IID_IEnumFilters, 0x56a86893, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00,
            0x20, 0xaf, 0x0b, 0xa7, 0x70);
DEFINE_GUID(IID_IBaseFilter, 0x56a86895, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00,
            0x20, 0xaf, 0x0b, 0xa7, 0x70);
DEFINE_GUID(IID_IReferenceClock, 0x56a86897, 0x0ad4, 0x11ce, 0xb0, 0x3a,
            0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
DEFINE_GUID(IID_IMediaFilter, 0x56a86899, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00,
            0x20, 0xaf, 0x0b, 0xa7, 0x70);
DEFINE_GUID(IID_IMediaSample, 0x56a8689a, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00,
            0x20, 0xaf, 0x0b, 0xa7, 0x70);
DEFINE_GUID(IID_IMemAllocator, 0x56a8689c, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00,
            0x20, 0xaf, 0x0b, 0xa7, 0x70);
DEFINE_GUID(IID_IMemInputPin, 0x56a8689d, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00,
            0x20, 0xaf, 0x0b, 0xa7, 0x70);
DEFINE_GUID(IID_IFilterGraph, 0x56a8689f, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00,
            0x20, 0xaf, 0x0b, 0xa7, 0x70);
DEFINE_GUID(IID_IMediaEventSink, 0x56a868a2, 0x0ad4, 0x11ce, 0xb0, 0x3a,
            0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
DEFINE_GUID(IID_IQualityControl, 0x56a868a5, 0x0ad4, 0x11ce, 0xb0, 0x3a,
            0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
DEFINE_GUID(IID_IAsyncReader, 0x56a868aa, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00,
            0x20, 0xaf, 0x0b, 0xa7, 0x70);
DEFINE_GUID(IID_IMediaPosition, 0x56a868b2, 0x0ad4, 0x11ce, 0xb0, 0x3a,
            0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
DEFINE_GUID(IID_IEnumMediaTypes, 0x89c31040, 0x846b, 0x11ce, 0x97, 0xd3,
            0x00, 0xaa, 0x00, 0x55, 0x59, 0x5a);
DEFINE_GUID(IID_IMediaSeeking, 0x36b73880, 0xc2c8, 0x11cf, 0x8b, 0x46, 0x00,
            0x80, 0x5f, 0x6c, 0xef, 0x60);
DEFINE_GUID(IID_ISeekingPassThru, 0x36b73883, 0xc2c8, 0x11cf, 0x8b, 0x46,
            0x00, 0x80, 0x5f, 0x6c, 0xef, 0x60);
DEFINE_GUID(IID_IMediaSample2, 0x36b73884, 0xc2c8, 0x11cf, 0x8b, 0x46, 0x00,
            0x80, 0x5f, 0x6c, 0xef, 0x60);
DEFINE_GUID(IID_IAMovieSetup, 0xa3d8cec0, 0x7e5a, 0x11cf, 0xbb, 0xc5, 0x00,
            0x80, 0x5f, 0x6c, 0xef, 0x20);

struct IReferenceClock : public IUnknown {
  STDMETHOD(GetTime)(REFERENCE_TIME* pTime) PURE;
  // Signals the event once, when the clock reaches baseTime + streamTime: 50,000,000 + 10,000,000
  // fires at 60,000,000. The cookie is what Unadvise needs to cancel it.
  STDMETHOD(AdviseTime)(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime,
                        HEVENT hEvent, DWORD_PTR* pdwAdviseCookie) PURE;
  // Takes a semaphore and not an event, so that periods that pass while nobody waits are counted
  // and not lost.
  STDMETHOD(AdvisePeriodic)(REFERENCE_TIME startTime,
                            REFERENCE_TIME periodTime, HSEMAPHORE hSemaphore,
                            DWORD_PTR* pdwAdviseCookie) PURE;
  STDMETHOD(Unadvise)(DWORD_PTR dwAdviseCookie) PURE;
};

struct IMediaFilter : public IPersist {
  STDMETHOD(Stop)() PURE;
  STDMETHOD(Pause)() PURE;
  // The clock time at which stream time is zero: a sample stamped t is due at tStart + t.
  STDMETHOD(Run)(REFERENCE_TIME tStart) PURE;
  // A change of state may finish later than Pause or Run returns, for instance while a renderer
  // waits for its first sample. This call waits up to the timeout for it.
  STDMETHOD(GetState)(DWORD dwMilliSecsTimeout, FILTER_STATE* State) PURE;
  // A null clock is legal and means running without synchronisation.
  STDMETHOD(SetSyncSource)(IReferenceClock* pClock) PURE;
  STDMETHOD(GetSyncSource)(IReferenceClock** pClock) PURE;
};

struct IBaseFilter : public IMediaFilter {
  STDMETHOD(EnumPins)(IEnumPins** ppEnum) PURE;
  STDMETHOD(FindPin)(LPCWSTR Id, IPin** ppPin) PURE;
  STDMETHOD(QueryFilterInfo)(FILTER_INFO* pInfo) PURE;
  // The filter keeps pGraph without AddRef, because the graph already holds the filter and a
  // counted pointer back would keep both alive for good. A null pGraph tells the filter that it
  // has left the graph.
  STDMETHOD(JoinFilterGraph)(IFilterGraph* pGraph, LPCWSTR pName) PURE;
  STDMETHOD(QueryVendorInfo)(LPWSTR* pVendorInfo) PURE;
};

struct IAMovieSetup : public IUnknown {
  STDMETHOD(Register)() PURE;
  STDMETHOD(Unregister)() PURE;
};

struct IPin : public IUnknown {
  // Called on the connecting pin, which offers a type to the other through its ReceiveConnection.
  // pmt may be null, leaving the choice of type to the pins.
  STDMETHOD(Connect)(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) PURE;
  STDMETHOD(ReceiveConnection)(IPin* pConnector,
                               const AM_MEDIA_TYPE* pmt) PURE;
  STDMETHOD(Disconnect)() PURE;
  // The pin returned has a reference for the caller to release; an unconnected pin gives an error.
  STDMETHOD(ConnectedTo)(IPin** pPin) PURE;
  STDMETHOD(ConnectionMediaType)(AM_MEDIA_TYPE* pmt) PURE;
  STDMETHOD(QueryPinInfo)(PIN_INFO* pInfo) PURE;
  STDMETHOD(QueryDirection)(PIN_DIRECTION* pPinDir) PURE;
  STDMETHOD(QueryId)(LPWSTR* Id) PURE;
  // A refusal is S_FALSE, which SUCCEEDED lets through; compare with S_OK.
  STDMETHOD(QueryAccept)(const AM_MEDIA_TYPE* pmt) PURE;
  STDMETHOD(EnumMediaTypes)(IEnumMediaTypes** ppEnum) PURE;
  STDMETHOD(QueryInternalConnections)(IPin** apPin, ULONG* nPin) PURE;
  // Travels in order with the samples, so it must not overtake data that is still queued.
  STDMETHOD(EndOfStream)() PURE;
  // Comes from outside the streaming thread and must get past it: the pin starts refusing samples
  // and frees a blocked Receive. It goes on downstream, and EndFlush has to follow before data
  // flows again.
  STDMETHOD(BeginFlush)() PURE;
  STDMETHOD(EndFlush)() PURE;
  // Sample times after this call are relative to tStart: with tStart at 20,000,000, a sample
  // stamped 0 belongs 2 s into the media.
  STDMETHOD(NewSegment)(REFERENCE_TIME tStart, REFERENCE_TIME tStop,
                        double dRate) PURE;
};

struct IEnumPins : public IUnknown {
  // Returns S_FALSE when fewer than cPins were left. pcFetched may be null just when cPins is 1,
  // and each pin returned has a reference to release.
  STDMETHOD(Next)(ULONG cPins, IPin** ppPins, ULONG* pcFetched) PURE;
  STDMETHOD(Skip)(ULONG cPins) PURE;
  STDMETHOD(Reset)() PURE;
  STDMETHOD(Clone)(IEnumPins** ppEnum) PURE;
};

struct IEnumMediaTypes : public IUnknown {
  // Each type returned is a separate task-memory structure: release pUnk, free the format block
  // and then free the structure itself.
  STDMETHOD(Next)(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes,
                  ULONG* pcFetched) PURE;
  STDMETHOD(Skip)(ULONG cMediaTypes) PURE;
  STDMETHOD(Reset)() PURE;
  STDMETHOD(Clone)(IEnumMediaTypes** ppEnum) PURE;
};

struct IEnumFilters : public IUnknown {
  STDMETHOD(Next)(ULONG cFilters, IBaseFilter** ppFilter,
                  ULONG* pcFetched) PURE;
  STDMETHOD(Skip)(ULONG cFilters) PURE;
  STDMETHOD(Reset)() PURE;
  STDMETHOD(Clone)(IEnumFilters** ppEnum) PURE;
};

struct IFilterGraph : public IUnknown {
  STDMETHOD(AddFilter)(IBaseFilter* pFilter, LPCWSTR pName) PURE;
  STDMETHOD(RemoveFilter)(IBaseFilter* pFilter) PURE;
  STDMETHOD(EnumFilters)(IEnumFilters** ppEnum) PURE;
  STDMETHOD(FindFilterByName)(LPCWSTR pName, IBaseFilter** ppFilter) PURE;
  // Joins exactly these two pins and puts no other filter between them.
  STDMETHOD(ConnectDirect)(IPin* ppinOut, IPin* ppinIn,
                           const AM_MEDIA_TYPE* pmt) PURE;
  STDMETHOD(Reconnect)(IPin* ppin) PURE;
  STDMETHOD(Disconnect)(IPin* ppin) PURE;
  STDMETHOD(SetDefaultSyncSource)() PURE;
};

struct IMediaEventSink : public IUnknown {
  // What the two parameters hold depends on EventCode; they are pointer-sized because some events
  // pass a pointer in them.
  STDMETHOD(Notify)(LONG EventCode, LONG_PTR EventParam1,
                    LONG_PTR EventParam2) PURE;
};

struct IMediaSample : public IUnknown {
  STDMETHOD(GetPointer)(BYTE** ppBuffer) PURE;
  // The buffer's capacity, returned directly; GetActualDataLength gives the part in use, which
  // can't be larger.
  STDMETHOD_(LONG, GetSize)() PURE;
  STDMETHOD(GetTime)(REFERENCE_TIME* pTimeStart,
                     REFERENCE_TIME* pTimeEnd) PURE;
  // Null pointers clear the times, so that GetTime then reports them as not set.
  STDMETHOD(SetTime)(REFERENCE_TIME* pTimeStart,
                     REFERENCE_TIME* pTimeEnd) PURE;
  // The answer is in the success code, S_OK for yes and S_FALSE for no, so SUCCEEDED is true for
  // both. IsPreroll and IsDiscontinuity answer in the same way.
  STDMETHOD(IsSyncPoint)() PURE;
  STDMETHOD(SetSyncPoint)(BOOL bIsSyncPoint) PURE;
  STDMETHOD(IsPreroll)() PURE;
  STDMETHOD(SetPreroll)(BOOL bIsPreroll) PURE;
  STDMETHOD_(LONG, GetActualDataLength)() PURE;
  STDMETHOD(SetActualDataLength)(LONG length) PURE;
  // S_FALSE with a null pointer means the type has not changed since the last sample. Otherwise
  // the caller gets a copy of its own to free.
  STDMETHOD(GetMediaType)(AM_MEDIA_TYPE** ppMediaType) PURE;
  STDMETHOD(SetMediaType)(AM_MEDIA_TYPE* pMediaType) PURE;
  STDMETHOD(IsDiscontinuity)() PURE;
  STDMETHOD(SetDiscontinuity)(BOOL bDiscontinuity) PURE;
  STDMETHOD(GetMediaTime)(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) PURE;
  STDMETHOD(SetMediaTime)(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) PURE;
};

struct IMediaSample2 : public IMediaSample {
  STDMETHOD(GetProperties)(DWORD cbProperties, BYTE* pbProperties) PURE;
  STDMETHOD(SetProperties)(DWORD cbProperties,
                           const BYTE* pbProperties) PURE;
};

struct IMemAllocator : public IUnknown {
  // The allocator may settle on other values than those asked for, so check pActual before relying
  // on the buffer size.
  STDMETHOD(SetProperties)(ALLOCATOR_PROPERTIES* pRequest,
                           ALLOCATOR_PROPERTIES* pActual) PURE;
  STDMETHOD(GetProperties)(ALLOCATOR_PROPERTIES* pProps) PURE;
  STDMETHOD(Commit)() PURE;
  // Makes waiting and later GetBuffer calls fail, so a streaming thread can't hang at a stop.
  // Samples still held stay usable until they are released.
  STDMETHOD(Decommit)() PURE;
  STDMETHOD(GetBuffer)(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime,
                       REFERENCE_TIME* pEndTime, DWORD dwFlags) PURE;
  // Called by the sample itself when its last reference goes; users of a sample just call Release.
  STDMETHOD(ReleaseBuffer)(IMediaSample* pBuffer) PURE;
};

struct IMemInputPin : public IUnknown {
  STDMETHOD(GetAllocator)(IMemAllocator** ppAllocator) PURE;
  // Tells the input pin which allocator was chosen. With bReadOnly set, samples must be copied and
  // not changed in place.
  STDMETHOD(NotifyAllocator)(IMemAllocator* pAllocator, BOOL bReadOnly) PURE;
  STDMETHOD(GetAllocatorRequirements)(ALLOCATOR_PROPERTIES* pProps) PURE;
  // May block, which is how a renderer paces the stream. S_FALSE asks the sender to stop sending,
  // and a pin that keeps the sample after returning must add a reference.
  STDMETHOD(Receive)(IMediaSample* pSample) PURE;
  STDMETHOD(ReceiveMultiple)(IMediaSample** pSamples, LONG nSamples,
                             LONG* nSamplesProcessed) PURE;
  STDMETHOD(ReceiveCanBlock)() PURE;
};

struct IAsyncReader : public IUnknown {
  // The allocator returned may differ from pPreferred, and it is the one to take samples for
  // Request from.
  STDMETHOD(RequestAllocator)(IMemAllocator* pPreferred,
                              ALLOCATOR_PROPERTIES* pProps,
                              IMemAllocator** ppActual) PURE;
  // The byte range is carried in the sample's times, scaled by 10,000,000: byte 512 is
  // 5,120,000,000. dwUser comes back from WaitForNext to tell requests apart, as they may finish
  // out of order.
  STDMETHOD(Request)(IMediaSample* pSample, DWORD_PTR dwUser) PURE;
  STDMETHOD(WaitForNext)(DWORD dwTimeout, IMediaSample** ppSample,
                         DWORD_PTR* pdwUser) PURE;
  STDMETHOD(SyncReadAligned)(IMediaSample* pSample) PURE;
  // Needs no alignment, unlike SyncReadAligned. A read that meets the end of the file returns
  // S_FALSE, a success code, so test for S_OK when the full length is needed.
  STDMETHOD(SyncRead)(LONGLONG llPosition, LONG lLength,
                      BYTE* pBuffer) PURE;
  // pAvailable may be below pTotal while the source is still arriving.
  STDMETHOD(Length)(LONGLONG* pTotal, LONGLONG* pAvailable) PURE;
  STDMETHOD(BeginFlush)() PURE;
  STDMETHOD(EndFlush)() PURE;
};

struct IQualityControl : public IUnknown {
  // Goes upstream, against the flow of the data, so that a late renderer can ask for less. The
  // record is passed by value.
  STDMETHOD(Notify)(IBaseFilter* pSelf, Quality q) PURE;
  STDMETHOD(SetSink)(IQualityControl* piqc) PURE;
};

struct IMediaSeeking : public IUnknown {
  STDMETHOD(GetCapabilities)(DWORD* pCapabilities) PURE;
  // On entry the bits wanted, on return those present: S_OK when all are there, S_FALSE when just
  // some are.
  STDMETHOD(CheckCapabilities)(DWORD* pCapabilities) PURE;
  STDMETHOD(IsFormatSupported)(const GUID* pFormat) PURE;
  STDMETHOD(QueryPreferredFormat)(GUID* pFormat) PURE;
  STDMETHOD(GetTimeFormat)(GUID* pFormat) PURE;
  STDMETHOD(IsUsingTimeFormat)(const GUID* pFormat) PURE;
  // Changes the unit of the positions and durations in the other calls, so a value read earlier
  // has to be converted with ConvertTimeFormat.
  STDMETHOD(SetTimeFormat)(const GUID* pFormat) PURE;
  STDMETHOD(GetDuration)(LONGLONG* pDuration) PURE;
  STDMETHOD(GetStopPosition)(LONGLONG* pStop) PURE;
  STDMETHOD(GetCurrentPosition)(LONGLONG* pCurrent) PURE;
  STDMETHOD(ConvertTimeFormat)(LONGLONG* pTarget, const GUID* pTargetFormat,
                               LONGLONG Source,
                               const GUID* pSourceFormat) PURE;
  // Each pointer has its own flags; NoPositioning leaves that position alone. With
  // AM_SEEKING_ReturnTime the value is overwritten with the position as a reference time, so the
  // variable must be writable.
  STDMETHOD(SetPositions)(LONGLONG* pCurrent, DWORD dwCurrentFlags,
                          LONGLONG* pStop, DWORD dwStopFlags) PURE;
  STDMETHOD(GetPositions)(LONGLONG* pCurrent, LONGLONG* pStop) PURE;
  STDMETHOD(GetAvailable)(LONGLONG* pEarliest, LONGLONG* pLatest) PURE;
  STDMETHOD(SetRate)(double dRate) PURE;
  STDMETHOD(GetRate)(double* pdRate) PURE;
  STDMETHOD(GetPreroll)(LONGLONG* pllPreroll) PURE;
};

struct ISeekingPassThru : public IUnknown {
  STDMETHOD(Init)(BOOL bSupportRendering, IPin* pPin) PURE;
};

// Automation-based seeking; only its method table is declared here.
struct IMediaPosition : public IDispatch {
  // Positions here are seconds in a double, where IMediaSeeking uses 64-bit integers: 1.5
  // corresponds to 15,000,000 in 100 ns units.
  STDMETHOD(get_Duration)(REFTIME* plength) PURE;
  STDMETHOD(put_CurrentPosition)(REFTIME llTime) PURE;
  STDMETHOD(get_CurrentPosition)(REFTIME* pllTime) PURE;
  STDMETHOD(get_StopTime)(REFTIME* pllTime) PURE;
  STDMETHOD(put_StopTime)(REFTIME llTime) PURE;
  STDMETHOD(get_PrerollTime)(REFTIME* pllTime) PURE;
  STDMETHOD(put_PrerollTime)(REFTIME llTime) PURE;
  STDMETHOD(put_Rate)(double dRate) PURE;
  STDMETHOD(get_Rate)(double* pdRate) PURE;
  STDMETHOD(CanSeekForward)(LONG* pCanSeekForward) PURE;
  STDMETHOD(CanSeekBackward)(LONG* pCanSeekBackward) PURE;
};

#endif  // _WIN32
