// Buffering control while the source is still downloading.
#include "framework/buffering_control.h"

#include <climits>

#include "framework/media_packet.h"

// Compares the stop time of the last routed packet with the playback position and tells a sink
// when buffering starts and finishes. checkBuffering starts it when the lead drops below the
// resume threshold; onPacketRouted finishes it once the lead exceeds the buffer duration, and
// onEndOfStream finishes it regardless. The state is held in atomics that are loaded and stored
// one by one, without a lock.
CBufferingControl::CBufferingControl()
    : m_notify(nullptr),
      m_bufferedUntil(0),
      m_playedUntil(0),
      m_prereadDuration(kDefaultPrereadDuration),
      m_resumeThreshold(0),
      m_bufferDuration(1),
      m_buffering(false),
      m_endOfStream(false),
      m_bufferingStreamId(1) {}

CBufferingControl::~CBufferingControl() {}

STDMETHODIMP_(LONGLONG) CBufferingControl::GetBufferDuration() {
  return m_bufferDuration.load();
}

STDMETHODIMP_(int) CBufferingControl::GetBufferingProgress() {
  if (!m_notify.load() || m_endOfStream.load()) return 100;
  const REFERENCE_TIME lead =
      wrappingDifference(m_bufferedUntil.load(), m_playedUntil.load());
  const REFERENCE_TIME duration = m_bufferDuration.load();  // at least 1
  if (lead >= duration) return 100;
  REFERENCE_TIME percent;
  // Multiplying first keeps the precision (a lead of 3 over 4 gives 75), but beyond these bounds
  // the product would overflow, hence the floating-point branch.
  if (lead >= LLONG_MIN / 100 && lead <= LLONG_MAX / 100)
    percent = lead * 100 / duration;
  else
    percent = static_cast<REFERENCE_TIME>(static_cast<long double>(lead) * 100 /
                                          duration);
  // Only the lower end needs a clamp: the lead is below the duration here, but it turns negative
  // when playback has passed the buffered position.
  return percent < INT_MIN ? INT_MIN : static_cast<int>(percent);
}

STDMETHODIMP_(LONGLONG) CBufferingControl::GetPrereadDuration() {
  return m_prereadDuration.load();
}

STDMETHODIMP CBufferingControl::SetBufferDuration(LONGLONG duration) {
  if (duration < kMinimumBufferDuration) return E_INVALIDARG;
  m_bufferDuration.store(duration);
  // Until the first successful call the threshold is 0, so checkBuffering reports a start only for
  // a negative lead.
  m_resumeThreshold.store(kResumeThreshold);
  return S_OK;
}

STDMETHODIMP_(void) CBufferingControl::SetBufferingNotify(
    IBufferingNotify* sink) {
  // No reference is added here, so the sink must stay alive while it is set; NULL turns the
  // reports off.
  m_notify.store(sink);
}

STDMETHODIMP CBufferingControl::SetPrereadDuration(LONGLONG duration) {
  if (duration < 0) return E_INVALIDARG;
  m_prereadDuration.store(duration);
  return S_OK;
}

void CBufferingControl::resetBuffering() {
  // Sent even if no buffering was reported, before the positions return to zero.
  if (IBufferingNotify* sink = m_notify.load()) sink->OnBufferingFinished();
  m_endOfStream.store(false);
  m_bufferedUntil.store(0);
  m_playedUntil.store(0);
  m_buffering.store(false);
}

void CBufferingControl::checkBuffering() {
  IBufferingNotify* sink = m_notify.load();
  if (!sink) return;
  const REFERENCE_TIME played = m_playedUntil.load();
  REFERENCE_TIME amount = wrappingDifference(m_bufferedUntil.load(), played);
  // What the container pre-read after a seek counts as buffered until
  // playback passes it.
  const REFERENCE_TIME pre = getPrereadAmount();
  // With a pre-read of 50, playback at 10 and packets up to 30, the lead of 20 is raised to 50;
  // once playback is past 50 the real lead counts.
  if (played <= pre && amount <= pre) amount = pre;
  if (amount >= m_resumeThreshold.load()) return;
  if (!m_buffering.load() && !m_endOfStream.load()) sink->OnBufferingStarted();
  m_buffering.store(true);
}

void CBufferingControl::onPacketRouted(REFERENCE_TIME stop) {
  m_bufferedUntil.store(stop);
  IBufferingNotify* sink = m_notify.load();
  if (!sink) return;
  // The gap between this limit and the resume threshold keeps the state from flipping with each
  // packet. The comparison is strict: with a duration of 100 and playback at 40, a stop of 140
  // keeps buffering on and 141 ends it.
  if (wrappingDifference(stop, m_playedUntil.load()) > m_bufferDuration.load()) {
    if (m_buffering.load()) sink->OnBufferingFinished();
    m_buffering.store(false);
  }
}

void CBufferingControl::onEndOfStream() {
  // Set before the sink is called, so a progress query from inside the callback already gets 100.
  // It also silences further start reports until resetBuffering.
  m_endOfStream.store(true);
  if (IBufferingNotify* sink = m_notify.load()) sink->OnBufferingFinished();
  m_buffering.store(false);
}
