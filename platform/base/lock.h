// A mutual-exclusion lock over a critical section, with scoped acquire and
// scoped release.
#pragma once

#include "platform/win32.h"

namespace base {

// Recursive, as the critical section under it.
class Lock {
 public:
  Lock() { InitializeCriticalSectionAndSpinCount(&m_cs, 2000); }
  ~Lock() { DeleteCriticalSection(&m_cs); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

  void Acquire() { EnterCriticalSection(&m_cs); }
  void Release() { LeaveCriticalSection(&m_cs); }
  // Takes the lock only if no other thread holds it.
  bool Try() { return TryEnterCriticalSection(&m_cs) != FALSE; }

 private:
  CRITICAL_SECTION m_cs;
};

// Holds the lock for the life of the scope, also when it is left by an
// exception.
class AutoLock {
 public:
  explicit AutoLock(Lock& lock) : m_lock(lock) { m_lock.Acquire(); }
  ~AutoLock() { m_lock.Release(); }
  AutoLock(const AutoLock&) = delete;
  AutoLock& operator=(const AutoLock&) = delete;

 private:
  Lock& m_lock;
};

// Lets go of a lock the caller holds for the life of the scope.
class AutoUnlock {
 public:
  explicit AutoUnlock(Lock& lock) : m_lock(lock) { m_lock.Release(); }
  ~AutoUnlock() { m_lock.Acquire(); }
  AutoUnlock(const AutoUnlock&) = delete;
  AutoUnlock& operator=(const AutoUnlock&) = delete;

 private:
  Lock& m_lock;
};

}  // namespace base
