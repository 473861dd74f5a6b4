// PCM sample converters.
#include "framework/sample_converters.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace {

// Eight samples' low 16 bits, sign-extended first so that the saturating
// pack keeps them as they are.
__m128i low16x8(const int32_t* samples) {
  // The loads are unaligned, so a plane may start at any sample.
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + 4));
  // The shift pair matters when a sample does not fit 16 bits: 0x00018000 becomes 0x80000000, then
  // -32768, the same as the scalar cast gives. Packed without the shifts, it would saturate to
  // 32767.
  return _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(a, 16), 16),
                         _mm_srai_epi32(_mm_slli_epi32(b, 16), 16));
}

}  // namespace
#endif

void interleaveStereo16(const int32_t* const* planes, int64_t count, int16_t* dst) {
  const int32_t* left = planes[0];
  const int32_t* right = planes[1];
  int64_t i = 0;
#if defined(__SSE2__)
  // Whole groups of eight go here and the scalar loop takes the rest: with a count of 11, frames 0
  // to 7, then 8 to 10.
  for (; i + 8 <= count; i += 8) {
    const __m128i l = low16x8(left + i);
    const __m128i r = low16x8(right + i);
    // The low unpack yields frames 0 to 3 as L R pairs, eight values in all, so frames 4 to 7 go 8
    // further on.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * i), _mm_unpacklo_epi16(l, r));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * i + 8), _mm_unpackhi_epi16(l, r));
  }
#endif
  for (; i < count; ++i) {
    dst[2 * i] = static_cast<int16_t>(left[i]);
    dst[2 * i + 1] = static_cast<int16_t>(right[i]);
  }
}

void packPlanarTo16(const int32_t* const* planes, int channels, int16_t* dst, int64_t count) {
  if (channels == 1) {
    int64_t i = 0;
#if defined(__SSE2__)
    for (; i + 8 <= count; i += 8)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), low16x8(planes[0] + i));
#endif
    for (; i < count; ++i) dst[i] = static_cast<int16_t>(planes[0][i]);
  } else if (channels == 2) {
    interleaveStereo16(planes, count, dst);
  }
}

void packPlanarTo8(const int32_t* const* planes, int channels, uint8_t* dst, int64_t count) {
  if (channels == 1) {
    // The sum wraps and does not clamp: -128 gives 0, 127 gives 255, but 200 gives 72.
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
  // The buffers must not overlap from the same start: each 4-byte write would run into the next
  // 3-byte sample before it is read.
  for (int64_t i = 0; i < count; ++i) dst[i] = in[i];
}
