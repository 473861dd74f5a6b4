// Pin pacing: the record that every output pin of one splitter reports its
// delivered times to, and each pin's part in it. Advisory and lock-free:
// every field is atomic.
#pragma once

#include <atomic>

#include "platform/dshow/strmif.h"

class CCoordinator {
 public:
  CCoordinator();

  // Forgets the leader and the laggard (when the output pins are made anew);
  // pin ids stay counted.
  void resetPacing();

  // Pins ever attached; the next pin's id is the incremented count.
  std::atomic<int> m_cooperatorCount;
  std::atomic<int> m_leaderId;
  std::atomic<int> m_laggardId;
  std::atomic<REFERENCE_TIME> m_leaderTime;
  std::atomic<REFERENCE_TIME> m_laggardTime;
};

// How long a pin that takes the lead at `time` sleeps, `laggardTime` being
// the laggard's time before its report: 0 under 0x400000 units ahead, else
// one millisecond per 0x400000 units, at most 4. The difference wraps, so a
// laggard without a time (INT64_MIN) gives no sleep for times of 0 or more.
DWORD pacingDelay(REFERENCE_TIME time, REFERENCE_TIME laggardTime);

class CCooperator {
 public:
  explicit CCooperator(CCoordinator* coordinator);

  // Records the stop time of a delivered sample. True when the pin took the
  // lead and throttled itself; false means the pin should yield.
  bool reportTime(REFERENCE_TIME t);
  // At a new segment: this pin has no time yet and becomes the laggard.
  void resetTime();

  // Sleeps when the pin is far ahead of `laggardTime`; true when it slept.
  virtual bool throttle(REFERENCE_TIME laggardTime) = 0;

  CCoordinator* m_coordinator;
  int m_id;
  std::atomic<REFERENCE_TIME> m_time;

 protected:
  ~CCooperator() {}
};
