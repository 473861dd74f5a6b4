// The six wave-format subtypes {tag-0000-0010-8000-00AA00389B71} that the
// ADPCM and WMA decoders test input types against, built from their tags
// when the module loads and never changed.
#pragma once

#include "platform/win32.h"

extern const GUID MEDIASUBTYPE_WAVE_ADPCM;              // 0x0002
extern const GUID MEDIASUBTYPE_WAVE_IMA_ADPCM;          // 0x0011
extern const GUID MEDIASUBTYPE_WAVE_MSAUDIO1;           // 0x0160
extern const GUID MEDIASUBTYPE_WAVE_WMAUDIO2;           // 0x0161
extern const GUID MEDIASUBTYPE_WAVE_WMAUDIO3;           // 0x0162
extern const GUID MEDIASUBTYPE_WAVE_WMAUDIO_LOSSLESS;  // 0x0163
