// Registration of the DirectShow runtime classes.
#include "platform/linux/dshow_runtime.h"

#include <mutex>

#include "platform/dshow/uuids.h"

// Enters the factories of both runtime classes in the COM table once, while concurrent callers
// wait until that is done.
void platform::EnsureDirectShowRuntimeRegistered() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterRuntimeClass(CLSID_MemoryAllocator, &CreateMemoryAllocator);
    RegisterRuntimeClass(CLSID_SeekingPassThru, &CreateSeekingPassThru);
  });
}
