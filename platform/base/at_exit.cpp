// The at-exit manager.
#include "platform/base/at_exit.h"

namespace base {

namespace {
// Keeps a stack of managers and runs the callbacks registered with the top one, the latest first.
// g_topLock guards the stack and m_lock a manager's own list; where both are needed, g_topLock is
// taken first.
std::mutex g_topLock;
AtExitManager* g_top = nullptr;
}  // namespace

AtExitManager::AtExitManager() {
  std::lock_guard<std::mutex> lock(g_topLock);
  m_next = g_top;
  g_top = this;
}

AtExitManager::~AtExitManager() {
  // Its own callbacks, also when an inner manager still lives.
  runCallbacks();
  std::lock_guard<std::mutex> lock(g_topLock);
  // Searches the whole stack, as a manager may be destroyed while newer ones are above it.
  for (AtExitManager** link = &g_top; *link; link = &(*link)->m_next) {
    if (*link == this) {
      *link = m_next;
      break;
    }
  }
}

void AtExitManager::RegisterCallback(AtExitCallbackType func, void* param) {
  std::lock_guard<std::mutex> top(g_topLock);
  if (!g_top || !func) return;
  std::lock_guard<std::mutex> lock(g_top->m_lock);
  g_top->m_callbacks.push_back({func, param});
}

void AtExitManager::ProcessCallbacksNow() {
  AtExitManager* manager;
  {
    std::lock_guard<std::mutex> top(g_topLock);
    manager = g_top;
  }
  if (manager) manager->runCallbacks();
}

void AtExitManager::runCallbacks() {
  for (;;) {
    Callback cb;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      if (m_callbacks.empty()) return;
      cb = m_callbacks.back();
      m_callbacks.pop_back();
    }
    // Called with m_lock released, so a callback may register another, which the loop then picks
    // up.
    cb.func(cb.param);
  }
}

}  // namespace base
