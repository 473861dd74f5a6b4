// The settings interface of the APE encoder.
#pragma once

#include "platform/com.h"

AK_DEFINE_GUID(IID_IApeStreamEncoder, 0xCA2966F6, 0x54AC, 0x4485, 0xA6, 0x3B, 0xE1, 0x7C, 0x29, 0x1B, 0x7D,
               0xE6);

struct IApeStreamEncoder : public IUnknown {
  // Stores the level without a check and returns 0; Start hands it to the
  // compressor, which takes 1000 (fast), 2000 (normal), 3000 (high), 4000
  // (extra high) and 5000 (insane) and refuses any other value.
  STDMETHOD_(int, SetCompressionLevel)(int level) = 0;
};
