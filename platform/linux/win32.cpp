// Win32 core over the C++ standard library: critical sections, events,
// sleeping, thread ids and the wide/ANSI conversion.
#include "platform/win32.h"

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

// The mutex is recursive because a Win32 critical section may be entered again by the thread that
// owns it. It lives on the heap until DeleteCriticalSection frees it.
void InitializeCriticalSection(LPCRITICAL_SECTION cs) {
  cs->impl = new std::recursive_mutex;
}

// The spin count has no counterpart here and is ignored.
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD) {
  InitializeCriticalSection(cs);
  return TRUE;
}

void DeleteCriticalSection(LPCRITICAL_SECTION cs) {
  delete static_cast<std::recursive_mutex*>(cs->impl);
  cs->impl = nullptr;
}

void EnterCriticalSection(LPCRITICAL_SECTION cs) {
  static_cast<std::recursive_mutex*>(cs->impl)->lock();
}

// For the owning thread this succeeds and adds a level, which needs its own LeaveCriticalSection.
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) {
  return static_cast<std::recursive_mutex*>(cs->impl)->try_lock() ? TRUE
                                                                   : FALSE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION cs) {
  static_cast<std::recursive_mutex*>(cs->impl)->unlock();
}

namespace {

// All events share one mutex and one condition: waits are rare and short
// compared with the work between them, and waiting on several events at
// once then needs nothing more.
struct EventState {
  // Guards the `signalled` flag of every event.
  std::mutex mutex;
  std::condition_variable changed;
};

// Built on first use, so events also work from static initialisers that run before this file's
// own.
EventState& eventState() {
  static EventState state;
  return state;
}

struct Event {
  static constexpr uint32_t kMagic = 0x45564E54;
  uint32_t magic = kMagic;
  bool manualReset;
  bool signalled;
};

// Null, or an object without the tag, gives null, which callers turn into FALSE or WAIT_FAILED.
Event* asEvent(HANDLE h) {
  Event* e = static_cast<Event*>(h);
  return (e && e->magic == Event::kMagic) ? e : nullptr;
}

// Kept per thread. The conversions below set it only on failure, so after a success it still holds
// an older code.
thread_local DWORD t_lastError = 0;

}  // namespace

// Security attributes and the name are ignored: two calls with one name give two unrelated events.
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState,
                    LPCWSTR) {
  Event* e = new Event;
  e->manualReset = manualReset != FALSE;
  e->signalled = initialState != FALSE;
  return e;
}

BOOL SetEvent(HANDLE h) {
  Event* e = asEvent(h);
  if (!e) return FALSE;
  EventState& s = eventState();
  {
    // Changing the flag under the mutex keeps a waiter from missing it between its test and its
    // sleep.
    std::lock_guard<std::mutex> lock(s.mutex);
    e->signalled = true;
  }
  // Everyone must be woken: with one shared condition, a single wake-up could go to a thread
  // waiting for another event.
  s.changed.notify_all();
  return TRUE;
}

BOOL ResetEvent(HANDLE h) {
  Event* e = asEvent(h);
  if (!e) return FALSE;
  std::lock_guard<std::mutex> lock(eventState().mutex);
  e->signalled = false;
  return TRUE;
}

BOOL CloseHandle(HANDLE h) {
  Event* e = asEvent(h);
  if (!e) return FALSE;
  {
    std::lock_guard<std::mutex> lock(eventState().mutex);
    e->magic = 0;
  }
  delete e;
  return TRUE;
}

