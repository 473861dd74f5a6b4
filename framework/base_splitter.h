// The splitter filter every format splitter derives from: the input pin
// that pulls bytes from the host's source, the container it opens, one
// output pin per track, the demuxing thread with its task generations, and
// seeking, buffering and media-type detection.
#pragma once

#include <vector>

#include <boost/intrusive_ptr.hpp>
#include <boost/ptr_container/ptr_map.hpp>

#include "framework/buffering_control.h"
#include "framework/container_input.h"
#include "framework/coordinator.h"
#include "framework/media_container.h"
#include "framework/media_packet.h"
#include "framework/media_seeking.h"
#include "framework/splitter_interfaces.h"
#include "framework/splitter_output_pin.h"
#include "framework/structured_exception.h"
#include "platform/base/lock.h"
#include "platform/base/waitable_event.h"
#include "platform/baseclasses/amfilter.h"
#include "platform/dshow/host_interfaces.h"

class CBaseSplitter;
class CBaseSplitterOutputPin;

// Holds the filter lock, so that it is built before the filter base that
// uses it and destroyed after it.
class CLockHolder {
 protected:
  CCritSec m_lock;
};

// Pulls bytes through the source pin's IAsyncReader; accepts every media
// type and has no IMemInputPin.
class CBaseSplitterInputPin : public CBasePin {
 public:
  CBaseSplitterInputPin(CBaseSplitter* splitter, CCritSec* lock, HRESULT* phr);
  ~CBaseSplitterInputPin() override;

  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT CheckConnect(IPin* pPin) override;
  HRESULT CompleteConnect(IPin* pReceivePin) override;
  HRESULT BreakConnect() override;

  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;

  // The reader with a reference added (NULL while unconnected); the caller
  // releases it.
  IAsyncReader* getReader();

 private:
  CBaseSplitter* m_splitter;
  IAsyncReader* m_reader;
};

