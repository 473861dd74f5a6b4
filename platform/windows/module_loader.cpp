// Module loading over the Windows loader.
#include "platform/module_loader.h"

#include "platform/win32.h"

namespace platform {

namespace {
// The wide form of a UTF-8 path, or an empty string when it is not UTF-8.
std::wstring widePath(const char* path) {
  // The first call only measures. Length -1 makes the count include the terminator, and
  // MB_ERR_INVALID_CHARS turns malformed UTF-8 into a failure instead of substituted characters.
  int count = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
  if (count <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(count), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, &wide[0], count);
  // Drops the terminator that was counted: "a.dll" measures 6 and ends as 5 characters.
  wide.resize(static_cast<size_t>(count - 1));
  return wide;
}
}  // namespace

ModuleHandle LoadModule(const char* path) {
  if (!path) return nullptr;
  std::wstring wide = widePath(path);
  // An empty path ends here too, as its count of 1 shrinks to 0. Setting the error gives
  // LastModuleError() something to report.
  if (wide.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return LoadLibraryW(wide.c_str());
}

void* GetModuleSymbol(ModuleHandle module, const char* name) {
  if (!module) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

bool FreeModule(ModuleHandle module) {
  return module && FreeLibrary(static_cast<HMODULE>(module)) != FALSE;
}

std::string LastModuleError() {
  // Read first, because later system calls may overwrite the thread's error code.
  DWORD error = GetLastError();
  if (error == ERROR_SUCCESS) return "";
  char text[512];
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, error, 0, text, sizeof(text), nullptr);
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) --length;
  // The number is kept even when the system has no text for it.
  std::string message = "error " + std::to_string(error);
  if (length > 0) message += ": " + std::string(text, length);
  return message;
}

const char* ServerModuleFileName() { return "audiokernel.dll"; }

}  // namespace platform
