// The stand-in library's count of live objects and server locks, which
// DllCanUnloadNow reads.
#pragma once

namespace wmadmod {

void objectCreated();
void objectDestroyed();
void lockServer(bool lock);
bool canUnload();

}  // namespace wmadmod
