// The splitter filter: connection and pins, streaming, seeking and stop.
#include "framework/base_splitter.h"

#include <new>
#include <vector>

#include "framework/wide_to_ansi.h"
#include "platform/base/message_loop.h"
#include "platform/base/task.h"
#include "platform/dshow/vfwmsgs.h"
#include "platform/pacing.h"

// The input pin.

CBaseSplitterInputPin::CBaseSplitterInputPin(CBaseSplitter* splitter,
                                             CCritSec* lock, HRESULT* phr)
    : CBasePin(NAME("BaseSplitterInputPin"), splitter, lock, phr,
               L"BaseSplitterInputPin", PINDIR_INPUT),
      m_splitter(splitter),
      m_reader(nullptr) {}

CBaseSplitterInputPin::~CBaseSplitterInputPin() {
  if (m_reader) m_reader->Release();
}

// Accepts every type, because the format is judged in the splitter's completeConnect, where the
// container has to open the source.
HRESULT CBaseSplitterInputPin::CheckMediaType(const CMediaType*) { return S_OK; }

HRESULT CBaseSplitterInputPin::CheckConnect(IPin* pPin) {
  if (!pPin) return E_POINTER;
  HRESULT hr = CBasePin::CheckConnect(pPin);
  if (FAILED(hr)) return hr;
  IAsyncReader* reader = nullptr;
  hr = pPin->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&reader));
  if (FAILED(hr) || !reader) return E_NOINTERFACE;
  reader->Release();
  return S_OK;
}

// The reader is stored before the splitter's completeConnect runs, since that fetches it through
// getReader. If the splitter refuses, the reader is dropped again, so a failed connection leaves
// m_reader null.
HRESULT CBaseSplitterInputPin::CompleteConnect(IPin* pReceivePin) {
  if (!pReceivePin) return E_POINTER;
  if (m_reader) {
    m_reader->Release();
    m_reader = nullptr;
  }
  HRESULT hr = pReceivePin->QueryInterface(IID_IAsyncReader,
                                           reinterpret_cast<void**>(&m_reader));
  if (FAILED(hr)) {
    m_reader = nullptr;
    return hr;
  }
  // A query that succeeds without a reader is no reader either.
  if (!m_reader) return E_NOINTERFACE;
  hr = m_splitter->completeConnect(this, PINDIR_INPUT);
  if (FAILED(hr)) {
    m_reader->Release();
    m_reader = nullptr;
  }
  return hr;
}

HRESULT CBaseSplitterInputPin::BreakConnect() {
  // The splitter detaches its download callback and deletes the container while the reader is
  // still held.
  HRESULT hr = m_splitter->breakConnect(this, PINDIR_INPUT);
  if (FAILED(hr)) return hr;
  if (m_reader) {
    m_reader->Release();
    m_reader = nullptr;
  }
  return S_OK;
}

// Data is pulled through IAsyncReader, not pushed into this pin, so there is nothing to pass on
// here; the demux loop finds the end of the data itself.
STDMETHODIMP CBaseSplitterInputPin::EndOfStream() { return S_OK; }
STDMETHODIMP CBaseSplitterInputPin::BeginFlush() { return E_NOTIMPL; }
STDMETHODIMP CBaseSplitterInputPin::EndFlush() { return E_NOTIMPL; }

// Adds a reference that the caller must release; null when not connected.
IAsyncReader* CBaseSplitterInputPin::getReader() {
  if (m_reader) m_reader->AddRef();
  return m_reader;
}

// Construction and destruction.

CBaseSplitter::CBaseSplitter(const wchar_t* filterName, LPUNKNOWN outer,
                             const CLSID* clsid)
    : CBaseFilter(filterName, outer, &m_lock, *clsid),
      m_inputPin(this, &m_lock, nullptr),
      m_container(nullptr),
      m_thread(wideToAnsi(filterName).c_str()),
      m_drainedEvent(true, true),
      m_canceler(new CTaskCanceler()),
      m_download(nullptr),
      m_demuxSegmentStart(0),
      m_streamingState(State_Stopped) {}

