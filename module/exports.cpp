// The two exported functions of the server.
#include "module/exports.h"

#include "platform/baseclasses/combase.h"

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  return ClassTableGetClassObject(clsid, riid, ppv);
}

STDAPI DllCanUnloadNow() { return ClassTableCanUnloadNow(); }
