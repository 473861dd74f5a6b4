// Console queries over the C library.
#include "platform/console.h"

#include <unistd.h>

namespace platform {

bool IsTerminal(std::FILE* stream) { return stream && isatty(fileno(stream)) == 1; }

// Arguments arrive in the locale's encoding, which is UTF-8 here.
UINT ArgumentCodePage() { return CP_UTF8; }

}  // namespace platform
