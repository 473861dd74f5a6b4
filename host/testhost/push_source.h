// A push source for driving filters in tests: one output pin that offers a
// given media type and delivers, on the caller's thread, the samples, new
// segments, flushes and ends of stream the caller asks for. It stands
// where a splitter's output pin would, and can answer IMediaSeeking with a
// recording fake.
#pragma once

#include <mutex>
#include <vector>

#include "platform/baseclasses/streams.h"

namespace host {

class CPushSource;

// Records the seeking calls that reach the source pin.
struct SeekingLog {
  int setPositions = 0;
  LONGLONG current = 0;
  DWORD currentFlags = 0;
  LONGLONG stop = 0;
  DWORD stopFlags = 0;
  LONGLONG duration = 0;
  double rate = 1.0;
};

class CPushSourcePin : public CBaseOutputPin, public IMediaSeeking {
 public:
  CPushSourcePin(CPushSource* filter, CCritSec* lock, HRESULT* phr);

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc,
                           ALLOCATOR_PROPERTIES* pProps) override;

  // IMediaSeeking, answered only when the source was made with seeking.
  STDMETHODIMP GetCapabilities(DWORD* p) override;
  STDMETHODIMP CheckCapabilities(DWORD* p) override;
  STDMETHODIMP IsFormatSupported(const GUID* f) override;
  STDMETHODIMP QueryPreferredFormat(GUID* f) override;
  STDMETHODIMP GetTimeFormat(GUID* f) override;
  STDMETHODIMP IsUsingTimeFormat(const GUID* f) override;
  STDMETHODIMP SetTimeFormat(const GUID* f) override;
  STDMETHODIMP GetDuration(LONGLONG* d) override;
  STDMETHODIMP GetStopPosition(LONGLONG* p) override;
  STDMETHODIMP GetCurrentPosition(LONGLONG* p) override;
  STDMETHODIMP ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat,
                                 LONGLONG source,
                                 const GUID* sourceFormat) override;
  STDMETHODIMP SetPositions(LONGLONG* current, DWORD currentFlags,
                            LONGLONG* stop, DWORD stopFlags) override;
  STDMETHODIMP GetPositions(LONGLONG* current, LONGLONG* stop) override;
  STDMETHODIMP GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
  STDMETHODIMP SetRate(double rate) override;
  STDMETHODIMP GetRate(double* rate) override;
  STDMETHODIMP GetPreroll(LONGLONG* preroll) override;

  IMemAllocator* allocator() const { return m_pAllocator; }

 private:
  CPushSource* m_source;
};

struct PushSample {
  std::vector<BYTE> bytes;
  bool hasTime = true;
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  bool syncPoint = true;
  bool discontinuity = false;
  bool preroll = false;
};

class CPushSource : public CBaseFilter {
  friend class CPushSourcePin;

 public:
  // Offers `type`; asks downstream for `buffers` buffers of `bufferSize`
  // bytes; answers IMediaSeeking when `withSeeking`.
  static CPushSource* Create(const CMediaType& type, LONG buffers = 4,
                             LONG bufferSize = 65536, bool withSeeking = false);

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
  CPushSourcePin* pin() { return &m_pin; }

  // Copies the sample into a buffer from the allocator and delivers it.
  HRESULT deliver(const PushSample& sample);
  HRESULT deliverEndOfStream() { return m_pin.DeliverEndOfStream(); }
  HRESULT deliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop,
                            double rate) {
    return m_pin.DeliverNewSegment(start, stop, rate);
  }
  HRESULT deliverBeginFlush() { return m_pin.DeliverBeginFlush(); }
  HRESULT deliverEndFlush() { return m_pin.DeliverEndFlush(); }

  SeekingLog seekingLog() const;
  void setDuration(LONGLONG duration);

 private:
  CPushSource(const CMediaType& type, LONG buffers, LONG bufferSize,
              bool withSeeking);

  CCritSec m_lock;
  CPushSourcePin m_pin;
  CMediaType m_type;
  const LONG m_buffers;
  const LONG m_bufferSize;
  const bool m_withSeeking;
  mutable std::mutex m_logMutex;
  SeekingLog m_log;
};

}  // namespace host
