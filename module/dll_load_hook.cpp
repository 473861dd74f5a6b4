// Calls the module entry routine as the Windows loader would: process attach
// once the library's static initialisers have run, process detach before its
// static destructors. Linked into a shared library built on Linux only, last.
#include "module/exports.h"
#include "platform/module_loader.h"

namespace {

HINSTANCE moduleHandle() {
  return static_cast<HINSTANCE>(platform::ModuleBaseOf(reinterpret_cast<const void*>(&moduleHandle)));
}

__attribute__((constructor)) void onLoad() {
  DllMain(moduleHandle(), DLL_PROCESS_ATTACH, nullptr);
}

__attribute__((destructor)) void onUnload() {
  DllMain(moduleHandle(), DLL_PROCESS_DETACH, nullptr);
}

}  // namespace