// The test and the reset of auto-reset events happen under one hold of the shared mutex, so two
// waiters cannot both consume the same signal.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                             DWORD milliseconds) {
  if (count == 0 || !handles) return WAIT_FAILED;
  for (DWORD i = 0; i < count; ++i)
    if (!asEvent(handles[i])) return WAIT_FAILED;
  EventState& s = eventState();
  std::unique_lock<std::mutex> lock(s.mutex);
  // Gives the index to report, or -1 to keep waiting. With events 1 and 2 signalled, a wait for
  // any reports 1; a wait for all reports 0 and consumes nothing until the whole set is signalled.
  auto ready = [&]() -> long {
    if (waitAll) {
      for (DWORD i = 0; i < count; ++i)
        if (!static_cast<Event*>(handles[i])->signalled) return -1;
      return 0;
    }
    for (DWORD i = 0; i < count; ++i)
      if (static_cast<Event*>(handles[i])->signalled) return i;
    return -1;
  };
  // Fixed once, so wake-ups meant for other events do not lengthen the wait. A timeout of 0 tests
  // the events and returns at once.
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::milliseconds(milliseconds);
  long which;
  while ((which = ready()) < 0) {
    if (milliseconds == INFINITE) {
      s.changed.wait(lock);
    } else if (s.changed.wait_until(lock, deadline) ==
                   std::cv_status::timeout &&
               (which = ready()) < 0) {
      return WAIT_TIMEOUT;
    }
  }
  // Auto-reset events are consumed by the wait that sees them.
  if (waitAll) {
    for (DWORD i = 0; i < count; ++i) {
      Event* e = static_cast<Event*>(handles[i]);
      if (!e->manualReset) e->signalled = false;
    }
  } else {
    Event* e = static_cast<Event*>(handles[which]);
    if (!e->manualReset) e->signalled = false;
  }
  return WAIT_OBJECT_0 + static_cast<DWORD>(which);
}

DWORD WaitForSingleObject(HANDLE h, DWORD milliseconds) {
  return WaitForMultipleObjects(1, &h, FALSE, milliseconds);
}

void Sleep(DWORD milliseconds) {
  if (milliseconds == 0)
    std::this_thread::yield();
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// sched_yield does not tell whether another thread ran, so the answer is TRUE regardless.
BOOL SwitchToThread() {
  sched_yield();
  return TRUE;
}

// The count is cut to 32 bits and wraps after about 49.7 days. Unsigned differences survive that:
// from 0xFFFFFFF0 to 0x10 is 0x20, or 32 ms.
DWORD GetTickCount() {
  using namespace std::chrono;
  return static_cast<DWORD>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch())
          .count());
}

DWORD GetCurrentThreadId() {
  return static_cast<DWORD>(syscall(SYS_gettid));
}

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD error) { t_lastError = error; }

namespace {

// Windows-1252 code points 0x80..0x9F; 0 marks the five unassigned bytes.
const uint16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0};

// -1 when the code point has no Windows-1252 byte.
int toCp1252(uint32_t cp) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
  // The byte is 0x80 plus the table index: U+201A stands at index 2 and gives 0x82.
  for (int i = 0; i < 32; ++i)
    if (kCp1252High[i] != 0 && kCp1252High[i] == cp) return 0x80 + i;
  return -1;
}

// Reads one code point from wide text (UTF-16 or UTF-32 by wchar_t's width).
uint32_t nextCodePoint(const WCHAR* text, int count, int& i) {
  // At least one unit is consumed per call, which guarantees that the caller's loop ends.
  uint32_t c = static_cast<uint32_t>(text[i++]);
  if (sizeof(WCHAR) == 2 && c >= 0xD800 && c <= 0xDBFF && i < count) {
    uint32_t low = static_cast<uint32_t>(text[i]);
    if (low >= 0xDC00 && low <= 0xDFFF) {
      ++i;
      // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      return 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
    }
  }
  // An unpaired surrogate or a value beyond Unicode becomes the replacement character U+FFFD.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0xFFFD;
  return c;
}

// Needs room for four bytes and writes no NUL. U+20AC takes the three-byte branch and gives E2 82
// AC.
int encodeUtf8(uint32_t cp, char* out) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

int wideLength(const WCHAR* text) {
  int n = 0;
  while (text[n]) ++n;
  return n;
}

}  // namespace

