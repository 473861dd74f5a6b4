// The system's own small IUnknown base: a non-delegating unknown with an
// interlocked count, for small objects that are never aggregated and do not
// count in the module's live objects.
#pragma once

#include "platform/com.h"

namespace tessal {

class CNonDelegatingUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid,
                                                                void** ppv) = 0;
  virtual ULONG STDMETHODCALLTYPE NonDelegatingAddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE NonDelegatingRelease() = 0;
};

class CUnknown : public CNonDelegatingUnknown {
 public:
  CUnknown();

  // IID_IUnknown gives the non-delegating interface; derived classes answer
  // their own interfaces first and fall back to this.
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
  // At zero the count is set to 1 (a release from inside the destructor
  // does not delete twice) and the object deletes itself.
  STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

  virtual ~CUnknown() {}

  CUnknown(const CUnknown&) = delete;
  CUnknown& operator=(const CUnknown&) = delete;

 protected:
  volatile LONG m_cRef;
  // Where the derived object's interfaces forward QueryInterface, AddRef and
  // Release: the object's own non-delegating interface.
  IUnknown* const m_pUnkOuter;
};

}  // namespace tessal

// The IUnknown methods of a class on tessal::CUnknown, forwarded.
#define DECLARE_TESSAL_IUNKNOWN                                    \
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {  \
    return m_pUnkOuter->QueryInterface(riid, ppv);                 \
  }                                                                \
  STDMETHODIMP_(ULONG) AddRef() override {                         \
    return m_pUnkOuter->AddRef();                                  \
  }                                                                \
  STDMETHODIMP_(ULONG) Release() override {                        \
    return m_pUnkOuter->Release();                                 \
  }
