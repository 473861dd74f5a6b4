// DirectShow base classes, synchronisation part: the recursive critical
// section CCritSec, its scoped holder CAutoLock and the event CAMEvent.
#pragma once

#include "platform/win32.h"

// A recursive lock: the thread that holds it may take it again.
class CCritSec {
 public:
  CCritSec() { InitializeCriticalSection(&m_CritSec); }
  ~CCritSec() { DeleteCriticalSection(&m_CritSec); }
  CCritSec(const CCritSec&) = delete;
  CCritSec& operator=(const CCritSec&) = delete;

  void Lock() { EnterCriticalSection(&m_CritSec); }
  void Unlock() { LeaveCriticalSection(&m_CritSec); }

 private:
  CRITICAL_SECTION m_CritSec;
};

// Holds a CCritSec for the life of the object.
class CAutoLock {
 public:
  explicit CAutoLock(CCritSec* lock) : m_pLock(lock) { m_pLock->Lock(); }
  ~CAutoLock() { m_pLock->Unlock(); }
  CAutoLock(const CAutoLock&) = delete;
  CAutoLock& operator=(const CAutoLock&) = delete;

 private:
  CCritSec* m_pLock;
};

// A Win32 event owned by the object; auto-reset unless asked otherwise.
class CAMEvent {
 public:
  explicit CAMEvent(BOOL manualReset = FALSE, HRESULT* phr = nullptr)
      : m_hEvent(CreateEvent(nullptr, manualReset, FALSE, nullptr)) {
    if (!m_hEvent && phr) *phr = E_OUTOFMEMORY;
  }
  ~CAMEvent() {
    if (m_hEvent) CloseHandle(m_hEvent);
  }
  CAMEvent(const CAMEvent&) = delete;
  CAMEvent& operator=(const CAMEvent&) = delete;

  operator HANDLE() const { return m_hEvent; }
  void Set() { SetEvent(m_hEvent); }
  void Reset() { ResetEvent(m_hEvent); }
  BOOL Wait(DWORD timeout = INFINITE) {
    return WaitForSingleObject(m_hEvent, timeout) == WAIT_OBJECT_0;
  }
  BOOL Check() { return Wait(0); }

 protected:
  HANDLE m_hEvent;
};

// Argument checks in the base-class manner.
#ifndef CheckPointer
#define CheckPointer(p, ret) \
  do {                       \
    if ((p) == nullptr) return (ret); \
  } while (0)
#endif
#ifndef ValidateReadWritePtr
#define ValidateReadWritePtr(p, cb) ((void)0)
#define ValidateReadPtr(p, cb) ((void)0)
#define ValidateWritePtr(p, cb) ((void)0)
#endif
#ifndef NAME
#define NAME(x) TEXT(x)
#endif
#ifndef NOERROR
#define NOERROR S_OK
#endif

// A copy of `source` in task memory, for the caller to free with
// CoTaskMemFree.
HRESULT WINAPI AMGetWideString(LPCWSTR source, LPWSTR* result);
