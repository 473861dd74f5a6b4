// An event that threads wait on until another signals it.
#pragma once

#include <condition_variable>
#include <mutex>

namespace base {

class WaitableEvent {
 public:
  // A manual-reset event stays signalled until Reset; an automatic one is
  // reset by the one Wait it releases.
  WaitableEvent(bool manual_reset, bool initially_signaled);
  ~WaitableEvent();
  WaitableEvent(const WaitableEvent&) = delete;
  WaitableEvent& operator=(const WaitableEvent&) = delete;

  void Signal();
  void Reset();
  // Waits without a time-out until the event is signalled.
  void Wait();
  // Of an automatic event, a signalled answer also resets it.
  bool IsSignaled();

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  const bool m_manualReset;
  bool m_signaled;
};

}  // namespace base
