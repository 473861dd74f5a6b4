// The at-exit manager.
#include "platform/base/at_exit.h"

namespace base {

namespace {
std::mutex g_topLock;
AtExitManager* g_top = nullptr;
}  // namespace

AtExitManager::AtExitManager() {
  std::lock_guard<std::mutex> lock(g_topLock);
  m_next = g_top;
  g_top = this;
}

AtExitManager::~AtExitManager() {
  ProcessCallbacksNow();
  std::lock_guard<std::mutex> lock(g_topLock);
  if (g_top == this) g_top = m_next;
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
  if (!manager) return;
  for (;;) {
    Callback cb;
    {
      std::lock_guard<std::mutex> lock(manager->m_lock);
      if (manager->m_callbacks.empty()) return;
      cb = manager->m_callbacks.back();
      manager->m_callbacks.pop_back();
    }
    cb.func(cb.param);
  }
}

}  // namespace base
