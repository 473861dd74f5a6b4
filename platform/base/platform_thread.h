// The few thread calls the kit needs from the operating system.
#pragma once

namespace base {
namespace PlatformThread {

// Names the calling thread for debuggers. Linux holds 15 bytes of a name:
// a longer one is cut there.
void SetName(const char* name);

}  // namespace PlatformThread
}  // namespace base
