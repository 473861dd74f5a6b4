// The system seeking pass-through (CLSID_SeekingPassThru): IMediaSeeking
// and IMediaPosition of a filter's output pin answered by the upstream peer
// of the filter's input pin.
#include <new>

#include "platform/baseclasses/combase.h"
#include "platform/baseclasses/wxutil.h"
#include "platform/dshow.h"
#include "platform/linux/dshow_runtime.h"

namespace {

// Seeking and position calls share one path: a forwarder has getPeer find the matching interface
// on the upstream pin, runs the call on it and releases it. The peer is looked up anew for each
// call, so a reconnected input pin is followed without any state to refresh.
class SeekingPassThru : public CUnknown,
                        public ISeekingPassThru,
                        public IMediaSeeking,
                        public IMediaPosition {
 public:
  explicit SeekingPassThru(LPUNKNOWN outer)
      : CUnknown(L"Seeking pass-through", outer) {}

  // Sends the plain IUnknown methods to the owner, so references taken through any interface here
  // count on the aggregating filter when there is one.
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // Each interface base has its own vtable, so the cast must name the base that belongs to the
    // requested id.
    if (riid == IID_ISeekingPassThru)
      return GetInterface(static_cast<ISeekingPassThru*>(this), ppv);
    // Seeking is answered only once Init has named the pin.
    if (m_pin && riid == IID_IMediaSeeking)
      return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    // IMediaPosition derives from IDispatch, so one pointer serves both ids.
    if (m_pin && (riid == IID_IMediaPosition || riid == IID_IDispatch))
      return GetInterface(static_cast<IMediaPosition*>(this), ppv);
    // Before Init the seeking and position ids also end up here and are treated like any id this
    // class does not add.
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }

  // ISeekingPassThru. The pin is not counted: it belongs to the filter
  // that aggregates this object. A renderer's pass-through forwards in the
  // same way.
  STDMETHODIMP Init(BOOL, IPin* pin) override {
    if (!pin) return E_POINTER;
    CAutoLock lock(&m_lock);
    // The first pin is kept for the object's life; a second Init fails and changes nothing.
    if (m_pin) return E_FAIL;
    m_pin = pin;
    return S_OK;
  }

