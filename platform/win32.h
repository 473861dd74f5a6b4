// Win32 core: integer types with Windows widths, HRESULT codes, GUIDs,
// interlocked counters, critical sections, events, sleeping and the
// wide/ANSI conversion. A Windows build takes all of this from <windows.h>.
#pragma once

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
// The system builds with UNICODE: TCHAR text is wide.
#ifndef UNICODE
#define UNICODE 1
#endif
#ifndef _UNICODE
// UNICODE selects the wide forms in the Windows headers and _UNICODE those in the C runtime's
// <tchar.h>, so the two are set together and before the include.
#define _UNICODE 1
#endif
#include <windows.h>
#else

#include <cstddef>
#include <cstdint>

#define WINAPI
#define STDMETHODCALLTYPE
#define CALLBACK
#define __stdcall
#define __cdecl

// BOOL is an int, so any nonzero value counts as true; test it against FALSE or zero rather than
// comparing it with TRUE.
typedef int BOOL;
typedef unsigned char BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
// Fixed-width types stand in for long, which has 64 bits on many non-Windows 64-bit systems but 32
// on Windows.
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int32_t INT;
typedef uint32_t UINT;
typedef int16_t SHORT;
typedef uint16_t USHORT;
typedef char CHAR;
typedef unsigned char UCHAR;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef uint64_t DWORD64;
typedef int64_t INT64;
typedef uint64_t UINT64;
// These follow the pointer's width, so a pointer survives a round trip through them, which a DWORD
// would not allow in a 64-bit build.
typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t ULONG_PTR;
typedef uintptr_t DWORD_PTR;
typedef size_t SIZE_T;
typedef float FLOAT;
typedef double DOUBLE;
typedef void VOID;
typedef void* PVOID;
typedef void* LPVOID;
typedef const void* LPCVOID;
// HANDLE is a plain void pointer and HWND is the same type, so the compiler does not tell them
// apart; HINSTANCE and HKEY point to distinct structs and do not mix.
typedef void* HANDLE;
typedef HANDLE* LPHANDLE;
typedef struct HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;
typedef struct HKEY__* HKEY;
typedef HANDLE HWND;
// The type has to be signed: SUCCEEDED and FAILED read the severity bit as the sign.
typedef LONG HRESULT;
typedef BYTE* LPBYTE;
typedef BYTE* PBYTE;
typedef DWORD* LPDWORD;
typedef LONG* LPLONG;
typedef BOOL* LPBOOL;
typedef LONGLONG* PLONGLONG;
typedef LONGLONG REFERENCE_TIME_BASE;

// wchar_t has the width of the platform's compiler, commonly 4 bytes outside Windows, so text
// stored as 16-bit units cannot be overlaid with WCHAR there.
typedef wchar_t WCHAR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef const WCHAR* LPCWCH;
typedef WCHAR OLECHAR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;
typedef CHAR* LPSTR;
typedef const CHAR* LPCSTR;
typedef const CHAR* LPCCH;
// The system builds with UNICODE: TCHAR text is wide.
typedef WCHAR TCHAR;
typedef LPWSTR LPTSTR;
typedef LPCWSTR LPCTSTR;
#ifndef TEXT
// Pasting the L prefix works on a string or character literal written in place; a macro name given
// as the argument is not expanded first.
#define TEXT(s) L##s
#endif
#ifndef UNICODE
#define UNICODE 1
#endif

#define TRUE 1
#define FALSE 0
#define INFINITE 0xFFFFFFFFu

// The first character lands in the lowest byte, so 'd','a','t','a' gives 0x61746164, which lies in
// memory in reading order on a little-endian machine. The BYTE casts stop a negative char from
// spreading its sign into the higher bytes.
#define MAKEFOURCC(a, b, c, d)                                              \
  ((DWORD)(BYTE)(a) | ((DWORD)(BYTE)(b) << 8) | ((DWORD)(BYTE)(c) << 16) | \
   ((DWORD)(BYTE)(d) << 24))
#define mmioFOURCC MAKEFOURCC

static_assert(sizeof(LONG) == 4 && sizeof(ULONG) == 4 && sizeof(DWORD) == 4,
              "LONG, ULONG and DWORD are 32-bit as on Windows");
static_assert(sizeof(WORD) == 2 && sizeof(LONGLONG) == 8, "Windows widths");

