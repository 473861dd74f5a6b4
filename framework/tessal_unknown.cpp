// The system's own small IUnknown base.
#include "framework/tessal_unknown.h"

namespace tessal {

namespace {
// The non-delegating interface serves as the object's IUnknown: its three
// slots are QueryInterface, AddRef and Release.
IUnknown* asUnknown(CNonDelegatingUnknown* object) {
  return reinterpret_cast<IUnknown*>(object);
}
}  // namespace

CUnknown::CUnknown()
    : m_cRef(0), m_pUnkOuter(asUnknown(static_cast<CNonDelegatingUnknown*>(this))) {}

STDMETHODIMP CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown)) {
    NonDelegatingAddRef();
    *ppv = asUnknown(static_cast<CNonDelegatingUnknown*>(this));
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingAddRef() {
  return static_cast<ULONG>(InterlockedIncrement(&m_cRef));
}

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingRelease() {
  LONG ref = InterlockedDecrement(&m_cRef);
  if (ref == 0) {
    m_cRef = 1;
    delete this;
    return 0;
  }
  return static_cast<ULONG>(ref);
}

}  // namespace tessal
