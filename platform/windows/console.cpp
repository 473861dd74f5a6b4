// Console queries over the C runtime.
#include "platform/console.h"

#include <io.h>

namespace platform {

bool IsTerminal(std::FILE* stream) { return stream && _isatty(_fileno(stream)) != 0; }

// main() receives its arguments in the ANSI code page.
UINT ArgumentCodePage() { return CP_ACP; }

}  // namespace platform
