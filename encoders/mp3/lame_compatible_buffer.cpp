// Conversion of 8- and 16-bit PCM to the MP3 library's samples.
#include "encoders/mp3/lame_compatible_buffer.h"

#include <cstdint>

// Converts PCM of either width to 16-bit samples, using the full signed range: unsigned byte 0
// becomes -32768, 128 becomes 0 and 255 becomes 32512, while byte pairs are joined low byte first.
bool LameCompatibleBuffer::load(int bytesPerSample, const void* pcm, int count) {
  const uint8_t* src = static_cast<const uint8_t*>(pcm);
  short int* dst = m_data;
  if (bytesPerSample == 1) {
    for (int i = 0; i < count; ++i) dst[i] = static_cast<short int>((src[i] - 128) * 256);
    return true;
  }
  if (bytesPerSample == 2) {
    for (int i = 0; i < count; ++i)
      dst[i] = static_cast<short int>(static_cast<uint16_t>(src[2 * i] | (src[2 * i + 1] << 8)));
    return true;
  }
  return false;
}
