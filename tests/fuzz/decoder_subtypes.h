// The input subtypes each decoder harness offers, in the order the input's
// first byte chooses them; the seed maker looks a seed's subtype up here.
#pragma once

#include <vector>

#include "framework/media_types.h"
#include "framework/wave_subtypes.h"

namespace akfuzz {

inline std::vector<GUID> aacDecoderSubtypes() { return {MEDIASUBTYPE_RAW_AAC1}; }

inline std::vector<GUID> realAudioDecoderSubtypes() {
  return {MEDIASUBTYPE_14_4, MEDIASUBTYPE_28_8, MEDIASUBTYPE_ATRC, MEDIASUBTYPE_COOK,
          MEDIASUBTYPE_SIPR, MEDIASUBTYPE_RAAC, MEDIASUBTYPE_RACP, MEDIASUBTYPE_RAW_AAC1};
}

inline std::vector<GUID> dtsDecoderSubtypes() { return {MEDIASUBTYPE_DTS, FORMAT_DolbyAC3}; }

inline std::vector<GUID> adpcmDecoderSubtypes() {
  return {MEDIASUBTYPE_WAVE_ADPCM, MEDIASUBTYPE_WAVE_IMA_ADPCM};
}

inline std::vector<GUID> flacDecoderSubtypes() { return {MEDIASUBTYPE_FLAC}; }

inline std::vector<GUID> wmaDecoderSubtypes() {
  return {MEDIASUBTYPE_WAVE_MSAUDIO1, MEDIASUBTYPE_WAVE_WMAUDIO2, MEDIASUBTYPE_WAVE_WMAUDIO3,
          MEDIASUBTYPE_WAVE_WMAUDIO_LOSSLESS};
}

// The selector of `subtype` among `subtypes`; 0 when it is not there.
inline uint8_t subtypeSelector(const std::vector<GUID>& subtypes, const GUID& subtype) {
  for (size_t i = 0; i < subtypes.size(); ++i)
    if (IsEqualGUID(subtypes[i], subtype)) return static_cast<uint8_t>(i);
  return 0;
}

}  // namespace akfuzz
