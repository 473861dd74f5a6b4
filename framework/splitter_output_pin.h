// The output pin a splitter makes for each stream: offers the track's media
// types, sizes the allocator, and delivers packets on a thread of its own,
// paced against the splitter's other pins.
#pragma once

#include <atomic>
#include <vector>

#include <boost/intrusive_ptr.hpp>
#include <boost/shared_ptr.hpp>

#include "framework/coordinator.h"
#include "framework/media_packet.h"
#include "framework/media_seeking.h"
#include "framework/splitter_interfaces.h"
#include "framework/structured_exception.h"
#include "framework/track.h"
#include "platform/base/lock.h"
#include "platform/base/ref_counted.h"
#include "platform/base/waitable_event.h"
#include "platform/baseclasses/amfilter.h"

class CBaseSplitter;

// A manual-reset event, initially signalled, shared by reference.
class CRefCountedEvent : public base::RefCountedThreadSafe<CRefCountedEvent> {
 public:
  CRefCountedEvent() : m_event(true, true) {}
  base::WaitableEvent m_event;
};

class CBaseSplitterOutputPin : public CBaseOutputPin,
                               public CDelegatingMediaSeeking,
                               public CCooperator,
                               public IGetAudioInfo {
 public:
  // The allocator's buffer count.
  static const LONG kBufferCount = 4;

  CBaseSplitterOutputPin(const std::vector<boost::shared_ptr<CMediaType>>& mediaTypes,
                         const wchar_t* pinName, CBaseSplitter* splitter,
                         CCritSec* filterLock, int streamId);
  ~CBaseSplitterOutputPin() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // Starts the delivery thread, then commits the allocator.
  HRESULT Active() override;
  // Stops the delivery thread (running what is queued), then decommits.
  HRESULT Inactive() override;
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc,
                           ALLOCATOR_PROPERTIES* ppropInputRequest) override;
  HRESULT DeliverBeginFlush() override;
  HRESULT DeliverEndFlush() override;
  HRESULT DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop,
                            double dRate) override;

  // Copies one packet into a media sample and delivers it downstream.
  virtual HRESULT deliverPacket(const boost::intrusive_ptr<CMediaPacket>& packet,
                                const boost::intrusive_ptr<CTaskCanceler>& canceler);
  // Flush hooks, run on the delivery thread.
  virtual void onBeginFlush();
  virtual void onEndFlush();

  // CCooperator: sleeps 1 to 4 ms when far ahead of the laggard.
  bool throttle(REFERENCE_TIME laggardTime) override;

  // Posts the packet task; a NULL packet is end of stream.
  void postPacket(boost::intrusive_ptr<CMediaPacket> packet,
                  boost::intrusive_ptr<CTaskCanceler> canceler);
  // The packet task.
  void processPacket(boost::intrusive_ptr<CMediaPacket> packet,
                     boost::intrusive_ptr<CTaskCanceler> canceler);
  // The task that ends the pin's part of a flush.
  void setFlushEvent();
  boost::intrusive_ptr<CRefCountedEvent> getFlushEvent();

  int streamId() const { return m_streamId; }

  // IGetAudioInfo: the connection's WAVEFORMATEX; E_FAIL without one.
  STDMETHODIMP GetBitrate(LONG* bitrate) override;
  STDMETHODIMP GetChannels(WORD* channels) override;
  STDMETHODIMP GetFormatTag(WORD* tag) override;
  STDMETHODIMP GetSampleRate(DWORD* rate) override;
  STDMETHODIMP GetBitsPerSample(WORD* bits) override;

 protected:
  // Regrows the allocator's buffers to `size` bytes.
  HRESULT resizeAllocator(LONG size);
  HRESULT fillSample(IMediaSample* sample,
                     const boost::intrusive_ptr<CMediaPacket>& packet);
  // The connection's WAVEFORMATEX, when it has one.
  bool connectionFormat(WAVEFORMATEX* format);
  void postToDelivery(Task* task);

  CSETranslatedThread m_thread;
  base::Lock m_threadLock;
  CBaseSplitter* m_splitter;
  std::vector<boost::shared_ptr<CMediaType>> m_mediaTypes;
  std::atomic<bool> m_firstSampleSent;
  int m_streamId;
  boost::intrusive_ptr<CRefCountedEvent> m_flushEvent;
};

// An output pin that answers GetBitrate with a value the splitter gives it
// at construction (the container's bit rate), connected or not.
class CFixedBitrateOutputPin : public CBaseSplitterOutputPin {
 public:
  CFixedBitrateOutputPin(const std::vector<boost::shared_ptr<CMediaType>>& mediaTypes,
                         const wchar_t* pinName, CBaseSplitter* splitter, CCritSec* filterLock,
                         int streamId, LONG bitrate)
      : CBaseSplitterOutputPin(mediaTypes, pinName, splitter, filterLock, streamId),
        m_bitrate(bitrate) {}

  STDMETHODIMP GetBitrate(LONG* bitrate) override {
    if (!bitrate) return E_POINTER;
    *bitrate = m_bitrate;
    return S_OK;
  }

 private:
  LONG m_bitrate;
};