// HRESULT codes, with their Windows values.
#define _HRESULT_TYPEDEF_(v) ((HRESULT)(v))
#define S_OK _HRESULT_TYPEDEF_(0x00000000L)
#define S_FALSE _HRESULT_TYPEDEF_(0x00000001L)
#define E_NOTIMPL _HRESULT_TYPEDEF_(0x80004001L)
#define E_NOINTERFACE _HRESULT_TYPEDEF_(0x80004002L)
#define E_POINTER _HRESULT_TYPEDEF_(0x80004003L)
#define E_ABORT _HRESULT_TYPEDEF_(0x80004004L)
#define E_FAIL _HRESULT_TYPEDEF_(0x80004005L)
#define E_UNEXPECTED _HRESULT_TYPEDEF_(0x8000FFFFL)
#define E_OUTOFMEMORY _HRESULT_TYPEDEF_(0x8007000EL)
#define E_INVALIDARG _HRESULT_TYPEDEF_(0x80070057L)
#define E_HANDLE _HRESULT_TYPEDEF_(0x80070006L)
#define E_ACCESSDENIED _HRESULT_TYPEDEF_(0x80070005L)
#define CLASS_E_NOAGGREGATION _HRESULT_TYPEDEF_(0x80040110L)
#define CLASS_E_CLASSNOTAVAILABLE _HRESULT_TYPEDEF_(0x80040111L)
#define REGDB_E_CLASSNOTREG _HRESULT_TYPEDEF_(0x80040154L)
// S_FALSE is 1 and so counts as success; code that needs to tell it from S_OK must compare the
// value itself.
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)
// Zero and negative values pass through unchanged, so an HRESULT given by mistake is not wrapped
// twice. A positive error keeps its low 16 bits and gains facility 7: 87 becomes 0x80070057, which
// equals E_INVALIDARG. The argument is evaluated more than once, so it must have no side effects.
#define HRESULT_FROM_WIN32(x)                                     \
  ((HRESULT)(x) <= 0 ? ((HRESULT)(x))                            \
                     : ((HRESULT)(((x)&0x0000FFFF) | (7 << 16) | 0x80000000)))
// The code is not masked and must fit in 16 bits, or it would spill into the facility. Severity 1,
// facility 4 and code 0x154 give 0x80040154, the value of REGDB_E_CLASSNOTREG.
#define MAKE_HRESULT(sev, fac, code)                                  \
  ((HRESULT)(((uint32_t)(sev) << 31) | ((uint32_t)(fac) << 16) | \
             ((uint32_t)(code))))

#define ERROR_SUCCESS 0L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_INVALID_PARAMETER 87L
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu

// GUIDs.
struct GUID {
  // The fields add up to 4 + 2 + 2 + 8 bytes without padding, which the size assertion below holds
  // to.
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
};
typedef GUID IID;
typedef GUID CLSID;
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;
typedef GUID* LPGUID;
typedef IID* LPIID;
typedef CLSID* LPCLSID;
static_assert(sizeof(GUID) == 16, "GUID layout");

// Comparing field by field, with the integer fields first, settles most mismatches before the byte
// loop is reached.
inline bool IsEqualGUID(REFGUID a, REFGUID b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3)
    return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}
#define IsEqualIID(a, b) IsEqualGUID(a, b)
#define IsEqualCLSID(a, b) IsEqualGUID(a, b)
inline bool operator==(REFGUID a, REFGUID b) { return IsEqualGUID(a, b); }
inline bool operator!=(REFGUID a, REFGUID b) { return !IsEqualGUID(a, b); }

// Every GUID is defined inline in the header, so no INITGUID unit is needed.
#define DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
  inline constexpr GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}
DEFINE_GUID(GUID_NULL, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);

struct LARGE_INTEGER_S {
  DWORD LowPart;
  LONG HighPart;
};
// Both views share the same 8 bytes, and LowPart matches the low half of QuadPart only on a
// little-endian machine: QuadPart 0x100000002 reads as HighPart 1 and LowPart 2. The halves are
// reached through u alone.
union LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
};
// HighPart is unsigned here, unlike in LARGE_INTEGER, so the top bit adds to the value instead of
// making it negative.
union ULARGE_INTEGER {
  struct {
    DWORD LowPart;
    DWORD HighPart;
  } u;
  ULONGLONG QuadPart;
};

