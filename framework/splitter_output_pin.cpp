// The splitter output pin: media types, allocator sizing, the delivery
// thread with its packet and flush tasks, and IGetAudioInfo.
#include "framework/splitter_output_pin.h"

#include <climits>
#include <cstring>

#include "framework/allocator_regrowth.h"
#include "framework/base_splitter.h"
#include "framework/wide_to_ansi.h"
#include "platform/base/message_loop.h"
#include "platform/com_ptr.h"
#include "platform/base/task.h"
#include "platform/dshow/mmreg.h"
#include "platform/dshow/uuids.h"
#include "platform/dshow/vfwmsgs.h"
#include "platform/pacing.h"

namespace {
// The largest Windows LONG (32-bit on every target).
const LONGLONG kLongMax = 0x7FFFFFFF;
}  // namespace

// The splitter is passed on in three roles: the owning filter, the target of forwarded seeking and
// the coordinator that paces the pins. The thread is only constructed here; Active starts it. The
// flush event begins signalled, so a wait before any flush returns at once.
CBaseSplitterOutputPin::CBaseSplitterOutputPin(
    const std::vector<boost::shared_ptr<CMediaType>>& mediaTypes,
    const wchar_t* pinName, CBaseSplitter* splitter, CCritSec* filterLock,
    int streamId)
    : CBaseOutputPin(NAME("CBaseSplitterOutputPin"), splitter, filterLock,
                     nullptr, pinName),
      CDelegatingMediaSeeking(static_cast<CMediaSeeking*>(splitter)),
      CCooperator(static_cast<CCoordinator*>(splitter)),
      m_thread(wideToAnsi(pinName).c_str()),
      m_splitter(splitter),
      m_mediaTypes(mediaTypes),
      m_firstSampleSent(false),
      m_streamId(streamId),
      m_flushEvent(new CRefCountedEvent()) {}

CBaseSplitterOutputPin::~CBaseSplitterOutputPin() {
  // The thread goes first: its tasks use the rest of the pin.
  m_thread.Stop();
  // Whoever still waits on a reference from getFlushEvent is let go before the pin gives up its
  // own.
  m_flushEvent->m_event.Signal();
  m_flushEvent.reset();
}

STDMETHODIMP CBaseSplitterOutputPin::NonDelegatingQueryInterface(REFIID riid,
                                                                 void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IGetAudioInfo)
    return GetInterface(static_cast<IGetAudioInfo*>(this), ppv);
  // A decoder's seeking pass-through asks its upstream pin for seeking; the
  // pin forwards to the filter's own.
  if (riid == IID_IMediaSeeking)
    return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
  return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CBaseSplitterOutputPin::Active() {
  {
    base::AutoLock lock(m_threadLock);
    if (!m_thread.IsRunning()) m_thread.Start();
  }
  CAutoLock lock(m_pLock);
  return CBaseOutputPin::Active();
}

HRESULT CBaseSplitterOutputPin::Inactive() {
  {
    base::AutoLock lock(m_threadLock);
    if (m_thread.IsRunning()) m_thread.Stop();
  }
  // The decommit comes after the stop because the queued packet tasks still need buffers. With the
  // allocator decommitted first, GetDeliveryBuffer would fail in them and processPacket would
  // cancel their generation.
  CAutoLock lock(m_pLock);
  return CBaseOutputPin::Inactive();
}

HRESULT CBaseSplitterOutputPin::CheckMediaType(const CMediaType* pmt) {
  if (!pmt) return E_POINTER;
  // A peer's type that declares a format block without one is no match
  // (and cannot be compared).
  if (pmt->FormatLength() && !pmt->Format()) return E_INVALIDARG;
  // A match is exact, format block included, so a peer must propose one of the offered types
  // unchanged.
  for (const auto& type : m_mediaTypes)
    if (*type == *pmt) return S_OK;
  return E_INVALIDARG;
}

HRESULT CBaseSplitterOutputPin::GetMediaType(int iPosition,
                                             CMediaType* pMediaType) {
  if (!pMediaType) return E_POINTER;
  if (iPosition < 0) return E_INVALIDARG;
  // The cast is sound only because negative positions have already left. With an empty list,
  // position 0 already ends the enumeration.
  if (static_cast<size_t>(iPosition) >= m_mediaTypes.size())
    return VFW_S_NO_MORE_ITEMS;
  *pMediaType = *m_mediaTypes[iPosition];
  return S_OK;
}

