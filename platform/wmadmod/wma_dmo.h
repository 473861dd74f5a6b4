// The system's WMA decoder object: the library that holds it and its class id.
#pragma once

#include "platform/win32.h"

// The library's file name; on Linux the module loader maps it to the
// platform's stand-in.
#define WMA_DMO_LIBRARY_NAME L"wmadmod.dll"

AK_DEFINE_GUID(CLSID_CWMADecMediaObject, 0x2eeb4adf, 0x4578, 0x4d10, 0xbc, 0xa7, 0xbb, 0x95,
               0x5f, 0x56, 0x32, 0x0a);
