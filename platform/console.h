// What a command-line tool needs to know about its console.
#pragma once

#include <cstdio>

#include "platform/win32.h"

namespace platform {

// Whether the stream writes to a terminal (progress is shown only there).
bool IsTerminal(std::FILE* stream);

// The code page of the command-line arguments as main() receives them.
UINT ArgumentCodePage();

}  // namespace platform
