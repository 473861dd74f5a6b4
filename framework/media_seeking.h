// The splitter's IMediaSeeking over its stored positions, and the
// forwarder that each output pin carries.
#pragma once

#include <atomic>

#include "platform/dshow/strmif.h"

// Abstract: the IUnknown methods and onPositionsChanged come from the
// splitter. Positions are written on the host's and the demuxing thread
// without a lock, so they are atomic.
class CMediaSeeking : public IMediaSeeking {
 public:
  // Seek absolute, forwards, backwards, get stop position, get duration.
  static constexpr DWORD kCapabilities = 0x37;

  CMediaSeeking();
  virtual ~CMediaSeeking();

  STDMETHODIMP GetCapabilities(DWORD* pCapabilities) override;
  STDMETHODIMP CheckCapabilities(DWORD* pCapabilities) override;
  STDMETHODIMP IsFormatSupported(const GUID* pFormat) override;
  STDMETHODIMP QueryPreferredFormat(GUID* pFormat) override;
  STDMETHODIMP GetTimeFormat(GUID* pFormat) override;
  STDMETHODIMP IsUsingTimeFormat(const GUID* pFormat) override;
  STDMETHODIMP SetTimeFormat(const GUID* pFormat) override;
  STDMETHODIMP GetDuration(LONGLONG* pDuration) override;
  STDMETHODIMP GetStopPosition(LONGLONG* pStop) override;
  STDMETHODIMP GetCurrentPosition(LONGLONG* pCurrent) override;
  STDMETHODIMP ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat,
                                 LONGLONG Source,
                                 const GUID* pSourceFormat) override;
  // Only the positioning bits (flags & 3) count; an effective change stores
  // the positions and calls onPositionsChanged; S_OK whatever it does.
  STDMETHODIMP SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags,
                            LONGLONG* pStop, DWORD dwStopFlags) override;
  STDMETHODIMP GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override;
  STDMETHODIMP GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) override;
  STDMETHODIMP SetRate(double dRate) override;
  STDMETHODIMP GetRate(double* pdRate) override;
  STDMETHODIMP GetPreroll(LONGLONG* pllPreroll) override;

  // The seek entry; its result is ignored.
  virtual HRESULT onPositionsChanged(LONGLONG current) = 0;

  std::atomic<REFERENCE_TIME> m_duration;
  std::atomic<REFERENCE_TIME> m_segmentStart;
  std::atomic<REFERENCE_TIME> m_stop;
  std::atomic<REFERENCE_TIME> m_current;
  std::atomic<double> m_rate;
  // Whether the host has set the stop position. Until it does, m_stop is
  // the container's duration, which may be an estimate: the stream then
  // plays to the end of its data.
  std::atomic<bool> m_stopSetByHost{false};
};

// Forwards every IMediaSeeking call to a delegate held without a
// reference. The IUnknown methods come from the object that carries it.
class CDelegatingMediaSeeking : public IMediaSeeking {
 public:
  explicit CDelegatingMediaSeeking(IMediaSeeking* delegate = nullptr)
      : m_delegate(delegate) {}
  virtual ~CDelegatingMediaSeeking() {}

  STDMETHODIMP GetCapabilities(DWORD* pCapabilities) override;
  STDMETHODIMP CheckCapabilities(DWORD* pCapabilities) override;
  STDMETHODIMP IsFormatSupported(const GUID* pFormat) override;
  STDMETHODIMP QueryPreferredFormat(GUID* pFormat) override;
  STDMETHODIMP GetTimeFormat(GUID* pFormat) override;
  STDMETHODIMP IsUsingTimeFormat(const GUID* pFormat) override;
  STDMETHODIMP SetTimeFormat(const GUID* pFormat) override;
  STDMETHODIMP GetDuration(LONGLONG* pDuration) override;
  STDMETHODIMP GetStopPosition(LONGLONG* pStop) override;
  STDMETHODIMP GetCurrentPosition(LONGLONG* pCurrent) override;
  STDMETHODIMP ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat,
                                 LONGLONG Source,
                                 const GUID* pSourceFormat) override;
  STDMETHODIMP SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags,
                            LONGLONG* pStop, DWORD dwStopFlags) override;
  STDMETHODIMP GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override;
  STDMETHODIMP GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) override;
  STDMETHODIMP SetRate(double dRate) override;
  STDMETHODIMP GetRate(double* pdRate) override;
  STDMETHODIMP GetPreroll(LONGLONG* pllPreroll) override;

  virtual void setDelegate(IMediaSeeking* delegate) { m_delegate = delegate; }

 protected:
  IMediaSeeking* m_delegate;
};
