// The at-exit manager: clean-up callbacks that run, last registered first,
// when the manager is destroyed.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

namespace base {

class AtExitManager {
 public:
  typedef void (*AtExitCallbackType)(void*);

  AtExitManager();
  ~AtExitManager();
  AtExitManager(const AtExitManager&) = delete;
  AtExitManager& operator=(const AtExitManager&) = delete;

  // Registers with the innermost live manager; does nothing without one.
  static void RegisterCallback(AtExitCallbackType func, void* param);
  // Runs and forgets the callbacks registered so far, last first.
  static void ProcessCallbacksNow();

 private:
  struct Callback {
    AtExitCallbackType func;
    void* param;
  };
  void runCallbacks();

  std::mutex m_lock;
  std::vector<Callback> m_callbacks;
  AtExitManager* m_next;
};

}  // namespace base
