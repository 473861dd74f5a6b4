// Win32 library loading over the dynamic linker.
#include "platform/library_loader.h"

#include "platform/module_loader.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The UTF-8 form of a wide path with '/' between its parts.
bool nativePath(LPCWSTR wide, std::string* path) {
  // The length of -1 makes the count include the terminating zero, so an empty name gives 1 here
  // and is refused only by the final test for an empty path.
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return false;
  std::vector<char> text(static_cast<size_t>(bytes));
  if (WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), bytes, nullptr, nullptr) != bytes)
    return false;
  path->assign(text.data());
  for (char& c : *path)
    if (c == '\\') c = '/';
  return !path->empty();
}

}  // namespace

HMODULE LoadLibraryW(LPCWSTR fileName) {
  std::string path;
  if (!fileName || !nativePath(fileName, &path)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The module loader maps a bare Windows library name to its stand-in.
  void* module = platform::LoadModule(path.c_str());
  if (!module) SetLastError(ERROR_MOD_NOT_FOUND);
  return static_cast<HMODULE>(module);
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
  if (!module || !procName) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  void* symbol = dlsym(module, procName);
  if (!symbol) SetLastError(ERROR_PROC_NOT_FOUND);
  return reinterpret_cast<FARPROC>(symbol);
}

BOOL FreeLibrary(HMODULE module) {
  // dlclose answers 0 on success and drops one reference, so the module stays loaded while others
  // remain.
  if (!module || dlclose(module) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size) {
  // With a size of 0 there is no room even for the terminator, and size - 1 below would wrap.
  if (!fileName || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::string path;
  if (module) {
    struct link_map* map = nullptr;
    if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name) {
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
    }
    path = map->l_name;
  } else {
    char buffer[4096];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer));
    // readlink cuts a long path silently and adds no terminator, so a completely filled buffer may
    // hold a cut path and counts as a failure.
    if (length <= 0 || static_cast<size_t>(length) >= sizeof(buffer)) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return 0;
    }
    path.assign(buffer, static_cast<size_t>(length));
  }
  // The terminator needs a place too. A path of 10 characters with size 10 is cut to 9 and answers
  // 10; with size 11 it fits and also answers 10, so the caller compares the answer with its size.
  if (path.size() >= size) {
    std::memcpy(fileName, path.data(), size - 1);
    fileName[size - 1] = '\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::memcpy(fileName, path.c_str(), path.size() + 1);
  // Clears an error left by an earlier call, so the last error tells a whole path from a cut one.
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(path.size());
}
