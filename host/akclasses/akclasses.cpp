// Loads the server and lists which of its classes it can create.
#include <cstdio>
#include <string>

#include "framework/class_list.h"
#include "platform/com.h"
#include "platform/module_loader.h"

namespace {

// Loads the server module, asks its DllGetClassObject for a class factory for each row of
// kClassList, and prints one line per class and a total. A class that yields no factory is
// reported as not built and does not change the exit code, which is 1 only when the module or its
// entry points cannot be had.
std::string formatGuid(const GUID& g) {
  // The text is 38 characters with its braces, 39 with the terminator.
  char text[40];
  std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1],
                g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

typedef HRESULT(STDMETHODCALLTYPE* GetClassObjectFn)(REFCLSID, REFIID, void**);
typedef HRESULT(STDMETHODCALLTYPE* CanUnloadNowFn)();

}  // namespace

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : AK_SERVER_PATH;
  platform::ModuleHandle module = platform::LoadModule(path);
  if (!module) {
    std::fprintf(stderr, "akclasses: cannot load %s: %s\n", path,
                 platform::LastModuleError().c_str());
    return 1;
  }
  auto getClassObject =
      reinterpret_cast<GetClassObjectFn>(platform::GetModuleSymbol(module, "DllGetClassObject"));
  auto canUnloadNow =
      reinterpret_cast<CanUnloadNowFn>(platform::GetModuleSymbol(module, "DllCanUnloadNow"));
  if (!getClassObject || !canUnloadNow) {
    std::fprintf(stderr, "akclasses: %s does not export the server entry points\n", path);
    return 1;
  }
  int available = 0;
  for (const ClassInfo& row : kClassList) {
    void* factory = nullptr;
    HRESULT hr = getClassObject(*row.clsid, IID_IClassFactory, &factory);
    bool ok = SUCCEEDED(hr) && factory;
    if (ok) {
      ++available;
      // Only the factory is wanted, never an object. A factory kept here could make
      // DllCanUnloadNow below answer S_FALSE.
      static_cast<IUnknown*>(factory)->Release();
    }
    std::printf("%-18s %s  %s\n", row.text, formatGuid(*row.clsid).c_str(),
                ok ? "available" : "not built");
  }
  std::printf("%d of %d classes available; DllCanUnloadNow: %s\n", available,
              static_cast<int>(kClassCount), canUnloadNow() == S_OK ? "S_OK" : "S_FALSE");
  platform::FreeModule(module);
  return 0;
}
