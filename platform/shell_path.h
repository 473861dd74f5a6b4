// The shell's ANSI path helpers. A Windows build takes them from
// <shlwapi.h>.
#pragma once

#include "platform/win32.h"

#ifdef _WIN32
#include <shlwapi.h>
#else

// Cuts the last part (and the separator before it) off a path in place;
// "C:\" and "\" keep their root. TRUE when something was removed. '\' and
// '/' both separate parts.
BOOL PathRemoveFileSpecA(LPSTR path);
// Appends '\' unless the path is empty or already ends with a separator.
// The path buffer must hold MAX_PATH characters. Answers the position of the
// terminating zero, or NULL when the result would not fit.
LPSTR PathAddBackslashA(LPSTR path);

#ifndef MAX_PATH
#define MAX_PATH 260
#endif

#endif  // !_WIN32