  // IMediaSeeking
  STDMETHODIMP GetCapabilities(DWORD* p) override {
    // Arguments go to the peer as they came, so the answer to a null pointer is the peer's.
    return forward([&](IMediaSeeking* s) { return s->GetCapabilities(p); });
  }
  STDMETHODIMP CheckCapabilities(DWORD* p) override {
    return forward([&](IMediaSeeking* s) { return s->CheckCapabilities(p); });
  }
  STDMETHODIMP IsFormatSupported(const GUID* f) override {
    return forward([&](IMediaSeeking* s) { return s->IsFormatSupported(f); });
  }
  STDMETHODIMP QueryPreferredFormat(GUID* f) override {
    return forward([&](IMediaSeeking* s) { return s->QueryPreferredFormat(f); });
  }
  STDMETHODIMP GetTimeFormat(GUID* f) override {
    return forward([&](IMediaSeeking* s) { return s->GetTimeFormat(f); });
  }
  STDMETHODIMP IsUsingTimeFormat(const GUID* f) override {
    return forward([&](IMediaSeeking* s) { return s->IsUsingTimeFormat(f); });
  }
  // No format is remembered here. A later GetTimeFormat asks the peer again, so the two cannot
  // disagree because of this object.
  STDMETHODIMP SetTimeFormat(const GUID* f) override {
    return forward([&](IMediaSeeking* s) { return s->SetTimeFormat(f); });
  }
  STDMETHODIMP GetDuration(LONGLONG* d) override {
    return forward([&](IMediaSeeking* s) { return s->GetDuration(d); });
  }
  STDMETHODIMP GetStopPosition(LONGLONG* p) override {
    return forward([&](IMediaSeeking* s) { return s->GetStopPosition(p); });
  }
  STDMETHODIMP GetCurrentPosition(LONGLONG* p) override {
    return forward([&](IMediaSeeking* s) { return s->GetCurrentPosition(p); });
  }
  STDMETHODIMP ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat,
                                 LONGLONG source,
                                 const GUID* sourceFormat) override {
    return forward([&](IMediaSeeking* s) {
      return s->ConvertTimeFormat(target, targetFormat, source, sourceFormat);
    });
  }
  // The caller's own pointers are handed on, so whatever the peer writes back through them lands
  // directly in the caller's variables.
  STDMETHODIMP SetPositions(LONGLONG* current, DWORD currentFlags,
                            LONGLONG* stop, DWORD stopFlags) override {
    return forward([&](IMediaSeeking* s) {
      return s->SetPositions(current, currentFlags, stop, stopFlags);
    });
  }
  STDMETHODIMP GetPositions(LONGLONG* current, LONGLONG* stop) override {
    return forward([&](IMediaSeeking* s) { return s->GetPositions(current, stop); });
  }
  STDMETHODIMP GetAvailable(LONGLONG* earliest, LONGLONG* latest) override {
    return forward(
        [&](IMediaSeeking* s) { return s->GetAvailable(earliest, latest); });
  }
  STDMETHODIMP SetRate(double rate) override {
    return forward([&](IMediaSeeking* s) { return s->SetRate(rate); });
  }
  STDMETHODIMP GetRate(double* rate) override {
    return forward([&](IMediaSeeking* s) { return s->GetRate(rate); });
  }
  STDMETHODIMP GetPreroll(LONGLONG* preroll) override {
    return forward([&](IMediaSeeking* s) { return s->GetPreroll(preroll); });
  }

  // IDispatch: no type information here.
  STDMETHODIMP GetTypeInfoCount(UINT* count) override {
    // A count of zero tells automation clients not to ask for type information, in line with the
    // E_NOTIMPL of the methods below.
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override {
    return E_NOTIMPL;
  }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return E_NOTIMPL;
  }
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*,
                      EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }

  // IMediaPosition
  STDMETHODIMP get_Duration(REFTIME* t) override {
    return forwardPosition([&](IMediaPosition* p) { return p->get_Duration(t); });
  }
  STDMETHODIMP put_CurrentPosition(REFTIME t) override {
    return forwardPosition(
        [&](IMediaPosition* p) { return p->put_CurrentPosition(t); });
  }
  STDMETHODIMP get_CurrentPosition(REFTIME* t) override {
    return forwardPosition(
        [&](IMediaPosition* p) { return p->get_CurrentPosition(t); });
  }
  STDMETHODIMP get_StopTime(REFTIME* t) override {
    return forwardPosition([&](IMediaPosition* p) { return p->get_StopTime(t); });
  }
  STDMETHODIMP put_StopTime(REFTIME t) override {
    return forwardPosition([&](IMediaPosition* p) { return p->put_StopTime(t); });
  }
  STDMETHODIMP get_PrerollTime(REFTIME* t) override {
    return forwardPosition(
        [&](IMediaPosition* p) { return p->get_PrerollTime(t); });
  }
  STDMETHODIMP put_PrerollTime(REFTIME t) override {
    return forwardPosition(
        [&](IMediaPosition* p) { return p->put_PrerollTime(t); });
  }
  // Travels through the peer's IMediaPosition, while SetRate uses its IMediaSeeking. A peer that
  // offers just one of the two answers one call and leaves the other with E_NOTIMPL.
  STDMETHODIMP put_Rate(double r) override {
    return forwardPosition([&](IMediaPosition* p) { return p->put_Rate(r); });
  }
  STDMETHODIMP get_Rate(double* r) override {
    return forwardPosition([&](IMediaPosition* p) { return p->get_Rate(r); });
  }
  STDMETHODIMP CanSeekForward(LONG* can) override {
    return forwardPosition([&](IMediaPosition* p) { return p->CanSeekForward(can); });
  }
  STDMETHODIMP CanSeekBackward(LONG* can) override {
    return forwardPosition(
        [&](IMediaPosition* p) { return p->CanSeekBackward(can); });
  }

 private:
  // The interface `iid` of the pin connected to ours; E_NOTIMPL when
  // there is no such peer or it does not answer.
  HRESULT getPeer(REFIID iid, void** ppv) {
    *ppv = nullptr;
    IPin* pin;
    {
      // The lock covers just the copy of the pointer. It is released before the pins are called,
      // so their code never runs under it and cannot form a lock cycle with it.
      CAutoLock lock(&m_lock);
      pin = m_pin;
    }
    if (!pin) return E_NOTIMPL;
    IPin* peer = nullptr;
    // ConnectedTo returns a counted reference on success, which is given back once the query is
    // done; the interface obtained by the query holds its own.
    if (FAILED(pin->ConnectedTo(&peer)) || !peer) return E_NOTIMPL;
    HRESULT hr = peer->QueryInterface(iid, ppv);
    peer->Release();
    // The peer's failure code is replaced, so E_NOINTERFACE reaches the caller as E_NOTIMPL. A
    // success that leaves a null pointer counts as a failure too, which lets the forwarders use
    // the result without a check.
    if (FAILED(hr) || !*ppv) {
      *ppv = nullptr;
      return E_NOTIMPL;
    }
    return S_OK;
  }

  // Runs `call` on a non-null interface and returns its result unchanged, success codes such as
  // S_FALSE included. The reference is released whether the call succeeded or failed. Without a
  // peer `call` is never run, so the caller's output variables stay untouched.
  template <typename Call>
  HRESULT forward(Call call) {
    IMediaSeeking* seeking = nullptr;
    HRESULT hr = getPeer(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking));
    if (FAILED(hr)) return hr;
    hr = call(seeking);
    seeking->Release();
    return hr;
  }

  // The same contract as forward, for the position interface.
  template <typename Call>
  HRESULT forwardPosition(Call call) {
    IMediaPosition* position = nullptr;
    HRESULT hr =
        getPeer(IID_IMediaPosition, reinterpret_cast<void**>(&position));
    if (FAILED(hr)) return hr;
    hr = call(position);
    position->Release();
    return hr;
  }

  CCritSec m_lock;
  // Null until Init, and constant after that.
  IPin* m_pin = nullptr;
};

}  // namespace

HRESULT platform::CreateSeekingPassThru(LPUNKNOWN outer, REFIID riid,
                                        void** ppv) {
  // The non-throwing form turns a failed allocation into an HRESULT instead of letting an
  // exception cross the COM boundary.
  SeekingPassThru* object = new (std::nothrow) SeekingPassThru(outer);
  if (!object) return E_OUTOFMEMORY;
  // A new object starts with a count of zero. This temporary reference keeps it alive during the
  // query; dropping it afterwards deletes the object if the query failed, or leaves the caller's
  // reference if it succeeded.
  object->NonDelegatingAddRef();
  HRESULT hr = object->NonDelegatingQueryInterface(riid, ppv);
  object->NonDelegatingRelease();
  return hr;
}
