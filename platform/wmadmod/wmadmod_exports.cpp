// The stand-in library's exports: a class factory for the WMA decoder object
// and the unload check.
#include <atomic>
#include <new>

#include "platform/com.h"
#include "platform/wmadmod/object_count.h"
#include "platform/wmadmod/wma_dmo.h"
#include "platform/wmadmod/wma_media_object.h"

#ifdef _WIN32
#define WMADMOD_EXPORT
#else
// Keeps the two entry points visible to the loader even when the library is built with hidden
// symbols.
#define WMADMOD_EXPORT __attribute__((visibility("default")))
#endif

namespace wmadmod {

namespace {

// Live media objects and factories add to the first count, LockServer calls to the second. The
// library may be unloaded only when both are zero.
std::atomic<long> g_objects{0};
std::atomic<long> g_locks{0};

// One factory object per request; it counts as a live object.
class CWmaClassFactory : public IClassFactory {
 public:
  CWmaClassFactory() { objectCreated(); }
  virtual ~CWmaClassFactory() { objectDestroyed(); }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *ppv = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_references; }
  STDMETHODIMP_(ULONG) Release() override {
    // Kept in a local because the member is gone after the delete.
    ULONG count = --m_references;
    if (count == 0) delete this;
    return count;
  }

  // No aggregation.
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    CWmaMediaObject* object = new (std::nothrow) CWmaMediaObject;
    if (!object) return E_OUTOFMEMORY;
    // The new object starts at 0, so this reference keeps it alive during the query. On success
    // the count goes 1, 2, 1, and the caller owns the last one. For an unknown interface it goes
    // 1, 0, and Release deletes the object.
    object->AddRef();
    HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
  }
  STDMETHODIMP LockServer(BOOL lock) override {
    lockServer(lock != FALSE);
    return S_OK;
  }

 private:
  std::atomic<ULONG> m_references{0};
};

}  // namespace

void objectCreated() { ++g_objects; }
void objectDestroyed() { --g_objects; }
void lockServer(bool lock) {
  if (lock)
    ++g_locks;
  else
    --g_locks;
}
bool canUnload() { return g_objects == 0 && g_locks == 0; }

}  // namespace wmadmod

// Serves a single class id and makes a new factory for each request.
extern "C" WMADMOD_EXPORT HRESULT STDMETHODCALLTYPE DllGetClassObject(REFCLSID clsid, REFIID riid,
                                                                      void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (clsid != CLSID_CWMADecMediaObject) return CLASS_E_CLASSNOTAVAILABLE;
  wmadmod::CWmaClassFactory* factory = new (std::nothrow) wmadmod::CWmaClassFactory;
  if (!factory) return E_OUTOFMEMORY;
  // The same temporary reference as in CreateInstance: a failed query leaves no factory behind.
  factory->AddRef();
  HRESULT hr = factory->QueryInterface(riid, ppv);
  factory->Release();
  return hr;
}

extern "C" WMADMOD_EXPORT HRESULT STDMETHODCALLTYPE DllCanUnloadNow() {
  return wmadmod::canUnload() ? S_OK : S_FALSE;
}
