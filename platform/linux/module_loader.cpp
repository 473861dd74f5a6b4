// Module loading over the dynamic linker.
#include "platform/module_loader.h"

#include <dlfcn.h>

namespace platform {

ModuleHandle LoadModule(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }

void* GetModuleSymbol(ModuleHandle module, const char* name) {
  return module ? dlsym(module, name) : nullptr;
}

bool FreeModule(ModuleHandle module) { return module && dlclose(module) == 0; }

std::string LastModuleError() {
  const char* error = dlerror();
  return error ? error : "";
}

const char* ServerModuleFileName() { return "libaudiokernel.so"; }

void* ModuleBaseOf(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0) return nullptr;
  return info.dli_fbase;
}

}  // namespace platform
