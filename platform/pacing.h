// The one call through which the splitter framework's pacing sleeps and
// yields go, so that a test can count them instead of waiting.
#pragma once

#include <atomic>

#include "platform/win32.h"

namespace platform {

// Called in place of sleeping while set; `milliseconds` 0 is a yield.
typedef void (*PacingSleepHook)(DWORD milliseconds);

inline std::atomic<PacingSleepHook> g_pacingSleepHook{nullptr};

// Sleeps `milliseconds` (0: gives up the rest of the time slice).
inline void PacingSleep(DWORD milliseconds) {
  PacingSleepHook hook = g_pacingSleepHook.load(std::memory_order_acquire);
  if (hook)
    hook(milliseconds);
  else
    Sleep(milliseconds);
}

// Sets the hook (NULL: sleep for real again) and answers the one before.
inline PacingSleepHook SetPacingSleepHook(PacingSleepHook hook) {
  return g_pacingSleepHook.exchange(hook, std::memory_order_acq_rel);
}

}  // namespace platform
