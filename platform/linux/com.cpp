// COM core: in-process creation of the runtime objects.
#include "platform/com.h"

#include "platform/linux/dshow_runtime.h"

#include <mutex>
#include <vector>

// Keeps one table of class ids and factory functions, and creates objects through it.
// CoCreateInstance first has the DirectShow classes registered, then finds the factory under the
// table's mutex and calls it. CoInitialize and CoUninitialize keep no state.
HRESULT CoInitialize(LPVOID) { return S_OK; }
void CoUninitialize() {}

namespace {

struct RuntimeClass {
  CLSID clsid;
  platform::RuntimeClassFactory create;
};

struct Registry {
  std::mutex mutex;
  std::vector<RuntimeClass> classes;
};

Registry& registry() {
  // A static object, not a heap one: the server can be unloaded.
  static Registry r;
  return r;
}

}  // namespace

void platform::RegisterRuntimeClass(REFCLSID clsid, RuntimeClassFactory create) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  // Registering a known class id again replaces its factory, so an id has one entry at most.
  for (RuntimeClass& c : r.classes) {
    if (IsEqualGUID(c.clsid, clsid)) {
      c.create = create;
      return;
    }
  }
  r.classes.push_back({clsid, create});
}

HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD, REFIID riid,
                         LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // Must come before the lock below: registration takes the same mutex, which is not recursive.
  platform::EnsureDirectShowRuntimeRegistered();
  platform::RuntimeClassFactory create = nullptr;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (const RuntimeClass& c : r.classes)
      if (IsEqualGUID(c.clsid, clsid)) create = c.create;
  }
  if (!create) return REGDB_E_CLASSNOTREG;
  if (outer && !IsEqualGUID(riid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
  return create(outer, riid, ppv);
}
