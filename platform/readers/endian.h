// Big- and little-endian integers read from and written to bytes in memory.
#pragma once

#include <cstdint>

// Builds integers from bytes, and bytes from integers, by shifting one byte at a time, so results
// do not depend on the machine's byte order and pointers need no alignment. Nothing here checks
// bounds: the caller must own as many bytes as the width, which ByteReader::take tests before it
// decodes.
inline uint16_t readBE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t readBE24(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
}
// The casts come before the shifts because a byte promotes to signed int, where 0x80 << 24 would
// not fit.
inline uint32_t readBE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}
inline uint64_t readBE64(const uint8_t* p) {
  return static_cast<uint64_t>(readBE32(p)) << 32 | readBE32(p + 4);
}
inline uint16_t readLE16(const uint8_t* p) { return static_cast<uint16_t>(p[1] << 8 | p[0]); }
inline uint32_t readLE24(const uint8_t* p) {
  return static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
}
inline uint32_t readLE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[1]) << 8 | p[0];
}
// The high half comes from p + 4, the reverse of readBE64.
inline uint64_t readLE64(const uint8_t* p) {
  return static_cast<uint64_t>(readLE32(p + 4)) << 32 | readLE32(p);
}

inline void writeBE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void writeBE32(uint8_t* p, uint32_t v) {
  // The shifts run 24, 16, 8, 0, so 0x11223344 is stored as 11 22 33 44.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
inline void writeLE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void writeLE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A four-character code as the big-endian value of its bytes in file order:
// fourCC("RIFF") == 0x52494646.
constexpr uint32_t fourCC(const char (&code)[5]) {
  // Going through uint8_t keeps a signed char of 0x80 or more from spreading ones over the higher
  // bytes.
  return static_cast<uint32_t>(static_cast<uint8_t>(code[0])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(code[1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(code[2])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(code[3]));
}
