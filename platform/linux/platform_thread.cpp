// Thread names on Linux.
#include "platform/base/platform_thread.h"

#include <pthread.h>

#include <cstring>

namespace base {
namespace PlatformThread {

void SetName(const char* name) {
  // The kernel refuses names of 16 bytes or more (with the NUL).
  char shortName[16];
  std::strncpy(shortName, name ? name : "", sizeof(shortName) - 1);
  shortName[sizeof(shortName) - 1] = '\0';
  pthread_setname_np(pthread_self(), shortName);
}

}  // namespace PlatformThread
}  // namespace base