HRESULT CBaseSplitterOutputPin::DecideBufferSize(
    IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* ppropInputRequest) {
  if (!pAlloc || !ppropInputRequest) return E_POINTER;
  const ULONG sampleSize = m_mt.lSampleSize;
  ppropInputRequest->cBuffers = kBufferCount;
  // A type with no fixed sample size asks for 1 byte, and deliverPacket regrows the buffers once a
  // larger packet comes. The upper limit keeps a ULONG above 0x7FFFFFFF from turning into a
  // negative LONG.
  ppropInputRequest->cbBuffer =
      sampleSize == 0 ? 1
                      : static_cast<LONG>(sampleSize > kLongMax ? kLongMax
                                                                : sampleSize);
  ALLOCATOR_PROPERTIES actual;
  std::memset(&actual, 0, sizeof(actual));
  HRESULT hr = pAlloc->SetProperties(ppropInputRequest, &actual);
  if (FAILED(hr)) return hr;
  // SetProperties may succeed and still grant less than was asked, so the size is checked here;
  // the buffer count is not.
  if (actual.cbBuffer < ppropInputRequest->cbBuffer) return E_FAIL;
  return S_OK;
}

// Takes ownership of the task: the loop gets it, or it is deleted here when the thread has no
// loop.
void CBaseSplitterOutputPin::postToDelivery(Task* task) {
  MessageLoop* loop = m_thread.message_loop();
  if (loop)
    loop->PostTask(task);
  else
    delete task;
}

HRESULT CBaseSplitterOutputPin::DeliverBeginFlush() {
  // Downstream hears of the flush first, so that a delivery blocked there can return and the
  // thread can reach the tasks posted below.
  HRESULT hr = CBaseOutputPin::DeliverBeginFlush();
  base::AutoLock lock(m_threadLock);
  if (m_thread.IsRunning()) {
    // The reset must come before the posts. Otherwise the delivery thread could signal first, the
    // reset would wipe that out, and a waiter would hang.
    m_flushEvent->m_event.Reset();
    postToDelivery(
        NewRunnableMethod(this, &CBaseSplitterOutputPin::onBeginFlush));
    // Queued last, so the event is signalled only after the packets already waiting and the
    // onBeginFlush hook have run.
    postToDelivery(
        NewRunnableMethod(this, &CBaseSplitterOutputPin::setFlushEvent));
  } else {
    // No thread is there to run the task, so the event is signalled directly and a waiter is not
    // held up.
    m_flushEvent->m_event.Signal();
  }
  return hr;
}

HRESULT CBaseSplitterOutputPin::DeliverEndFlush() {
  HRESULT hr = CBaseOutputPin::DeliverEndFlush();
  base::AutoLock lock(m_threadLock);
  if (m_thread.IsRunning())
    postToDelivery(NewRunnableMethod(this, &CBaseSplitterOutputPin::onEndFlush));
  return hr;
}

HRESULT CBaseSplitterOutputPin::DeliverNewSegment(REFERENCE_TIME tStart,
                                                  REFERENCE_TIME tStop,
                                                  double dRate) {
  CBaseOutputPin::DeliverNewSegment(tStart, tStop, dRate);
  // A new segment restarts the pin's pacing time, and the cleared flag below makes the next packet
  // sent a discontinuity.
  resetTime();
  m_firstSampleSent.store(false);
  return S_OK;
}

void CBaseSplitterOutputPin::onBeginFlush() {}
void CBaseSplitterOutputPin::onEndFlush() {}

void CBaseSplitterOutputPin::setFlushEvent() { m_flushEvent->m_event.Signal(); }

// Hands out a counted reference, so a waiter can keep the event beyond the life of the pin.
boost::intrusive_ptr<CRefCountedEvent> CBaseSplitterOutputPin::getFlushEvent() {
  return m_flushEvent;
}

void CBaseSplitterOutputPin::postPacket(
    boost::intrusive_ptr<CMediaPacket> packet,
    boost::intrusive_ptr<CTaskCanceler> canceler) {
  postToDelivery(NewRunnableMethod(this, &CBaseSplitterOutputPin::processPacket,
                                   std::move(packet), std::move(canceler)));
}

