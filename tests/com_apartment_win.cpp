// Windows test executables stand in for the host, which has COM initialised
// before it creates the server's objects: the process joins the
// multithreaded apartment at start, and every thread of it is in that
// apartment unless it initialises COM itself.
#include "platform/com.h"

namespace {

struct MultithreadedApartment {
  MultithreadedApartment() { m_initialized = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)); }
  ~MultithreadedApartment() {
    if (m_initialized) CoUninitialize();
  }
  bool m_initialized = false;
};

MultithreadedApartment g_apartment;

}  // namespace
