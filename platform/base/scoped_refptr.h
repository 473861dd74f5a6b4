// A smart pointer over an object with AddRef and Release of its own (the
// count may or may not be thread-safe; that is the object's business).
#pragma once

#include <utility>

template <class T>
class scoped_refptr {
 public:
  scoped_refptr() : m_ptr(nullptr) {}
  scoped_refptr(T* p) : m_ptr(p) {  // NOLINT: implicit as in the kit
    if (m_ptr) m_ptr->AddRef();
  }
  scoped_refptr(const scoped_refptr& other) : m_ptr(other.m_ptr) {
    if (m_ptr) m_ptr->AddRef();
  }
  template <class U>
  scoped_refptr(const scoped_refptr<U>& other) : m_ptr(other.get()) {
    if (m_ptr) m_ptr->AddRef();
  }
  scoped_refptr(scoped_refptr&& other) noexcept : m_ptr(other.m_ptr) {
    other.m_ptr = nullptr;
  }
  ~scoped_refptr() {
    if (m_ptr) m_ptr->Release();
  }

  scoped_refptr& operator=(T* p) {
    if (p) p->AddRef();
    T* old = m_ptr;
    m_ptr = p;
    if (old) old->Release();
    return *this;
  }
  scoped_refptr& operator=(const scoped_refptr& other) {
    return *this = other.m_ptr;
  }
  scoped_refptr& operator=(scoped_refptr&& other) noexcept {
    std::swap(m_ptr, other.m_ptr);
    return *this;
  }

  T* get() const { return m_ptr; }
  operator T*() const { return m_ptr; }  // NOLINT
  T* operator->() const { return m_ptr; }
  T& operator*() const { return *m_ptr; }

 private:
  T* m_ptr;
};