void CBaseSplitterOutputPin::processPacket(
    boost::intrusive_ptr<CMediaPacket> packet,
    boost::intrusive_ptr<CTaskCanceler> canceler) {
  // A canceled packet keeps its place in the queue and is dropped here, which lets the queue run
  // empty quickly.
  if (isCanceled(canceler)) return;
  HRESULT hr;
  try {
    // End of stream travels through the same queue as the packets, so it goes out after those
    // posted before it.
    hr = packet ? deliverPacket(packet, canceler) : DeliverEndOfStream();
  } catch (CStructuredException& e) {
    // The pointers lead into the exception object, so the report must be made inside the handler.
    // The return leaves the canceler alone: a fault ends this task, and later packets still run.
    ReportStructuredException(&e.m_pointers);
    return;
  }
  // A failed delivery stops the whole generation, on every pin.
  if (FAILED(hr)) canceler->cancel();
}

HRESULT CBaseSplitterOutputPin::deliverPacket(
    const boost::intrusive_ptr<CMediaPacket>& packet,
    const boost::intrusive_ptr<CTaskCanceler>& canceler) {
  if (isCanceled(canceler)) return S_OK;
  if (!packet) return E_POINTER;
  const int size = packet->m_data.m_size;
  // An empty packet counts as delivered. It takes no buffer, reports no time and does not use up
  // the discontinuity mark of the first sample.
  if (size <= 0) return S_OK;

  // Held so that a fault downstream, unwound to the packet task, still
  // gives the buffer back: a lost buffer would stall the pin for good.
  CComPtr<IMediaSample> sample;
  HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
  if (FAILED(hr)) return hr;
  if (size > sample->GetSize()) {
    // The sample goes back before the regrowth, since an allocator cannot change its properties
    // while a buffer is out. It also leaves the pointer empty for the second GetDeliveryBuffer.
    sample.Release();
    // 1.5 times the packet, in 64 bits, held to what a LONG can ask.
    const LONGLONG grown = static_cast<LONGLONG>(size) * 3 / 2;
    // A packet of 100000 bytes asks for 150000. One of 1500000000 would ask for 2250000000, which
    // is over the limit and is held to 2147483647.
    hr = resizeAllocator(static_cast<LONG>(grown > kLongMax ? kLongMax : grown));
    if (FAILED(hr)) return hr;
    hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    // The allocator may still grant less than was asked.
    if (size > sample->GetSize()) return VFW_E_BUFFER_OVERFLOW;
  }
  if (!m_firstSampleSent.load()) {
    packet->m_discontinuity = true;
    m_firstSampleSent.store(true);
  }
  hr = fillSample(sample, packet);
  if (FAILED(hr)) return hr;

  // The packet's own times stand in when the sample carries none, because GetTime then leaves them
  // as they are.
  REFERENCE_TIME start = packet->m_start, stop = packet->m_stop;
  sample->GetTime(&start, &stop);
  if (!reportTime(stop)) platform::PacingSleep(0);
  // Only the pin of the buffering stream moves the played position. The position is stored before
  // the check and before Deliver, so the packet counts as played to its end even while downstream
  // still holds the call.
  if (m_streamId == m_splitter->m_bufferingStreamId.load()) {
    m_splitter->m_playedUntil.store(stop);
    m_splitter->checkBuffering();
  }
  return Deliver(sample);
}

HRESULT CBaseSplitterOutputPin::resizeAllocator(LONG size) {
  return regrowAllocator(m_pAllocator, m_Connected, size, RegrowFlush::kWhenSeveralBuffers,
                         nullptr);
}