// Reached from the last release and again from the destructor; the second pass normally finds the
// thread stopped already.
void CBaseSplitter::shutDown() {
  // A splitter released without Stop still has its threads running: cancel
  // the generation first, so that the demux loop ends and no queued packet
  // is delivered, then stop the threads.
  {
    base::AutoLock lock(m_threadLock);
    m_canceler->cancel();
    if (m_thread.IsRunning()) stopStreaming();
  }
  setDownloadCallback(nullptr);
}

STDMETHODIMP_(ULONG) CBaseSplitter::NonDelegatingRelease() {
  // Only the release that drops the last reference stops the threads, once:
  // other threads (a downloading source holding the callback, a peer's
  // query) may take and drop references meanwhile. A reference is held
  // again while the threads stop, so that such a pair cannot delete the
  // object under them.
  const LONG ref = InterlockedDecrement(&m_cRef);
  if (ref > 0) return static_cast<ULONG>(ref);
  InterlockedIncrement(&m_cRef);
  shutDown();
  // Drops the reference retaken above, which deletes the object unless another holder has taken
  // one meanwhile.
  return CBaseFilter::NonDelegatingRelease();
}

CBaseSplitter::~CBaseSplitter() {
  shutDown();
  if (m_download) {
    m_download->Release();
    m_download = nullptr;
  }
  m_thread.Stop();
  {
    base::AutoLock lock(m_pinMapLock);
    m_outputPins.clear();
  }
  // Deleted only after the thread that reads from it has stopped.
  delete m_container;
  m_container = nullptr;
}