// Interlocked counters: full barriers, results as on Windows.
inline LONG InterlockedIncrement(LONG volatile* p) {
  // The result is the new value, so a count going from 1 to 2 returns 2.
  return __atomic_add_fetch(p, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedDecrement(LONG volatile* p) {
  // The new value is returned by the same atomic step, so of several threads releasing a count
  // just the one that reaches 0 sees 0. Reading the counter again afterwards would lose that.
  return __atomic_sub_fetch(p, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchange(LONG volatile* p, LONG v) {
  return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchangeAdd(LONG volatile* p, LONG v) {
  // Unlike the increment and decrement above, this returns the value before the addition: adding 3
  // to 5 returns 5 and leaves 8.
  return __atomic_fetch_add(p, v, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedCompareExchange(LONG volatile* p, LONG exchange,
                                       LONG comparand) {
  // On a mismatch the builtin writes the value it found into comparand; on a match comparand
  // already equals the old value. Either way the old value is returned, and the caller knows the
  // exchange happened when the result equals what it passed in. The false argument asks for the
  // strong form, which does not fail spuriously.
  __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST,
                              __ATOMIC_SEQ_CST);
  return comparand;
}

// Critical sections are recursive, as on Windows.
struct CRITICAL_SECTION {
  // Only a pointer is kept here, so a section must be initialised before it is entered and deleted
  // after its last use.
  void* impl;
};
typedef CRITICAL_SECTION* LPCRITICAL_SECTION;
void InitializeCriticalSection(LPCRITICAL_SECTION cs);
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD spin);
void DeleteCriticalSection(LPCRITICAL_SECTION cs);
void EnterCriticalSection(LPCRITICAL_SECTION cs);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs);
void LeaveCriticalSection(LPCRITICAL_SECTION cs);

// Events (the only kind of waitable handle here).
struct SECURITY_ATTRIBUTES;
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset,
                    BOOL initialState, LPCWSTR name);
#define CreateEvent CreateEventW
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
BOOL CloseHandle(HANDLE handle);
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                             DWORD milliseconds);

void Sleep(DWORD milliseconds);
BOOL SwitchToThread();
DWORD GetTickCount();
DWORD GetCurrentThreadId();
DWORD GetLastError();
void SetLastError(DWORD error);

// Wide/ANSI conversion. On this platform the ANSI code page (CP_ACP) is
// Windows-1252; a character it cannot hold becomes '?' (or the default
// character the caller gives) and sets *usedDefaultChar.
#define CP_ACP 0
#define CP_UTF8 65001
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWCH wide, int wideCount,
                        LPSTR multi, int multiCount, LPCCH defaultChar,
                        LPBOOL usedDefaultChar);
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCCH multi,
                        int multiCount, LPWSTR wide, int wideCount);

// Module entry.
#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

// Structured exceptions: the record and a processor context.
#define EXCEPTION_MAXIMUM_PARAMETERS 15
#define EXCEPTION_ACCESS_VIOLATION 0xC0000005u
#define EXCEPTION_DATATYPE_MISALIGNMENT 0x80000002u
#define EXCEPTION_ILLEGAL_INSTRUCTION 0xC000001Du
#define EXCEPTION_PRIV_INSTRUCTION 0xC0000096u
#define EXCEPTION_INT_DIVIDE_BY_ZERO 0xC0000094u
#define EXCEPTION_INT_OVERFLOW 0xC0000095u
#define EXCEPTION_FLT_DIVIDE_BY_ZERO 0xC000008Eu
#define EXCEPTION_FLT_INVALID_OPERATION 0xC0000090u
#define EXCEPTION_FLT_OVERFLOW 0xC0000091u
#define EXCEPTION_FLT_UNDERFLOW 0xC0000093u
#define EXCEPTION_FLT_INEXACT_RESULT 0xC000008Fu
#define EXCEPTION_IN_PAGE_ERROR 0xC0000006u
#define EXCEPTION_STACK_OVERFLOW 0xC00000FDu

struct EXCEPTION_RECORD {
  DWORD ExceptionCode;
  DWORD ExceptionFlags;
  // Links to a further record when exceptions are nested, and is null at the end of the chain.
  EXCEPTION_RECORD* ExceptionRecord;
  PVOID ExceptionAddress;
  // Says how many entries of ExceptionInformation are meaningful; the others are not to be read.
  DWORD NumberParameters;
  ULONG_PTR ExceptionInformation[EXCEPTION_MAXIMUM_PARAMETERS];
};
typedef EXCEPTION_RECORD* PEXCEPTION_RECORD;

// The general registers of the faulting thread, as the signal context gives
// them (zero where the processor has no such register).
struct CONTEXT {
  DWORD ContextFlags;
  DWORD64 Rax, Rbx, Rcx, Rdx, Rsi, Rdi, Rbp, Rsp;
  DWORD64 R8, R9, R10, R11, R12, R13, R14, R15;
  DWORD64 Rip, EFlags;
};
typedef CONTEXT* PCONTEXT;

struct EXCEPTION_POINTERS {
  PEXCEPTION_RECORD ExceptionRecord;
  PCONTEXT ContextRecord;
};
typedef EXCEPTION_POINTERS* PEXCEPTION_POINTERS;
// This is an alias and not a struct tag, so code must write the name without the struct keyword.
typedef EXCEPTION_POINTERS _EXCEPTION_POINTERS;

#endif  // _WIN32

// The system's own GUIDs (and on this platform every GUID) are inline
// constants, so no unit has to instantiate them.
#define AK_DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
  inline constexpr GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}
