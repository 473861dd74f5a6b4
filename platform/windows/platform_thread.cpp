// Thread names on Windows, where the system offers them (SetThreadDescription
// from Windows 10 on).
#include "platform/base/platform_thread.h"

#include <vector>

#include "platform/win32.h"

namespace base {
namespace PlatformThread {

void SetName(const char* name) {
  typedef HRESULT(WINAPI * SetThreadDescriptionFn)(HANDLE, PCWSTR);
  static const SetThreadDescriptionFn setDescription =
      reinterpret_cast<SetThreadDescriptionFn>(reinterpret_cast<void*>(
          GetProcAddress(GetModuleHandleW(L"kernel32.dll"),
                         "SetThreadDescription")));
  if (!setDescription || !name) return;
  int length = MultiByteToWideChar(CP_ACP, 0, name, -1, NULL, 0);
  if (length < 1) return;
  std::vector<WCHAR> wide(static_cast<size_t>(length));
  if (MultiByteToWideChar(CP_ACP, 0, name, -1, wide.data(), length) < 1) return;
  setDescription(GetCurrentThread(), wide.data());
}

}  // namespace PlatformThread
}  // namespace base