class CBaseSplitter : public CLockHolder,
                      public CBaseFilter,
                      public CMediaSeeking,
                      public CCoordinator,
                      public CBufferingControl,
                      public IAsyncCallback,
                      public IMediaTypeDetecting {
 public:
  // Read-ahead: the demuxing thread waits while a packet is this far ahead
  // of the leading output pin.
  static constexpr REFERENCE_TIME kReadAheadLead = 20000000;

  CBaseSplitter(const wchar_t* filterName, LPUNKNOWN outer, const CLSID* clsid);
  ~CBaseSplitter() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  // The last release stops the threads while the whole object, the format
  // splitter's part included, still exists.
  STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

  // CBaseFilter: the output pins in ascending stream id, then the input pin.
  int GetPinCount() override;
  CBasePin* GetPin(int n) override;

  // IMediaFilter. Run takes the thread lock before the filter base takes
  // the filter lock, so that its Pause keeps the splitter's lock order.
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME tStart) override;

  // Connection of the input pin.
  virtual HRESULT breakConnect(IPin* pin, PIN_DIRECTION direction);
  virtual HRESULT completeConnect(IPin* pin, PIN_DIRECTION direction);
  // A new container of the format over getContainerInput(), not yet opened;
  // NULL without a reader.
  virtual CMediaContainer* createContainer() = 0;
  // One output pin per track of m_container, added with addOutputPin (most
  // splitters: addOutputPinPerTrack).
  virtual HRESULT createOutputPins() = 0;
  virtual HRESULT removeOutputPins();

  // Streaming, on the demuxing thread.
  virtual HRESULT prepareSeeking();
  virtual HRESULT demuxOnce(const boost::intrusive_ptr<CTaskCanceler>& canceler);
  virtual HRESULT seekContainer(REFERENCE_TIME t);
  virtual HRESULT deliverPacket(boost::intrusive_ptr<CMediaPacket> packet,
                                const boost::intrusive_ptr<CTaskCanceler>& canceler);
  virtual void beginFlush();
  virtual void endFlush();
  virtual void endOfStream();
  virtual void newSegment(REFERENCE_TIME start, REFERENCE_TIME stop,
                          double rate);

  // For createOutputPins: the map takes the pin; a second pin with the same
  // stream id is destroyed.
  void addOutputPin(CBaseSplitterOutputPin* pin);
  // For createOutputPins: one pin per track of m_container, each made by
  // makePin(CTrack*) (NULL: none for that track). E_UNEXPECTED without a
  // container, VFW_E_INVALID_MEDIA_TYPE without a track, E_FAIL when no pin
  // was made.
  template <class MakePin>
  HRESULT addOutputPinPerTrack(MakePin makePin);
  // The same with a CBaseSplitterOutputPin named `pinName` for each track.
  HRESULT addOutputPinPerTrack(const wchar_t* pinName);
  int getOutputPinCount();
  // The input pin with a reference added; the caller releases it.
  CBaseSplitterInputPin* getInputPin();
  // For createContainer: the input pin's reader with the byte stream and
  // download interfaces of its object and the length. False while the pin
  // has no reader.
  bool getContainerInput(ContainerInput* input);

  // CMediaSeeking: the seek entry.
  HRESULT onPositionsChanged(LONGLONG current) override;

  // IBufferingControl: keeps the sink only while the source is still
  // downloading.
  STDMETHODIMP_(void) SetBufferingNotify(IBufferingNotify* sink) override;
  REFERENCE_TIME getPrereadAmount() override;

  // IAsyncCallback: the download source's call; checks buffering again.
  STDMETHODIMP Invoke(DWORD unused) override;

  // IMediaTypeDetecting
  STDMETHODIMP DetectMediaType(void* argument) override;
  STDMETHODIMP_(bool) IsDetecting() override;

  // Tasks of the demuxing thread.
  void startDemuxing(boost::intrusive_ptr<CTaskCanceler> canceler);
  void demuxNext(const boost::intrusive_ptr<CTaskCanceler>& canceler);
  HRESULT seekTo(REFERENCE_TIME t, boost::intrusive_ptr<CTaskCanceler> canceler);
  void signalDrained();

 protected:
  bool routePacket(boost::intrusive_ptr<CMediaPacket>& packet,
                   const boost::intrusive_ptr<CTaskCanceler>& canceler);
  void waitForPinFlushes();
  HRESULT activateOutputPins();
  // A snapshot of the output pins in ascending stream id.
  std::vector<CBaseSplitterOutputPin*> outputPinsInOrder();
  HRESULT deactivateOutputPins();
  // Hands the download source this filter's callback (NULL to take it back).
  void setDownloadCallback(IAsyncCallback* callback);
  // Posts a task to the demuxing thread.
  void postToDemuxer(Task* task);
  // Sets the filter state under the filter lock.
  void setState(FILTER_STATE state);
  // Stop's work: flush, stop the demuxing thread, end the flush and
  // deactivate every output pin; the first failure is returned.
  HRESULT stopStreaming();
  // Cancels the generation, stops streaming and takes the download
  // callback back: for a splitter that goes without Stop.
  void shutDown();

  CBaseSplitterInputPin m_inputPin;
  CMediaContainer* m_container;
  base::Lock m_pinMapLock;
  boost::ptr_map<int, CBaseSplitterOutputPin> m_outputPins;
  base::Lock m_threadLock;
  CSETranslatedThread m_thread;
  base::WaitableEvent m_drainedEvent;
  boost::intrusive_ptr<CTaskCanceler> m_canceler;
  IProgressiveDownload* m_download;
  // The start of the segment the demuxing thread is in, which packets are
  // rebased on. SetPositions stores the next segment start before it
  // cancels the current generation; the current one keeps its own.
  REFERENCE_TIME m_demuxSegmentStart;
  // The filter state as the demuxing thread reads it, without the lock.
  std::atomic<FILTER_STATE> m_streamingState;

  friend class CBaseSplitterOutputPin;
};

template <class MakePin>
HRESULT CBaseSplitter::addOutputPinPerTrack(MakePin makePin) {
  if (!m_container) return E_UNEXPECTED;
  TrackList tracks;
  if (!m_container->getTracks(tracks) || tracks.empty()) return VFW_E_INVALID_MEDIA_TYPE;
  for (const scoped_refptr<CTrack>& track : tracks)
    if (CBaseSplitterOutputPin* pin = makePin(track.get())) addOutputPin(pin);
  return getOutputPinCount() == 0 ? E_FAIL : S_OK;
}
