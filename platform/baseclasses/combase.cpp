// DirectShow base classes, COM part.
#include "platform/baseclasses/combase.h"

#include <new>

// Creates COM objects through a class factory and manages their lifetimes. CClassFactory calls the
// creation function in its template row, then uses the new object's non-delegating interface to
// obtain the requested pointer. CUnknown keeps the object's own reference count and answers for
// IUnknown, while m_pUnknown names the owner, which is the outer object under aggregation. Counts
// start at zero, so a new object must be referenced before it is released.
LONG CBaseObject::m_cObjects = 0;
std::atomic<int> CClassFactory::m_cLocked{0};

CBaseObject::CBaseObject(LPCTSTR name) : m_pName(name) {
  InterlockedIncrement(&m_cObjects);
}

CBaseObject::~CBaseObject() { InterlockedDecrement(&m_cObjects); }

CUnknown::CUnknown(LPCTSTR name, LPUNKNOWN outer)
    : CBaseObject(name),
      m_cRef(0),
      // Without an outer object the non-delegating interface is the owner:
      // its first three slots are QueryInterface, AddRef and Release.
      m_pUnknown(outer ? outer
                       : reinterpret_cast<LPUNKNOWN>(
                             static_cast<PNDUNKNOWN>(this))) {}

CUnknown::CUnknown(LPCTSTR name, LPUNKNOWN outer, HRESULT*)
    : CUnknown(name, outer) {}

STDMETHODIMP CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown)) {
    // The cast pointer makes GetInterface's AddRef land in NonDelegatingAddRef, so the inner
    // object is counted even when an outer one owns it.
    return GetInterface(
        reinterpret_cast<LPUNKNOWN>(static_cast<PNDUNKNOWN>(this)), ppv);
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingAddRef() {
  LONG ref = InterlockedIncrement(&m_cRef);
  return static_cast<ULONG>(ref > 1 ? ref : 1);
}

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingRelease() {
  LONG ref = InterlockedDecrement(&m_cRef);
  if (ref == 0) {
    // Guards against a release from inside the destructor.
    m_cRef++;
    // With the count back at 1, a paired AddRef and Release during destruction goes 1, 2, 1 and
    // never reaches zero a second time.
    delete this;
    return 0;
  }
  return static_cast<ULONG>(ref > 1 ? ref : 1);
}

HRESULT GetInterface(LPUNKNOWN unknown, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = unknown;
  unknown->AddRef();
  return S_OK;
}

CClassFactory::CClassFactory(const CFactoryTemplate* row)
    : CBaseObject(L"Class Factory"), m_pTemplate(row), m_cRef(0) {}

STDMETHODIMP CClassFactory::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
    *ppv = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CClassFactory::AddRef() {
  return static_cast<ULONG>(InterlockedIncrement(&m_cRef));
}

STDMETHODIMP_(ULONG) CClassFactory::Release() {
  LONG ref = InterlockedDecrement(&m_cRef);
  if (ref == 0) {
    delete this;
    return 0;
  }
  return static_cast<ULONG>(ref);
}

STDMETHODIMP CClassFactory::CreateInstance(LPUNKNOWN outer, REFIID riid,
                                           void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // An aggregated object can only hand its inner IUnknown to the outer one.
  if (outer && !IsEqualIID(riid, IID_IUnknown)) return E_NOINTERFACE;

  HRESULT hr = S_OK;
  CUnknown* object = m_pTemplate->CreateInstance(outer, &hr);
  if (!object) return FAILED(hr) ? hr : E_OUTOFMEMORY;
  if (FAILED(hr)) {
    // No reference has been taken yet, so the object is deleted directly.
    delete object;
    return hr;
  }
  // This temporary reference settles ownership: a successful query takes the count 1, 2, then 1
  // for the caller; a failed one drops it from 1 to 0, deleting the object.
  object->NonDelegatingAddRef();
  hr = object->NonDelegatingQueryInterface(riid, ppv);
  object->NonDelegatingRelease();
  return hr;
}

STDMETHODIMP CClassFactory::LockServer(BOOL lock) {
  if (lock)
    ++m_cLocked;
  else
    --m_cLocked;
  return S_OK;
}
