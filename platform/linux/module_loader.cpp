// Module loading over the dynamic linker.
#include "platform/module_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstring>

namespace platform {

namespace {

// The stem of a bare Windows library name ("wmadmod" of "WMADMOD.DLL"), or
// an empty string for anything else.
std::string windowsLibraryStem(const char* path) {
  size_t length = std::strlen(path);
  const size_t extension = 4;  // ".dll"
  // A name of four characters or fewer has no stem before the extension. Returning here also keeps
  // the unsigned subtraction below from wrapping.
  if (length <= extension) return std::string();
  std::string stem;
  for (size_t i = 0; i < length - extension; ++i) {
    unsigned char c = static_cast<unsigned char>(path[i]);
    // A slash or a further dot ends the match, so "codecs/a.dll" and "a.b.dll" reach dlopen as
    // they were given.
    if (!std::isalnum(c) && c != '_' && c != '-') return std::string();
    stem += static_cast<char>(std::tolower(c));
  }
  for (size_t i = 0; i < extension; ++i)
    if (std::tolower(static_cast<unsigned char>(path[length - extension + i])) != ".dll"[i])
      return std::string();
  return stem;
}

std::string executableFolder() {
  char path[PATH_MAX];
  // readlink writes no NUL, so the string is built from the returned length.
  ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (length <= 0) return std::string();
  std::string file(path, static_cast<size_t>(length));
  size_t slash = file.rfind('/');
  return slash == std::string::npos ? std::string() : file.substr(0, slash);
}

}  // namespace

// "WMADMOD.DLL" becomes "libwmadmod.so", sought beside the executable, then in its sibling lib
// folder, then by the dynamic linker's own search.
ModuleHandle LoadModule(const char* path) {
  if (!path) return nullptr;
  std::string stem = windowsLibraryStem(path);
  if (stem.empty()) return dlopen(path, RTLD_NOW | RTLD_LOCAL);
  std::string file = "lib" + stem + ".so";
  std::string folder = executableFolder();
  if (!folder.empty()) {
    for (const std::string& candidate : {folder + "/" + file, folder + "/../lib/" + file}) {
      // The first candidate that exists decides: if dlopen rejects it, the result is null and no
      // other place is tried.
      if (access(candidate.c_str(), F_OK) == 0) return dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
  }
  return dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* GetModuleSymbol(ModuleHandle module, const char* name) {
  return module ? dlsym(module, name) : nullptr;
}

bool FreeModule(ModuleHandle module) { return module && dlclose(module) == 0; }

// dlerror clears its state when read, so a second call without a new failure returns an empty
// string.
std::string LastModuleError() {
  const char* error = dlerror();
  return error ? error : "";
}

const char* ServerModuleFileName() { return "libaudiokernel.so"; }

void* ModuleBaseOf(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0) return nullptr;
  return info.dli_fbase;
}

}  // namespace platform
