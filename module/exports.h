// The server's exported functions and its module entry routine.
#pragma once

#include "platform/com.h"

#ifdef _WIN32
#define AK_EXPORT
#else
// Keeps the marked functions visible to dlsym even in a library built with hidden symbols.
#define AK_EXPORT __attribute__((visibility("default")))
#endif

extern "C" AK_EXPORT HRESULT STDMETHODCALLTYPE DllGetClassObject(REFCLSID clsid,
                                                                 REFIID riid,
                                                                 void** ppv);
extern "C" AK_EXPORT HRESULT STDMETHODCALLTYPE DllCanUnloadNow();
// Not marked AK_EXPORT: on Linux the load hook in the same library calls it.
extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved);
