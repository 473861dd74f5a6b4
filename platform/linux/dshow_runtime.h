// The DirectShow runtime objects this platform makes in process: the
// memory allocator and the seeking pass-through. They register themselves
// with CoCreateInstance the first time it is called.
#pragma once

#include "platform/com.h"

namespace platform {

// Registers the runtime classes once; safe to call from any thread.
void EnsureDirectShowRuntimeRegistered();

HRESULT CreateMemoryAllocator(LPUNKNOWN outer, REFIID riid, void** ppv);
HRESULT CreateSeekingPassThru(LPUNKNOWN outer, REFIID riid, void** ppv);

}  // namespace platform
