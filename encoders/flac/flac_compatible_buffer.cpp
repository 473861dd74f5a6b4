// Conversion of PCM to the FLAC library's samples.
#include "encoders/flac/flac_compatible_buffer.h"

#include <cstdint>
#include <cstring>

#include "framework/sample_converters.h"

// Widens interleaved PCM to the signed 32-bit integers libFLAC takes; `count` is frames times
// channels.
bool CFlacCompatibleBuffer::load(int bytesPerSample, const void* pcm, int count) {
  const uint8_t* src = static_cast<const uint8_t*>(pcm);
  int* dst = m_data;
  switch (bytesPerSample) {
    case 1:
      // Moves the unsigned midpoint to zero: 0 becomes -128, 128 becomes 0 and 255 becomes 127.
      for (int i = 0; i < count; ++i) dst[i] = static_cast<int>(src[i]) - 128;
      return true;
    case 2:
      // The int16_t cast restores the sign: bytes FF FF join to 65535 and become -1.
      for (int i = 0; i < count; ++i)
        dst[i] = static_cast<int16_t>(static_cast<uint16_t>(src[2 * i] | (src[2 * i + 1] << 8)));
      return true;
    case 3:
      unpack24To32(pcm, count, reinterpret_cast<int32_t*>(dst));
      return true;
    case 4:
      std::memcpy(dst, pcm, static_cast<size_t>(count) * 4);
      return true;
    default:
      return false;
  }
}
