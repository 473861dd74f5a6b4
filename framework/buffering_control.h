// The splitter's IBufferingControl: how far the coordinated stream is
// demuxed and played while the source is still downloading, and the host's
// notifications when playback catches up and when enough is buffered again.
#pragma once

#include <atomic>

#include "framework/splitter_interfaces.h"

// Abstract: the IUnknown methods and getPrereadAmount come from the
// splitter. Every field is written and read on several threads (demuxing,
// delivery, download, host) without a lock, so each is atomic.
class CBufferingControl : public IBufferingControl {
 public:
  static constexpr LONGLONG kMinimumBufferDuration = 40000000;  // 4 s
  static constexpr LONGLONG kResumeThreshold = 10000000;        // 1 s
  static constexpr LONGLONG kDefaultPrereadDuration = 10000000;  // 1 s

  CBufferingControl();
  virtual ~CBufferingControl();

  STDMETHODIMP_(LONGLONG) GetBufferDuration() override;
  // 100 without a sink or after end of stream; else the buffered lead in
  // percent of the buffer duration, at most 100 (a negative lead stays
  // negative).
  STDMETHODIMP_(int) GetBufferingProgress() override;
  STDMETHODIMP_(LONGLONG) GetPrereadDuration() override;
  STDMETHODIMP SetBufferDuration(LONGLONG duration) override;
  // Stores the sink unconditionally; the splitter keeps it only while the
  // source is still downloading.
  STDMETHODIMP_(void) SetBufferingNotify(IBufferingNotify* sink) override;
  STDMETHODIMP SetPrereadDuration(LONGLONG duration) override;

  // How far the container has pre-read past the seek point.
  virtual REFERENCE_TIME getPrereadAmount() = 0;

  // At the start of demuxing and at every seek: a sink hears
  // OnBufferingFinished; the times and states are cleared.
  void resetBuffering();
  // Starts a buffering episode when the buffered lead falls under the
  // resume threshold.
  void checkBuffering();
  // The demuxing thread routed a packet of the coordinated stream: ends an
  // episode once the lead exceeds the buffer duration.
  void onPacketRouted(REFERENCE_TIME stop);
  // The splitter's end of stream.
  void onEndOfStream();

  std::atomic<IBufferingNotify*> m_notify;
  std::atomic<REFERENCE_TIME> m_bufferedUntil;
  std::atomic<REFERENCE_TIME> m_playedUntil;
  std::atomic<REFERENCE_TIME> m_prereadDuration;
  std::atomic<REFERENCE_TIME> m_resumeThreshold;
  std::atomic<REFERENCE_TIME> m_bufferDuration;
  std::atomic<bool> m_buffering;
  std::atomic<bool> m_endOfStream;
  std::atomic<int> m_bufferingStreamId;
};
