// COM core: IUnknown, IClassFactory, the method-declaration macros, task
// memory and in-process object creation by CLSID.
#pragma once

#include "platform/win32.h"

#ifdef _WIN32
#include <objbase.h>
#include <unknwn.h>
#else

// The method's name stands alone in the brackets and its parameter list follows them:
// STDMETHOD(Stop)() PURE becomes virtual HRESULT STDMETHODCALLTYPE Stop() = 0. STDMETHOD_ is for
// results that are not HRESULTs.
#define STDMETHOD(method) virtual HRESULT STDMETHODCALLTYPE method
#define STDMETHOD_(type, method) virtual type STDMETHODCALLTYPE method
#define STDMETHODIMP HRESULT STDMETHODCALLTYPE
#define STDMETHODIMP_(type) type STDMETHODCALLTYPE
// C linkage keeps the exported name free of C++ mangling, so a loader can look it up by its plain
// name.
#define STDAPI extern "C" HRESULT STDMETHODCALLTYPE
#define STDAPI_(type) extern "C" type STDMETHODCALLTYPE
#define PURE = 0
#define THIS_
#define THIS void
#define DECLARE_INTERFACE(iface) struct iface
#define DECLARE_INTERFACE_(iface, base) struct iface : public base
#define interface struct
// The id string given as x is dropped, so an interface is tied to its id just by the separate IID_
// constant.
#define MIDL_INTERFACE(x) struct

DEFINE_GUID(IID_IUnknown, 0x00000000, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00,
            0x00, 0x00, 0x00, 0x46);
DEFINE_GUID(IID_IClassFactory, 0x00000001, 0x0000, 0x0000, 0xC0, 0x00, 0x00,
            0x00, 0x00, 0x00, 0x00, 0x46);
DEFINE_GUID(IID_IPersist, 0x0000010c, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00,
            0x00, 0x00, 0x00, 0x46);

// These three methods fill the first slots of the method table of each interface derived from it.
// Their order is binary contract, and there is no virtual destructor: an object ends through
// Release, not through delete on an interface pointer.
struct IUnknown {
  // A pointer returned in *ppv already carries a reference that the caller must release.
  // CComPtr::QueryFrom relies on this and stores it without AddRef.
  virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid,
                                                   void** ppv) = 0;
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE Release() = 0;
};
typedef IUnknown* LPUNKNOWN;

struct IClassFactory : public IUnknown {
  // A null outer asks for a stand-alone object. With an outer object, riid has to be IID_IUnknown,
  // since the outer one needs the inner object's own identity.
  virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer,
                                                   REFIID riid,
                                                   void** ppv) = 0;
  virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) = 0;
};
typedef IClassFactory* LPCLASSFACTORY;

struct IPersist : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) = 0;
};

// Automation: only what interfaces derived from IDispatch need to declare
// their method tables.
typedef DWORD LCID;
typedef LONG DISPID;
typedef OLECHAR* BSTR;
// These four types are used just through pointers in IDispatch, so their names suffice; code that
// needs their fields or size won't compile with this header alone.
struct VARIANT;
struct DISPPARAMS;
struct EXCEPINFO;
struct ITypeInfo;
DEFINE_GUID(IID_IDispatch, 0x00020400, 0x0000, 0x0000, 0xC0, 0x00, 0x00,
            0x00, 0x00, 0x00, 0x00, 0x46);
// Four slots follow IUnknown's three, so the first method of a derived interface such as
// IMediaPosition has index 7, counting from 0.
struct IDispatch : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT iTInfo, LCID lcid,
                                                ITypeInfo** ppTInfo) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid,
                                                  LPOLESTR* rgszNames,
                                                  UINT cNames, LCID lcid,
                                                  DISPID* rgDispId) = 0;
  virtual HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID riid,
                                           LCID lcid, WORD wFlags,
                                           DISPPARAMS* pDispParams,
                                           VARIANT* pVarResult,
                                           EXCEPINFO* pExcepInfo,
                                           UINT* puArgErr) = 0;
};

#define CLSCTX_INPROC_SERVER 0x1
#define CLSCTX_INPROC_HANDLER 0x2
// A mask of both in-process bits: 0x1 | 0x2 = 0x3.
#define CLSCTX_INPROC (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)
#define CLSCTX_ALL 0x17

LPVOID CoTaskMemAlloc(SIZE_T size);
LPVOID CoTaskMemRealloc(LPVOID p, SIZE_T size);
void CoTaskMemFree(LPVOID p);
HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context,
                         REFIID riid, LPVOID* ppv);
HRESULT CoInitialize(LPVOID reserved);
void CoUninitialize();

namespace platform {
// The runtime objects that CoCreateInstance can make in process; the
// platform's DirectShow runtime registers its classes here.
typedef HRESULT (*RuntimeClassFactory)(LPUNKNOWN outer, REFIID riid,
                                       void** ppv);
void RegisterRuntimeClass(REFCLSID clsid, RuntimeClassFactory create);
}  // namespace platform

#endif  // _WIN32