int WideCharToMultiByte(UINT codePage, DWORD, LPCWCH wide, int wideCount,
                        LPSTR multi, int multiCount, LPCCH defaultChar,
                        LPBOOL usedDefaultChar) {
  if (!wide || multiCount < 0 || (multiCount > 0 && !multi) ||
      (codePage != CP_ACP && codePage != CP_UTF8)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // The terminator is converted and counted, so "ab" yields 3. With an explicit count, none is
  // added.
  if (wideCount == -1) wideCount = wideLength(wide) + 1;  // with the NUL
  if (wideCount < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (usedDefaultChar) *usedDefaultChar = FALSE;
  const char fallback = defaultChar ? *defaultChar : '?';
  int written = 0;
  for (int i = 0; i < wideCount;) {
    uint32_t cp = nextCodePoint(wide, wideCount, i);
    char bytes[4];
    int n;
    if (codePage == CP_UTF8) {
      n = encodeUtf8(cp, bytes);
    } else {
      int b = toCp1252(cp);
      if (b < 0) {
        b = static_cast<unsigned char>(fallback);
        if (usedDefaultChar) *usedDefaultChar = TRUE;
      }
      bytes[0] = static_cast<char>(b);
      n = 1;
    }
    // A zero buffer size only measures: the same loop counts the bytes without writing.
    if (multiCount > 0) {
      // A character is written whole or not at all, but earlier ones stay in the buffer although
      // the result is 0.
      if (written + n > multiCount) {
        SetLastError(122);  // ERROR_INSUFFICIENT_BUFFER
        return 0;
      }
      std::memcpy(multi + written, bytes, n);
    }
    written += n;
  }
  return written;
}

int MultiByteToWideChar(UINT codePage, DWORD, LPCCH multi, int multiCount,
                        LPWSTR wide, int wideCount) {
  if (!multi || wideCount < 0 || (wideCount > 0 && !wide) ||
      (codePage != CP_ACP && codePage != CP_UTF8)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (multiCount == -1) multiCount = static_cast<int>(std::strlen(multi)) + 1;
  if (multiCount < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const unsigned char* in = reinterpret_cast<const unsigned char*>(multi);
  int written = 0;
  auto put = [&](uint32_t cp) -> bool {
    // Where wchar_t has 16 bits, a code point above U+FFFF needs a surrogate pair; measuring
    // counts both units too.
    int units = (sizeof(WCHAR) == 2 && cp >= 0x10000) ? 2 : 1;
    if (wideCount > 0) {
      if (written + units > wideCount) return false;
      if (units == 2) {
        cp -= 0x10000;
        wide[written] = static_cast<WCHAR>(0xD800 + (cp >> 10));
        wide[written + 1] = static_cast<WCHAR>(0xDC00 + (cp & 0x3FF));
      } else {
        wide[written] = static_cast<WCHAR>(cp);
      }
    }
    written += units;
    return true;
  };
  for (int i = 0; i < multiCount;) {
    uint32_t cp = in[i++];
    if (codePage == CP_ACP) {
      // Unassigned bytes keep their value: 0x81 becomes U+0081, which toCp1252 does not map back.
      if (cp >= 0x80 && cp < 0xA0) cp = kCp1252High[cp - 0x80] ? kCp1252High[cp - 0x80] : cp;
    } else if (cp >= 0x80) {
      int extra = cp >= 0xF0 ? 3 : cp >= 0xE0 ? 2 : cp >= 0xC0 ? 1 : -1;
      // A stray continuation byte or a sequence cut off by the end costs one byte: a final E2 82
      // gives two U+FFFD.
      if (extra < 0 || i + extra > multiCount) {
        cp = 0xFFFD;
      } else {
        // Keeps the lead byte's payload: five, four or three bits for one, two or three
        // continuation bytes.
        cp &= (0x3F >> extra);
        for (int k = 0; k < extra; ++k) {
          // The offending byte is not consumed and starts the next character: C3 41 gives U+FFFD,
          // then "A".
          if ((in[i] & 0xC0) != 0x80) {
            cp = 0xFFFD;
            break;
          }
          cp = (cp << 6) | (in[i++] & 0x3F);
        }
      }
    }
    if (!put(cp)) {
      SetLastError(122);
      return 0;
    }
  }
  return written;
}