HRESULT CBaseSplitterOutputPin::fillSample(
    IMediaSample* sample, const boost::intrusive_ptr<CMediaPacket>& packet) {
  HRESULT hr;
  // Set only for a packet that brings a new type; the sample then announces the change downstream.
  if (packet->m_mediaType) {
    hr = sample->SetMediaType(packet->m_mediaType);
    if (FAILED(hr)) return hr;
  }
  BYTE* buffer = nullptr;
  hr = sample->GetPointer(&buffer);
  if (FAILED(hr)) return hr;
  const int size = packet->m_data.m_size;
  if (size > sample->GetSize()) return VFW_E_BUFFER_OVERFLOW;
  // take() leaves the cursor at the end and would then answer NULL, so without this rewind a
  // payload taken earlier would not be copied.
  packet->m_data.m_takePos = 0;
  const signed char* payload = packet->m_data.take();
  if (payload) std::memcpy(buffer, payload, static_cast<size_t>(size));
  hr = sample->SetActualDataLength(size);
  if (FAILED(hr)) return hr;
  // Samples are reused, so the times, flags and length are all written for each packet, even if
  // only to clear them; otherwise values of an earlier packet would show through.
  const bool timed = packet->m_start != kNoTime;
  if (timed)
    hr = sample->SetTime(&packet->m_start, &packet->m_stop);
  else
    hr = sample->SetTime(nullptr, nullptr);
  if (FAILED(hr)) return hr;
  hr = sample->SetMediaTime(nullptr, nullptr);
  if (FAILED(hr)) return hr;
  hr = sample->SetDiscontinuity(packet->m_discontinuity);
  if (FAILED(hr)) return hr;
  hr = sample->SetSyncPoint(packet->m_syncPoint);
  if (FAILED(hr)) return hr;
  // A packet that starts before 0 is decoded but not shown: a start of -400000, 40 ms early, is
  // preroll. Testing `timed` first keeps the kNoTime marker out of the comparison.
  return sample->SetPreroll(timed && packet->m_start < 0);
}

bool CBaseSplitterOutputPin::throttle(REFERENCE_TIME laggardTime) {
  // Compares this pin's time with the laggard's. A delay of 0 means no sleep and the answer false;
  // true tells the caller that the thread has slept.
  const DWORD ms = pacingDelay(m_time.load(), laggardTime);
  if (ms == 0) return false;
  platform::PacingSleep(ms);
  return true;
}

bool CBaseSplitterOutputPin::connectionFormat(WAVEFORMATEX* format) {
  AM_MEDIA_TYPE type;
  std::memset(&type, 0, sizeof(type));
  // ConnectionMediaType allocates a format block for the copy, so each path out of here frees it.
  // The zeroed structure keeps that harmless after a failure.
  if (FAILED(ConnectionMediaType(&type))) {
    FreeMediaType(type);
    return false;
  }
  // A longer block, such as the 40-byte WAVEFORMATEXTENSIBLE, also passes, but only its leading
  // WAVEFORMATEX is copied.
  const bool ok = IsEqualGUID(type.formattype, FORMAT_WaveFormatEx) &&
                  type.pbFormat && type.cbFormat >= sizeof(WAVEFORMATEX);
  if (ok) std::memcpy(format, type.pbFormat, sizeof(WAVEFORMATEX));
  FreeMediaType(type);
  return ok;
}

STDMETHODIMP CBaseSplitterOutputPin::GetBitrate(LONG* bitrate) {
  if (!bitrate) return E_POINTER;
  WAVEFORMATEX format;
  if (!connectionFormat(&format)) return E_FAIL;
  // Worked out in 64 bits: 192000 bytes per second gives 1536000, while 600000000 gives
  // 4800000000, which is held to kLongMax.
  const LONGLONG bits = static_cast<LONGLONG>(format.nAvgBytesPerSec) * 8;
  *bitrate = static_cast<LONG>(bits > kLongMax ? kLongMax : bits);
  return S_OK;
}

STDMETHODIMP CBaseSplitterOutputPin::GetChannels(WORD* channels) {
  if (!channels) return E_POINTER;
  WAVEFORMATEX format;
  if (!connectionFormat(&format)) return E_FAIL;
  *channels = format.nChannels;
  return S_OK;
}

// For an extensible type this is 0xFFFE; the real coding is in the subformat, which
// connectionFormat does not copy.
STDMETHODIMP CBaseSplitterOutputPin::GetFormatTag(WORD* tag) {
  if (!tag) return E_POINTER;
  WAVEFORMATEX format;
  if (!connectionFormat(&format)) return E_FAIL;
  *tag = format.wFormatTag;
  return S_OK;
}

STDMETHODIMP CBaseSplitterOutputPin::GetSampleRate(DWORD* rate) {
  if (!rate) return E_POINTER;
  WAVEFORMATEX format;
  if (!connectionFormat(&format)) return E_FAIL;
  *rate = format.nSamplesPerSec;
  return S_OK;
}

// For an extensible type this is the container width: 24 valid bits in 32 are reported as 32.
STDMETHODIMP CBaseSplitterOutputPin::GetBitsPerSample(WORD* bits) {
  if (!bits) return E_POINTER;
  WAVEFORMATEX format;
  if (!connectionFormat(&format)) return E_FAIL;
  *bits = format.wBitsPerSample;
  return S_OK;
}
