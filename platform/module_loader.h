// Loading a module (the server library) at run time and finding its exports.
#pragma once

#include <string>

#ifdef _WIN32
// <windows.h> defines FreeModule as a macro; it comes in first so that the
// name below stays a function wherever this header is included.
#include "platform/win32.h"
#undef FreeModule
#endif

namespace platform {

typedef void* ModuleHandle;

// NULL on failure; LastModuleError() then says why. On Linux a bare Windows
// library name ("wmadmod.dll", any case) loads the platform's stand-in for
// it, "libwmadmod.so", from the executable's folder, then from the build's
// library folder beside it (../lib), then from the dynamic linker's path.
ModuleHandle LoadModule(const char* path);
void* GetModuleSymbol(ModuleHandle module, const char* name);
bool FreeModule(ModuleHandle module);
std::string LastModuleError();

// The file name of the server library in the build's library folder.
const char* ServerModuleFileName();

#ifndef _WIN32
// The base address of the loaded module that holds `address` (what the
// Windows loader hands a module as its handle), or NULL.
void* ModuleBaseOf(const void* address);
#endif

}  // namespace platform
