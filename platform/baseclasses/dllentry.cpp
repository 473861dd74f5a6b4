// The class-factory entry code behind the exported functions: a linear
// search of the module's class table. Kept apart from the COM base so that
// code using CUnknown links without a class table.
#include <new>

#include "platform/baseclasses/combase.h"

HRESULT ClassTableGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory))
    return E_NOINTERFACE;
  for (int i = 0; i < ClassFactoryTableCount; ++i) {
    const CFactoryTemplate* row = &ClassFactoryTable[i];
    // A row whose class is not part of this build has no create function.
    if (!row->m_lpfnNew || !row->IsClassID(clsid)) continue;
    CClassFactory* factory = new (std::nothrow) CClassFactory(row);
    if (!factory) return E_OUTOFMEMORY;
    factory->AddRef();
    *ppv = static_cast<IClassFactory*>(factory);
    return S_OK;
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT ClassTableCanUnloadNow() {
  if (CClassFactory::IsLocked() || CBaseObject::ObjectsActive() != 0)
    return S_FALSE;
  return S_OK;
}
