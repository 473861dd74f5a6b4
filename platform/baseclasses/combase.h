// DirectShow base classes, COM part: the counted base object, the
// aggregatable CUnknown and the class-factory template.
#pragma once

#include <atomic>

#include "platform/com.h"

#ifndef INONDELEGATINGUNKNOWN_DEFINED
#define INONDELEGATINGUNKNOWN_DEFINED
struct INonDelegatingUnknown {
  virtual HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid,
                                                                void** ppv) = 0;
  virtual ULONG STDMETHODCALLTYPE NonDelegatingAddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE NonDelegatingRelease() = 0;
};
typedef INonDelegatingUnknown* PNDUNKNOWN;
#endif

// Every object of the base classes counts itself while it lives; the module
// cannot unload while the count is not zero.
class CBaseObject {
 public:
  explicit CBaseObject(LPCTSTR name);
  virtual ~CBaseObject();
  CBaseObject(const CBaseObject&) = delete;
  CBaseObject& operator=(const CBaseObject&) = delete;

  static LONG ObjectsActive() { return __atomic_load_n(&m_cObjects, __ATOMIC_SEQ_CST); }

 protected:
  LPCTSTR m_pName;

 private:
  static LONG m_cObjects;
};

class CUnknown : public INonDelegatingUnknown, public CBaseObject {
 public:
  CUnknown(LPCTSTR name, LPUNKNOWN outer);
  CUnknown(LPCTSTR name, LPUNKNOWN outer, HRESULT* phr);
  ~CUnknown() override {}

  // The object's controlling unknown: the outer object when aggregated,
  // else its own non-delegating interface.
  LPUNKNOWN GetOwner() const { return m_pUnknown; }

  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
  STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

 protected:
  volatile LONG m_cRef;

 private:
  const LPUNKNOWN m_pUnknown;
};

// Hands out an interface pointer with a reference added.
HRESULT GetInterface(LPUNKNOWN unknown, void** ppv);

#define DECLARE_IUNKNOWN                                           \
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {  \
    return GetOwner()->QueryInterface(riid, ppv);                  \
  }                                                                \
  STDMETHODIMP_(ULONG) AddRef() override {                         \
    return GetOwner()->AddRef();                                   \
  }                                                                \
  STDMETHODIMP_(ULONG) Release() override {                        \
    return GetOwner()->Release();                                  \
  }

struct AMOVIESETUP_FILTER;
typedef CUnknown*(CALLBACK* LPFNNewCOMObject)(LPUNKNOWN outer, HRESULT* phr);
typedef void(CALLBACK* LPFNInitRoutine)(BOOL loading, const CLSID* clsid);

class CFactoryTemplate {
 public:
  const WCHAR* m_Name;
  const CLSID* m_ClsID;
  LPFNNewCOMObject m_lpfnNew;
  LPFNInitRoutine m_lpfnInit;
  const AMOVIESETUP_FILTER* m_pAMovieSetup_Filter;

  BOOL IsClassID(REFCLSID clsid) const {
    return IsEqualCLSID(*m_ClsID, clsid) ? TRUE : FALSE;
  }
  CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr) const {
    return m_lpfnNew(outer, phr);
  }
};

// The class table of the module, defined by the module itself.
extern CFactoryTemplate ClassFactoryTable[];
extern const int ClassFactoryTableCount;

// The class factory made for one table row.
class CClassFactory : public IClassFactory, public CBaseObject {
 public:
  explicit CClassFactory(const CFactoryTemplate* row);

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP CreateInstance(LPUNKNOWN outer, REFIID riid,
                              void** ppv) override;
  STDMETHODIMP LockServer(BOOL lock) override;

  static BOOL IsLocked() { return m_cLocked.load() > 0 ? TRUE : FALSE; }

 private:
  const CFactoryTemplate* m_pTemplate;
  LONG m_cRef;
  // Moved by LockServer on the host's threads and read by DllCanUnloadNow.
  static std::atomic<int> m_cLocked;
};

// The entry code behind the two exported functions.
HRESULT ClassTableGetClassObject(REFCLSID clsid, REFIID riid, void** ppv);
HRESULT ClassTableCanUnloadNow();
