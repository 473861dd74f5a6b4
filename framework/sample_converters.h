// PCM sample converters: planar 32-bit to interleaved 16- or 8-bit, packed
// 24-bit to 32-bit, and the packed 3-byte sample.
#pragma once

#include <cstdint>

// A packed 3-byte little-endian sample; reads as its sign-extended value.
struct Int24 {
  uint8_t bytes[3];
  operator int() const {
    int32_t v = static_cast<int32_t>(bytes[0]) | (static_cast<int32_t>(bytes[1]) << 8) |
                (static_cast<int32_t>(bytes[2]) << 16);
    return (v ^ 0x800000) - 0x800000;
  }
};
static_assert(sizeof(Int24) == 3, "Int24 is packed");

// One channel: the low 16 bits of each sample; two channels: interleaved;
// any other channel count writes nothing.
void packPlanarTo16(const int32_t* const* planes, int channels, int16_t* dst, int64_t count);
void interleaveStereo16(const int32_t* const* planes, int64_t count, int16_t* dst);
// As packPlanarTo16, to unsigned 8-bit samples with 128 as zero.
void packPlanarTo8(const int32_t* const* planes, int channels, uint8_t* dst, int64_t count);
// `count` packed 3-byte little-endian samples to sign-extended 32-bit ones.
void unpack24To32(const void* src, int64_t count, int32_t* dst);
