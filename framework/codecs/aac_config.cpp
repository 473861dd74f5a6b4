// The AudioSpecificConfig builder.
#include "framework/codecs/aac_config.h"

#include <cstdint>

namespace {

// The frequency index whose rate lies nearest: the thresholds halfway
// between the standard rates.
int frequencyIndex(int64_t sampleRate) {
  static const int kThresholds[] = {92017, 75132, 55426, 46009, 37566, 27713,
                                    23004, 18783, 13856, 11502, 9391};
  int index = 0;
  for (int threshold : kThresholds) {
    if (sampleRate >= threshold) return index;
    ++index;
  }
  return index;
}

}  // namespace

int makeAudioSpecificConfig(int sampleRate, int profile, int channels, BYTE* out) {
  const int index = frequencyIndex(sampleRate);
  const int64_t objectType = (profile < 0 ? -static_cast<int64_t>(profile) : profile) + 1;
  // The channel configuration is a 4-bit field; a larger count must not
  // spill into the frequency index bit.
  out[0] = static_cast<BYTE>(((objectType << 3) | (index >> 1)) & 0xFF);
  out[1] = static_cast<BYTE>((((index & 1) << 7) | ((channels & 0x0F) << 3)) & 0xFF);
  if (profile >= 0) return 2;
  // Sync extension type 0x2B7, extension object type 5 (SBR), SBR present,
  // and the frequency index of the doubled output rate.
  const int extensionIndex = frequencyIndex(static_cast<int64_t>(sampleRate) * 2);
  out[2] = 0x56;
  out[3] = 0xE5;
  out[4] = static_cast<BYTE>(0x80 | (extensionIndex << 3));
  return 5;
}
