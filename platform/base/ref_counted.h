// Thread-safe reference counting for objects shared between threads.
#pragma once

#include <atomic>

namespace base {

// T derives from RefCountedThreadSafe<T>; the last Release deletes it as a T,
// so a T with a virtual destructor may be a base of further classes. The
// count starts at 0: the first holder adds the first reference.
//
// boost::intrusive_ptr<T> finds intrusive_ptr_add_ref/intrusive_ptr_release
// below through the base class, so T needs nothing more to be held by one.
template <class T>
class RefCountedThreadSafe {
 public:
  void AddRef() const { m_refCount.fetch_add(1, std::memory_order_relaxed); }

  void Release() const {
    // acq_rel: every holder's writes happen before the deletion.
    if (m_refCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
      delete static_cast<const T*>(this);
  }

  bool HasOneRef() const {
    return m_refCount.load(std::memory_order_acquire) == 1;
  }

 protected:
  RefCountedThreadSafe() : m_refCount(0) {}
  ~RefCountedThreadSafe() {}
  RefCountedThreadSafe(const RefCountedThreadSafe&) = delete;
  RefCountedThreadSafe& operator=(const RefCountedThreadSafe&) = delete;

  mutable std::atomic<int> m_refCount;
};

template <class T>
inline void intrusive_ptr_add_ref(const RefCountedThreadSafe<T>* object) {
  object->AddRef();
}

template <class T>
inline void intrusive_ptr_release(const RefCountedThreadSafe<T>* object) {
  object->Release();
}

}  // namespace base