STDMETHODIMP CBaseSplitter::NonDelegatingQueryInterface(REFIID riid,
                                                        void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IMediaSeeking)
    return GetInterface(static_cast<IMediaSeeking*>(
                            static_cast<CMediaSeeking*>(this)),
                        ppv);
  if (riid == IID_IBufferingControl)
    return GetInterface(static_cast<IBufferingControl*>(this), ppv);
  if (riid == IID_IMediaTypeDetecting)
    return GetInterface(static_cast<IMediaTypeDetecting*>(this), ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

// Pins.

void CBaseSplitter::addOutputPin(CBaseSplitterOutputPin* pin) {
  if (!pin) return;
  base::AutoLock lock(m_pinMapLock);
  int key = pin->streamId();
  // The pin is taken over by this call: one whose stream id is already mapped is deleted, so the
  // caller must not use the pointer afterwards.
  if (m_outputPins.find(key) != m_outputPins.end()) {
    delete pin;
    return;
  }
  m_outputPins.insert(key, pin);
}

int CBaseSplitter::getOutputPinCount() {
  base::AutoLock lock(m_pinMapLock);
  return static_cast<int>(m_outputPins.size());
}

CBaseSplitterInputPin* CBaseSplitter::getInputPin() {
  m_inputPin.AddRef();
  return &m_inputPin;
}

int CBaseSplitter::GetPinCount() { return getOutputPinCount() + 1; }

// Output pins come first, in map order, and the input pin last: with two outputs, 0 and 1 are
// outputs, 2 is the input pin and 3 gives null. No reference is added.
CBasePin* CBaseSplitter::GetPin(int n) {
  if (n < 0) return nullptr;
  base::AutoLock lock(m_pinMapLock);
  const int outputs = static_cast<int>(m_outputPins.size());
  if (n == outputs) return &m_inputPin;
  if (n > outputs) return nullptr;
  auto it = m_outputPins.begin();
  std::advance(it, n);
  return it->second;
}

HRESULT CBaseSplitter::removeOutputPins() {
  // The filter lock first, as connection takes them.
  CAutoLock filterLock(&m_lock);
  if (m_State != State_Stopped) return VFW_E_NOT_STOPPED;
  base::AutoLock lock(m_pinMapLock);
  for (auto it = m_outputPins.begin(); it != m_outputPins.end(); ++it) {
    CBaseSplitterOutputPin* pin = it->second;
    // Disconnect clears only the pin it is called on, so both ends of the connection are told.
    if (IPin* peer = pin->GetConnected()) {
      peer->Disconnect();
      pin->Disconnect();
    }
  }
  m_outputPins.clear();
  return S_OK;
}

// Connection.

HRESULT CBaseSplitter::completeConnect(IPin* pin, PIN_DIRECTION direction) {
  if (!pin) return E_POINTER;
  if (direction != PINDIR_INPUT) return S_OK;

  CComPtr<IAsyncReader> reader;
  reader.Attach(m_inputPin.getReader());
  if (reader) {
    if (m_download) {
      m_download->SetCallback(nullptr);
      m_download->Release();
      m_download = nullptr;
    }
    HRESULT hr = reader->QueryInterface(IID_IProgressiveDownload,
                                        reinterpret_cast<void**>(&m_download));
    if (FAILED(hr)) {
      m_download = nullptr;
      // Progressive download is optional: a source without the interface connects with m_download
      // null, while any other error ends the connection.
      if (hr != E_NOINTERFACE) return hr;
    }
  }

  // The old pins go before the container is replaced. This also refuses the connection unless the
  // filter is stopped.
  HRESULT hr = removeOutputPins();
  if (FAILED(hr)) return hr;
  // New pins start a new pacing record.
  resetPacing();

  delete m_container;
  m_container = createContainer();
  if (!m_container) return VFW_E_INVALID_MEDIA_TYPE;
  if (!m_container->open()) {
    delete m_container;
    m_container = nullptr;
    return VFW_E_INVALID_MEDIA_TYPE;
  }

  hr = createOutputPins();
  IncrementPinVersion();
  m_container->m_prereadTarget.store(GetPrereadDuration());
  m_duration.store(m_container->m_duration);
  // The stop position defaults to the duration, and m_stopSetByHost is cleared so that
  // deliverPacket does not end the stream at this default.
  m_stop.store(m_container->m_duration);
  m_stopSetByHost.store(false);
  m_segmentStart.store(0);
  m_current.store(0);
  return hr;
}

bool CBaseSplitter::getContainerInput(ContainerInput* input) {
  CComPtr<IAsyncReader> reader;
  reader.Attach(m_inputPin.getReader());
  return makeContainerInput(reader, input);
}

HRESULT CBaseSplitter::addOutputPinPerTrack(const wchar_t* pinName) {
  return addOutputPinPerTrack([this, pinName](CTrack* track) {
    return new (std::nothrow)
        CBaseSplitterOutputPin(track->m_mediaTypes, pinName, this, &m_lock, track->m_id);
  });
}

HRESULT CBaseSplitter::breakConnect(IPin* pin, PIN_DIRECTION direction) {
  if (!pin) return E_POINTER;
  if (direction != PINDIR_INPUT) return S_OK;
  removeOutputPins();
  IncrementPinVersion();
  // The source must not call back into a splitter that lets it go.
  setDownloadCallback(nullptr);
  if (m_download) {
    m_download->Release();
    m_download = nullptr;
  }
  delete m_container;
  m_container = nullptr;
  m_duration.store(0);
  m_segmentStart.store(0);
  m_stop.store(0);
  m_stopSetByHost.store(false);
  m_current.store(0);
  return S_OK;
}

void CBaseSplitter::setDownloadCallback(IAsyncCallback* callback) {
  if (m_download) m_download->SetCallback(callback);
}

// State changes.

void CBaseSplitter::setState(FILTER_STATE state) {
  CAutoLock lock(&m_lock);
  m_State = state;
  // A copy of the state that deliverPacket reads on the demuxing thread without taking the filter
  // lock.
  m_streamingState.store(state);
}

// Takes over the task in either case: without a message loop it is deleted unrun.
void CBaseSplitter::postToDemuxer(Task* task) {
  MessageLoop* loop = m_thread.message_loop();
  if (loop)
    loop->PostTask(task);
  else
    delete task;
}

std::vector<CBaseSplitterOutputPin*> CBaseSplitter::outputPinsInOrder() {
  base::AutoLock lock(m_pinMapLock);
  std::vector<CBaseSplitterOutputPin*> pins;
  pins.reserve(m_outputPins.size());
  for (auto it = m_outputPins.begin(); it != m_outputPins.end(); ++it)
    pins.push_back(it->second);
  return pins;
}

HRESULT CBaseSplitter::activateOutputPins() {
  // The pins are called outside the pin-map lock: they take the filter
  // lock, which connection holds while it takes the pin-map lock. The map
  // does not change meanwhile: it changes only while the filter is stopped,
  // and state changes are serialised by the thread lock.
  const std::vector<CBaseSplitterOutputPin*> pins = outputPinsInOrder();
  for (size_t i = 0; i < pins.size(); ++i) {
    HRESULT hr = pins[i]->Active();
    if (FAILED(hr)) {
      // Nothing stays active: the pins before it and its own thread.
      for (size_t j = 0; j <= i; ++j) pins[j]->Inactive();
      return hr;
    }
  }
  return S_OK;
}

HRESULT CBaseSplitter::deactivateOutputPins() {
  HRESULT result = S_OK;
  // Every pin is deactivated, so that no thread keeps running; the first
  // failure is answered.
  for (CBaseSplitterOutputPin* pin : outputPinsInOrder()) {
    HRESULT hr = pin->Inactive();
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  return result;
}

STDMETHODIMP CBaseSplitter::Pause() {
  {
    base::AutoLock lock(m_threadLock);
    // A thread already running means that only the state has to change. Otherwise the pins become
    // active before the thread starts, so that they are ready for the first packets.
    if (!m_thread.IsRunning()) {
      HRESULT hr = activateOutputPins();
      if (FAILED(hr)) return hr;
      m_thread.Start();
      // Each start gets its own canceler; cancelling the old one keeps work left from an earlier
      // run from going on.
      m_canceler->cancel();
      m_canceler = new CTaskCanceler();
      postToDemuxer(
          NewRunnableMethod(this, &CBaseSplitter::startDemuxing, m_canceler));
    }
  }
  setState(State_Paused);
  return S_OK;
}

STDMETHODIMP CBaseSplitter::Run(REFERENCE_TIME tStart) {
  base::AutoLock lock(m_threadLock);
  HRESULT hr = CBaseFilter::Run(tStart);
  if (SUCCEEDED(hr)) m_streamingState.store(State_Running);
  return hr;
}

// The caller holds the thread lock. The flush begins before the thread is stopped: it cancels the
// demux loop and makes outstanding reads return, which the thread's end would otherwise have to
// wait for.
HRESULT CBaseSplitter::stopStreaming() {
  beginFlush();
  m_thread.Stop();
  // As in a seek, the flush ends only once every pin has passed its flush,
  // so that no sample still on its way arrives downstream after it.
  waitForPinFlushes();
  endFlush();
  return deactivateOutputPins();
}

STDMETHODIMP CBaseSplitter::Stop() {
  {
    base::AutoLock lock(m_threadLock);
    if (m_thread.IsRunning()) {
      HRESULT hr = stopStreaming();
      if (FAILED(hr)) return hr;
    }
  }
  setState(State_Stopped);
  return S_OK;
}

// Streaming on the demuxing thread.

HRESULT CBaseSplitter::prepareSeeking() {
  if (m_container) m_container->prepareSeeking();
  return S_OK;
}

HRESULT CBaseSplitter::seekContainer(REFERENCE_TIME t) {
  if (!m_container) return E_FAIL;
  // Packets pre-read for an earlier seek never reach this segment.
  m_container->clearPreread();
  return m_container->seek(t) ? S_OK : E_FAIL;
}

// The first task on the demuxing thread after Pause starts it. The seek precedes the new segment,
// and the segment precedes the first packet, because packet times are relative to the segment
// start. A failed seek still sends an end of stream, so the pins are not left waiting for data.
void CBaseSplitter::startDemuxing(boost::intrusive_ptr<CTaskCanceler> canceler) {
  if (!m_container) return;
  try {
    prepareSeeking();
    resetBuffering();
    setDownloadCallback(this);
    m_demuxSegmentStart = m_segmentStart.load();
    if (FAILED(seekContainer(m_demuxSegmentStart))) {
      endOfStream();
      return;
    }
    newSegment(m_demuxSegmentStart, m_stop.load(), 1.0);
    postToDemuxer(NewRunnableMethod(this, &CBaseSplitter::demuxNext, canceler));
  } catch (CStructuredException& e) {
    ReportStructuredException(&e.m_pointers);
  }
}

void CBaseSplitter::demuxNext(const boost::intrusive_ptr<CTaskCanceler>& canceler) {
  // A cancelled step is not posted again, so the old loop dies out here after a seek or stop.
  if (isCanceled(canceler)) return;
  HRESULT hr;
  try {
    hr = demuxOnce(canceler);
  } catch (CStructuredException& e) {
    // A step that faults would fault again when re-posted: the stream ends
    // as after a failed read.
    ReportStructuredException(&e.m_pointers);
    endOfStream();
    return;
  }
  if (hr != S_OK) return;
  // Each task makes one read, so other tasks, such as signalDrained during a seek, get their turn
  // between steps.
  postToDemuxer(NewRunnableMethod(this, &CBaseSplitter::demuxNext, canceler));
}

// S_OK keeps the loop going. E_FAIL for a failed read, and S_FALSE for the end of the data or a
// reached stop position, make demuxNext post no further step.
HRESULT CBaseSplitter::demuxOnce(const boost::intrusive_ptr<CTaskCanceler>& canceler) {
  MediaPacketList packets;
  if (!m_container || !m_container->readPackets(packets)) {
    endOfStream();
    return E_FAIL;
  }
  if (packets.empty()) {
    endOfStream();
    return S_FALSE;
  }
  HRESULT result = S_OK;
  for (MediaPacketPtr& packet : packets) {
    // A packet without a start time cannot be placed in the segment and is passed over.
    if (!packet || packet->m_start == kNoTime) continue;
    if (deliverPacket(packet, canceler) != S_OK) result = S_FALSE;
  }
  return result;
}

bool CBaseSplitter::routePacket(boost::intrusive_ptr<CMediaPacket>& packet,
                                const boost::intrusive_ptr<CTaskCanceler>& canceler) {
  base::AutoLock lock(m_pinMapLock);
  auto it = m_outputPins.find(packet->m_streamId);
  // Packets of a stream that has no output pin are dropped without an error, and deliverPacket
  // then skips the throttle.
  if (it == m_outputPins.end()) return false;
  it->second->postPacket(packet, canceler);
  return true;
}

HRESULT CBaseSplitter::deliverPacket(boost::intrusive_ptr<CMediaPacket> packet,
                                     const boost::intrusive_ptr<CTaskCanceler>& canceler) {
  if (isCanceled(canceler)) return S_OK;
  if (!packet) return E_UNEXPECTED;
  const REFERENCE_TIME absoluteStart = packet->m_start;
  m_current.store(absoluteStart);
  const REFERENCE_TIME segmentStart = m_demuxSegmentStart;
  // Times become relative to the segment: in units of 100 ns, a packet at 50000000 in a segment
  // from 30000000 leaves with 20000000. m_current keeps the absolute time.
  packet->m_start = wrappingDifference(packet->m_start, segmentStart);
  packet->m_stop = wrappingDifference(packet->m_stop, segmentStart);

  // The absolute start is compared, because m_stop is absolute too. Without a stop set by the host
  // the stream runs until the container has no more packets.
  if (m_container && m_container->m_stopAtStopPosition && m_stopSetByHost.load() &&
      absoluteStart >= m_stop.load()) {
    endOfStream();
    return S_FALSE;
  }
  const int streamId = packet->m_streamId;
  const REFERENCE_TIME stop = packet->m_stop;
  if (!routePacket(packet, canceler)) return S_OK;
  if (streamId == m_bufferingStreamId.load()) onPacketRouted(stop);

  // Keep within reach of the leading output pin.
  REFERENCE_TIME lead = wrappingDifference(stop, m_leaderTime.load());
  // A small lead needs no waiting. Otherwise this thread sleeps in short steps until the leading
  // pin catches up or the lead fits the buffer duration, which limits how far reading runs ahead
  // of playback.
  if (lead < kReadAheadLead) return S_OK;
  for (;;) {
    platform::PacingSleep(1);
    // Without this test a seek would wait in onPositionsChanged for a thread that sits in this
    // loop.
    if (isCanceled(canceler)) return S_OK;
    const REFERENCE_TIME duration = m_bufferDuration.load();
    // One more than the duration, so that the test below admits a lead equal to it. A duration of
    // 20000000 gives 20000001, and 40000002 while paused; where doubling would overflow, the
    // largest value is used.
    REFERENCE_TIME limit = saturatingDifference(duration, -1);
    if (m_streamingState.load() == State_Paused)
      limit = limit > INT64_MAX / 2 ? INT64_MAX : limit * 2;
    if (lead < limit) return S_OK;
    lead = wrappingDifference(stop, m_leaderTime.load());
    if (lead < kReadAheadLead) return S_OK;
  }
}

// A null packet marks the end for a pin. It takes the same way as the media packets and is posted
// after those already routed.
void CBaseSplitter::endOfStream() {
  onEndOfStream();
  base::AutoLock lock(m_pinMapLock);
  for (auto it = m_outputPins.begin(); it != m_outputPins.end(); ++it)
    it->second->postPacket(nullptr, m_canceler);
}

void CBaseSplitter::newSegment(REFERENCE_TIME start, REFERENCE_TIME stop,
                               double rate) {
  {
    base::AutoLock lock(m_pinMapLock);
    for (auto it = m_outputPins.begin(); it != m_outputPins.end(); ++it)
      it->second->DeliverNewSegment(start, stop, rate);
  }
  // The buffering marks restart at zero because packet times now count from the new segment's
  // start.
  m_endOfStream.store(false);
  m_bufferedUntil.store(0);
  m_playedUntil.store(0);
}

// The canceler goes first, so that a read released by the reader's flush is not followed by
// another delivery.
void CBaseSplitter::beginFlush() {
  m_canceler->cancel();
  if (IAsyncReader* reader = m_inputPin.getReader()) {
    reader->BeginFlush();
    reader->Release();
  }
  base::AutoLock lock(m_pinMapLock);
  for (auto it = m_outputPins.begin(); it != m_outputPins.end(); ++it)
    it->second->DeliverBeginFlush();
}

void CBaseSplitter::endFlush() {
  if (IAsyncReader* reader = m_inputPin.getReader()) {
    reader->EndFlush();
    reader->Release();
  }
  base::AutoLock lock(m_pinMapLock);
  for (auto it = m_outputPins.begin(); it != m_outputPins.end(); ++it)
    it->second->DeliverEndFlush();
}

// Seeking.

HRESULT CBaseSplitter::onPositionsChanged(LONGLONG current) {
  base::AutoLock lock(m_threadLock);
  if (!m_thread.IsRunning()) return S_OK;
  // Reset before the marker task is posted; the other way round, an early signal could be wiped
  // out and the wait would not end.
  m_drainedEvent.Reset();
  beginFlush();
  // Posted tasks run in order, so the signal comes only after the step in progress has returned
  // and steps queued earlier have seen their cancelled canceler. That is why m_canceler can be
  // replaced after the wait.
  postToDemuxer(NewRunnableMethod(this, &CBaseSplitter::signalDrained));
  m_drainedEvent.Wait();
  // The reader must leave its flush here, because the seek queued below reads from it; the pins
  // stay in theirs until seekTo ends it.
  if (IAsyncReader* reader = m_inputPin.getReader()) {
    reader->EndFlush();
    reader->Release();
  }
  m_canceler = new CTaskCanceler();
  postToDemuxer(NewRunnableMethod(this, &CBaseSplitter::seekTo,
                                  static_cast<REFERENCE_TIME>(current),
                                  m_canceler));
  return S_OK;
}

void CBaseSplitter::signalDrained() { m_drainedEvent.Signal(); }

// Runs on the demuxing thread while the pins are still flushing. The order is fixed: seek, wait
// for the pins, end the flush, announce the segment, post the first step.
HRESULT CBaseSplitter::seekTo(REFERENCE_TIME t,
                              boost::intrusive_ptr<CTaskCanceler> canceler) {
  m_segmentStart.store(t);
  m_demuxSegmentStart = t;
  HRESULT hr;
  try {
    resetBuffering();
    setDownloadCallback(this);
    hr = seekContainer(t);
  } catch (CStructuredException& e) {
    ReportStructuredException(&e.m_pointers);
    // A fault counts as a failed seek, so that the flush is still ended below.
    hr = E_FAIL;
  }
  waitForPinFlushes();
  endFlush();
  // The end of stream is posted after the flush has ended, since a pin downstream does not accept
  // it during one.
  if (FAILED(hr)) {
    endOfStream();
    return hr;
  }
  newSegment(t, m_stop.load(), 1.0);
  postToDemuxer(NewRunnableMethod(this, &CBaseSplitter::demuxNext, canceler));
  return hr;
}

void CBaseSplitter::waitForPinFlushes() {
  std::vector<boost::intrusive_ptr<CRefCountedEvent>> events;
  {
    base::AutoLock lock(m_pinMapLock);
    events.reserve(m_outputPins.size());
    for (auto it = m_outputPins.begin(); it != m_outputPins.end(); ++it)
      events.push_back(it->second->getFlushEvent());
  }
  // The wait happens outside the pin-map lock, so it does not block others who need the map; the
  // counted pointers keep the events alive.
  for (auto& event : events) event->m_event.Wait();
}

// Buffering, the download callback and detection.

STDMETHODIMP_(void) CBaseSplitter::SetBufferingNotify(IBufferingNotify* sink) {
  IAsyncReader* reader = m_inputPin.getReader();
  bool downloading = true;
  if (reader) {
    LONGLONG total = 0, available = 0;
    // When every byte is available there is no download to wait for, and the sink is not passed
    // on. A failing Length, or no reader at all, counts as still downloading.
    if (SUCCEEDED(reader->Length(&total, &available)) && available == total)
      downloading = false;
    reader->Release();
  }
  if (downloading) CBufferingControl::SetBufferingNotify(sink);
}

REFERENCE_TIME CBaseSplitter::getPrereadAmount() {
  CMediaContainer* container = m_container;
  return container ? container->m_prereadAmount.load() : 0;
}

// The download source calls this once startDemuxing or seekTo has registered the splitter as its
// callback; each call checks the buffering state again.
STDMETHODIMP CBaseSplitter::Invoke(DWORD) {
  checkBuffering();
  return S_OK;
}

STDMETHODIMP CBaseSplitter::DetectMediaType(void*) { return E_NOTIMPL; }

STDMETHODIMP_(bool) CBaseSplitter::IsDetecting() { return true; }
