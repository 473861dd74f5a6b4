// Pin pacing.
#include "framework/coordinator.h"

#include "framework/media_packet.h"

// Pins of one splitter compare delivered times through shared atomics: each report may move the
// laggard and the leader, and a pin that passes the lead is throttled against the laggard's
// earlier time. Pin ids start at 1, so id 0 means nobody.
CCoordinator::CCoordinator()
    : m_cooperatorCount(0),
      m_leaderId(0),
      m_laggardId(0),
      m_leaderTime(0),
      m_laggardTime(0) {}

void CCoordinator::resetPacing() {
  m_leaderId.store(0);
  m_laggardId.store(0);
  m_leaderTime.store(0);
  m_laggardTime.store(0);
}

DWORD pacingDelay(REFERENCE_TIME time, REFERENCE_TIME laggardTime) {
  const REFERENCE_TIME d = wrappingDifference(time, laggardTime);
  if (d < 0x400000) return 0;
  // 0xC00000 units ahead gives 3; from 0x1000000 on, the cap of 4 applies.
  const REFERENCE_TIME ms = d >> 22;
  return ms > 4 ? 4 : static_cast<DWORD>(ms);
}

CCooperator::CCooperator(CCoordinator* coordinator)
    : m_coordinator(coordinator),
      m_id(coordinator->m_cooperatorCount.fetch_add(1) + 1),
      m_time(0) {}

bool CCooperator::reportTime(REFERENCE_TIME t) {
  CCoordinator* c = m_coordinator;
  m_time.store(t);
  const REFERENCE_TIME lag = c->m_laggardTime.load();
  // The laggard's own report replaces its time even upwards; otherwise the record could never
  // advance.
  if (c->m_laggardId.load() == m_id || t < lag) {
    c->m_laggardTime.store(t);
    c->m_laggardId.store(m_id);
  }
  const REFERENCE_TIME lead = c->m_leaderTime.load();
  if (c->m_leaderId.load() == m_id) c->m_leaderTime.store(t);
  if (t > lead) {
    c->m_leaderTime.store(t);
    c->m_leaderId.store(m_id);
    return throttle(lag);
  }
  return false;
}

void CCooperator::resetTime() {
  // No time is below kNoTime, so this pin stays laggard until it reports or another pin resets.
  m_time.store(kNoTime);
  m_coordinator->m_laggardTime.store(kNoTime);
  m_coordinator->m_laggardId.store(m_id);
}
