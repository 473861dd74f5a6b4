// A class table of test classes behind the server's own entry code.
#include "tests/module/test_classes.h"

#include <new>

#include "module/exports.h"
#include "platform/base/at_exit.h"
#include "platform/baseclasses/combase.h"

namespace {

// Aggregatable like the filters; reports its class id through IPersist.
class TestFilter : public CUnknown, public IPersist {
 public:
  explicit TestFilter(LPUNKNOWN outer) : CUnknown(L"TestFilter", outer) {}
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // Only IPersist is answered here; other ids go on to the base class, which supplies the
    // non-delegating IUnknown.
    if (IsEqualIID(riid, IID_IPersist))
      return GetInterface(static_cast<IPersist*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }
  STDMETHODIMP GetClassID(CLSID* clsid) override {
    if (!clsid) return E_POINTER;
    *clsid = CLSID_TestFilter;
    return S_OK;
  }
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    CUnknown* object = new (std::nothrow) TestFilter(outer);
    // *phr is written only on failure, so the caller has to set it to a success code beforehand.
    if (!object) *phr = E_OUTOFMEMORY;
    return object;
  }
};

// Ignores the outer object like the encoders.
class TestEncoder : public CUnknown, public ITestEncoder {
 public:
  // The null outer makes the object its own controlling unknown, so its references never reach the
  // outer object that CreateInstance was given and drops.
  TestEncoder() : CUnknown(L"TestEncoder", nullptr) {}
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_ITestEncoder))
      return GetInterface(static_cast<ITestEncoder*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }
  int STDMETHODCALLTYPE Value() override { return 42; }
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN, HRESULT* phr) {
    CUnknown* object = new (std::nothrow) TestEncoder;
    if (!object) *phr = E_OUTOFMEMORY;
    return object;
  }
};

// A constructor that reports a failure of its own, as the AAC decoder's can.
class TestFailing : public CUnknown {
 public:
  TestFailing(LPUNKNOWN outer, HRESULT* phr) : CUnknown(L"TestFailing", outer) {
    *phr = E_FAIL;
  }
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    // Hands back a live object together with E_FAIL, so the caller must look at the result and
    // delete the object.
    return new (std::nothrow) TestFailing(outer, phr);
  }
};

}  // namespace

// The row without a create function stands for a class that is listed but cannot be made.
CFactoryTemplate ClassFactoryTable[] = {
    {L"TestUnbuilt", &CLSID_TestUnbuilt, nullptr, nullptr, nullptr},
    {L"TestFilter", &CLSID_TestFilter, TestFilter::CreateInstance, nullptr, nullptr},
    {L"TestEncoder", &CLSID_TestEncoder, TestEncoder::CreateInstance, nullptr, nullptr},
    {L"TestFailing", &CLSID_TestFailing, TestFailing::CreateInstance, nullptr, nullptr},
};
// Kept by hand and must match the rows above: a smaller count hides the last ones, a larger one
// reads past the array.
const int ClassFactoryTableCount = 4;

// C linkage keeps the name unmangled, so the test can look it up by its plain text. The callback
// is registered inside this module and therefore runs when this module is unloaded.
extern "C" AK_EXPORT void AkTestRegisterAtExit(AkAtExitCallback callback,
                                              void* param) {
  base::AtExitManager::RegisterCallback(callback, param);
}
