// A downstream filter for the splitter framework's tests: one input pin
// that logs, in order, every sample, flush, new segment and end of stream,
// and on demand fails the n-th Receive, holds a Receive until released,
// holds the samples it gets, or offers an allocator that grants smaller
// buffers than asked.
#pragma once

#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/baseclasses/streams.h"
#include "scripted_container.h"

namespace probe {

enum EventKind { kSample, kBeginFlush, kEndFlush, kNewSegment, kEndOfStream };

struct Event {
  EventKind kind;
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  bool discontinuity = false;
  bool preroll = false;
  bool timed = false;
  LONG length = 0;
  scripted::PayloadHeader payload{-1, -1, 0};
};

class CProbeSink;

// Caps the buffer size every SetProperties grants.
class CCappedAllocator : public IMemAllocator {
 public:
  CCappedAllocator(IMemAllocator* inner, LONG cap);
  virtual ~CCappedAllocator();
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest,
                             ALLOCATOR_PROPERTIES* pActual) override;
  STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* pProps) override;
  STDMETHODIMP Commit() override;
  STDMETHODIMP Decommit() override;
  STDMETHODIMP GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime,
                         REFERENCE_TIME* pEndTime, DWORD dwFlags) override;
  STDMETHODIMP ReleaseBuffer(IMediaSample* pBuffer) override;

  std::atomic<LONG> m_cap;
  std::atomic<int> m_setPropertiesCalls{0};

 private:
  std::atomic<LONG> m_ref{1};
  IMemAllocator* m_inner;
};

class CProbePin : public CBaseInputPin {
 public:
  CProbePin(CProbeSink* sink, CCritSec* lock, HRESULT* phr);
  ~CProbePin() override;
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator) override;
  STDMETHODIMP Receive(IMediaSample* pSample) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop,
                          double dRate) override;
  STDMETHODIMP ReceiveCanBlock() override { return S_OK; }

 private:
  CProbeSink* m_sink;
};

class CProbeSink : public CBaseFilter {
  friend class CProbePin;

 public:
  static CProbeSink* Create();
  ~CProbeSink() override;

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
  CProbePin* pin() { return &m_pin; }

  // The n-th Receive from now on (1-based) answers hr.
  void failReceive(int n, HRESULT hr);
  // Receive waits until releaseReceive (or a flush) while held.
  void holdReceive();
  void releaseReceive();
  // Keeps a reference to every sample received until a flush or
  // releaseSamples.
  void holdSamples(bool hold);
  void releaseSamples();
  // The allocator offered upstream grants at most `cap` bytes (0: off).
  void capAllocator(LONG cap);

  std::vector<Event> events() const;
  int count(EventKind kind) const;
  int receivesWaiting() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_waiting;
  }
  // Waits up to `ms` for `n` end-of-stream calls.
  bool waitForEndOfStream(int n, DWORD ms);
  CCappedAllocator* cappedAllocator() { return m_capped; }
  int receives() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_receives;
  }
  // A new segment records the value of *serial in its payload's seekSerial
  // (the container's seek count, read on the demuxing thread).
  void recordSerialFrom(const std::atomic<int>* serial) { m_serial = serial; }

 private:
  CProbeSink();
  void log(const Event& e);

  CCritSec m_lock;
  CProbePin m_pin;
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Event> m_events;
  std::vector<IMediaSample*> m_held;
  bool m_flushing = false;
  bool m_holdReceive = false;
  bool m_holdSamples = false;
  int m_waiting = 0;
  int m_receives = 0;
  int m_failAt = 0;
  HRESULT m_failWith = S_OK;
  LONG m_cap = 0;
  const std::atomic<int>* m_serial = nullptr;
  CCappedAllocator* m_capped = nullptr;
};

}  // namespace probe
