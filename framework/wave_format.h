// The WAVEFORMATEX at the start of a media type's format block.
#pragma once

#include <cstring>

#include "platform/baseclasses/mtype.h"
#include "platform/dshow/mmreg.h"

// Copies the type's WAVEFORMATEX; false when its block is missing or
// shorter than 18 bytes.
inline bool readWaveFormat(const CMediaType& type, WAVEFORMATEX* format) {
  if (!type.Format() || type.FormatLength() < sizeof(WAVEFORMATEX)) return false;
  std::memcpy(format, type.Format(), sizeof(WAVEFORMATEX));
  return true;
}
