// An event that threads wait on until another signals it.
#include "platform/base/waitable_event.h"

namespace base {

WaitableEvent::WaitableEvent(bool manual_reset, bool initially_signaled)
    : m_manualReset(manual_reset), m_signaled(initially_signaled) {}

WaitableEvent::~WaitableEvent() {}

void WaitableEvent::Signal() {
  std::lock_guard<std::mutex> hold(m_mutex);
  m_signaled = true;
  // Notified under the mutex: a waiter may destroy the event as soon as it
  // returns.
  if (m_manualReset)
    m_changed.notify_all();
  else
    m_changed.notify_one();
}

void WaitableEvent::Reset() {
  std::lock_guard<std::mutex> hold(m_mutex);
  m_signaled = false;
}

void WaitableEvent::Wait() {
  std::unique_lock<std::mutex> hold(m_mutex);
  m_changed.wait(hold, [this] { return m_signaled; });
  if (!m_manualReset) m_signaled = false;
}

bool WaitableEvent::IsSignaled() {
  std::lock_guard<std::mutex> hold(m_mutex);
  bool signaled = m_signaled;
  if (!m_manualReset) m_signaled = false;
  return signaled;
}

}  // namespace base
