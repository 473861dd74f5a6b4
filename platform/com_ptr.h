// A pointer that holds one COM reference (the ATL kind): it adds a
// reference when it takes a pointer it is given, and releases its own when
// it is reset, reassigned or destroyed.
#pragma once

#include <memory>
#include <utility>

#include "platform/com.h"

template <class T>
class CComPtr {
 public:
  CComPtr() = default;
  // Adds a reference to `p`.
  CComPtr(T* p) : m_p(p) {  // NOLINT(google-explicit-constructor)
    if (m_p) m_p->AddRef();
  }
  CComPtr(const CComPtr& other) : CComPtr(other.m_p) {}
  CComPtr(CComPtr&& other) noexcept : m_p(other.m_p) { other.m_p = nullptr; }
  ~CComPtr() { Release(); }

  CComPtr& operator=(T* p) {
    if (p) p->AddRef();
    Release();
    m_p = p;
    return *this;
  }
  CComPtr& operator=(const CComPtr& other) { return *this = other.m_p; }
  CComPtr& operator=(CComPtr&& other) noexcept {
    if (this != std::addressof(other)) {
      Release();
      m_p = other.m_p;
      other.m_p = nullptr;
    }
    return *this;
  }

  T* get() const { return m_p; }
  operator T*() const { return m_p; }  // NOLINT(google-explicit-constructor)
  T* operator->() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }
  // For an out parameter: the pointer must be empty.
  T** operator&() { return &m_p; }

  // Takes over a reference the caller owns, without adding one.
  void Attach(T* p) {
    Release();
    m_p = p;
  }
  // Gives the reference to the caller.
  T* Detach() {
    T* p = m_p;
    m_p = nullptr;
    return p;
  }
  void Release() {
    T* p = m_p;
    m_p = nullptr;
    if (p) p->Release();
  }
  // Queries `object` for this pointer's interface; S_OK or the query's error.
  HRESULT QueryFrom(IUnknown* object, REFIID iid) {
    Release();
    if (!object) return E_POINTER;
    return object->QueryInterface(iid, reinterpret_cast<void**>(&m_p));
  }
  // A reference for an out parameter of the caller's.
  HRESULT CopyTo(T** out) const {
    if (!out) return E_POINTER;
    *out = m_p;
    if (m_p) m_p->AddRef();
    return S_OK;
  }

 private:
  T* m_p = nullptr;
};
