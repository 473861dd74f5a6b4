// PCM sample converters.
#include "framework/sample_converters.h"

void interleaveStereo16(const int32_t* const* planes, int64_t count, int16_t* dst) {
  const int32_t* left = planes[0];
  const int32_t* right = planes[1];
  for (int64_t i = 0; i < count; ++i) {
    dst[2 * i] = static_cast<int16_t>(left[i]);
    dst[2 * i + 1] = static_cast<int16_t>(right[i]);
  }
}

void packPlanarTo16(const int32_t* const* planes, int channels, int16_t* dst, int64_t count) {
  if (channels == 1) {
    for (int64_t i = 0; i < count; ++i) dst[i] = static_cast<int16_t>(planes[0][i]);
  } else if (channels == 2) {
    interleaveStereo16(planes, count, dst);
  }
}

void packPlanarTo8(const int32_t* const* planes, int channels, uint8_t* dst, int64_t count) {
  if (channels == 1) {
    for (int64_t i = 0; i < count; ++i) dst[i] = static_cast<uint8_t>(static_cast<uint32_t>(planes[0][i]) + 128u);
  } else if (channels == 2) {
    for (int64_t i = 0; i < count; ++i) {
      dst[2 * i] = static_cast<uint8_t>(static_cast<uint32_t>(planes[0][i]) + 128u);
      dst[2 * i + 1] = static_cast<uint8_t>(static_cast<uint32_t>(planes[1][i]) + 128u);
    }
  }
}

void unpack24To32(const void* src, int64_t count, int32_t* dst) {
  const Int24* in = static_cast<const Int24*>(src);
  for (int64_t i = 0; i < count; ++i) dst[i] = in[i];
}
