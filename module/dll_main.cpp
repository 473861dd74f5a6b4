// The module entry routine: the thread kit's at-exit manager lives from
// process attach to process detach.
#include <new>

#include "module/exports.h"
#include "platform/base/at_exit.h"

namespace {
base::AtExitManager* g_atExitManager = nullptr;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      g_atExitManager = new (std::nothrow) base::AtExitManager;
      break;
    case DLL_PROCESS_DETACH:
      delete g_atExitManager;
      g_atExitManager = nullptr;
      break;
    default:
      break;
  }
  return TRUE;
}
