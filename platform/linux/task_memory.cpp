// COM task memory over the C heap. Apart from the rest of COM, so that a
// stand-in library that hands out task memory links this alone.
#include <cstdlib>

#include "platform/com.h"

LPVOID CoTaskMemAlloc(SIZE_T size) { return std::malloc(size ? size : 1); }
LPVOID CoTaskMemRealloc(LPVOID p, SIZE_T size) { return std::realloc(p, size ? size : 1); }
void CoTaskMemFree(LPVOID p) { std::free(p); }
