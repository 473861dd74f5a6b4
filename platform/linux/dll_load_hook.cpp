// Calls the module entry routine as the Windows loader would: process attach
// once the library's static initialisers have run, process detach before its
// static destructors. Linked into the shared library only, last.
#include <dlfcn.h>

#include "module/exports.h"

namespace {

HINSTANCE moduleHandle() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&moduleHandle), &info) == 0) return nullptr;
  return static_cast<HINSTANCE>(info.dli_fbase);
}

__attribute__((constructor)) void onLoad() {
  DllMain(moduleHandle(), DLL_PROCESS_ATTACH, nullptr);
}

__attribute__((destructor)) void onUnload() {
  DllMain(moduleHandle(), DLL_PROCESS_DETACH, nullptr);
}

}  // namespace
