// Win32 library loading: LoadLibraryW, GetProcAddress, FreeLibrary and the
// module file name. A Windows build takes these from <windows.h>.
#pragma once

#include "platform/win32.h"

#ifndef _WIN32

typedef INT_PTR(WINAPI* FARPROC)();

#define ERROR_MOD_NOT_FOUND 126L
#define ERROR_PROC_NOT_FOUND 127L
#define ERROR_INSUFFICIENT_BUFFER 122L
#ifndef ERROR_INVALID_HANDLE
#define ERROR_INVALID_HANDLE 6L
#endif

// A path may use '\' or '/' between its parts. A bare Windows library name
// ("wmadmod.dll") loads the platform's stand-in for it (see LoadModule); any
// other name without a folder is found by the process's usual library
// search. NULL on failure, with GetLastError() ERROR_MOD_NOT_FOUND. Each successful call counts one
// reference that FreeLibrary releases.
HMODULE LoadLibraryW(LPCWSTR fileName);
// NULL (ERROR_PROC_NOT_FOUND) when the module does not export the name.
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);
BOOL FreeLibrary(HMODULE module);
// The full path of a loaded module, or of the executable when module is
// NULL. Answers the characters written without the terminating zero; when
// the buffer is too small the path is cut to size - 1 characters and
// terminated, the answer is size and GetLastError() ERROR_INSUFFICIENT_BUFFER.
// 0 on failure.
DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size);

#endif  // !_WIN32
