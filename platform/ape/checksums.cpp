// CRC-32 and MD5.
#include "platform/ape/checksums.h"

#include <cstring>

namespace ape {

namespace {

// Eight tables: the CRC advances by eight bytes a step ("slicing").
struct CrcTable {
  // v[0] holds the CRC step for one byte, and v[t][i] the effect of byte i followed by t zero
  // bytes. That lets eight look-ups be combined by XOR.
  uint32_t v[8][256];
  CrcTable() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      v[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i)
      for (int t = 1; t < 8; ++t) v[t][i] = (v[t - 1][i] >> 8) ^ v[0][v[t - 1][i] & 0xFF];
  }
};
// Filled during static initialisation, so static initialisers in other files cannot rely on it.
const CrcTable kCrcTable;

// c must be 1 to 31, as a shift by 32 is undefined; the amounts in kMd5Shift run from 4 to 23.
inline uint32_t rotl(uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }

const uint32_t kMd5K[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
    0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
    0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
    0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
    0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
    0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
    0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
    0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
    0xeb86d391};
const int kMd5Shift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                           5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                           4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                           6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

}  // namespace

// No inversion is applied before or after, so the start value and any final XOR are up to the
// caller. Passing the result back as `crc` continues over the next piece of data. A call with 20
// bytes takes two steps of eight, then four single bytes.
uint32_t crc32Update(uint32_t crc, const uint8_t* data, size_t size) {
  const auto& t = kCrcTable.v;
  for (; size >= 8; data += 8, size -= 8) {
    const uint32_t low = crc ^ (uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
                                uint32_t(data[3]) << 24);
    // data[0] has seven bytes behind it and so uses t[7]; data[7] has none and uses t[0].
    crc = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
          t[3][data[4]] ^ t[2][data[5]] ^ t[1][data[6]] ^ t[0][data[7]];
  }
  for (; size; ++data, --size) crc = t[0][(crc ^ *data) & 0xFF] ^ (crc >> 8);
  return crc;
}

Md5::Md5() : m_state{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476} {}

void Md5::block(const uint8_t* p) {
  uint32_t m[16];
  for (int i = 0; i < 16; ++i)
    m[i] = uint32_t(p[4 * i]) | uint32_t(p[4 * i + 1]) << 8 | uint32_t(p[4 * i + 2]) << 16 |
           uint32_t(p[4 * i + 3]) << 24;
  uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    // Each group of 16 steps has its own function and word order: steps 16, 32 and 48 begin with
    // words 1, 5 and 0.
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    const uint32_t t = d;
    d = c;
    c = b;
    b = b + rotl(a + f + kMd5K[i] + m[g], kMd5Shift[i]);
    a = t;
  }
  m_state[0] += a;
  m_state[1] += b;
  m_state[2] += c;
  m_state[3] += d;
}

void Md5::update(const uint8_t* data, size_t size) {
  // m_buffer holds the bytes of an unfinished block. With 10 waiting and 100 arriving, 54 complete
  // the block and the last 46 are kept.
  size_t used = size_t(m_bytes % 64);
  m_bytes += size;
  if (used) {
    const size_t take = size < 64 - used ? size : 64 - used;
    std::memcpy(m_buffer + used, data, take);
    data += take;
    size -= take;
    // Has to return here, as the copy at the end writes from the buffer's start and would
    // overwrite waiting bytes.
    if (used + take < 64) return;
    block(m_buffer);
  }
  for (; size >= 64; data += 64, size -= 64) block(data);
  std::memcpy(m_buffer, data, size);
}

void Md5::finish(uint8_t digest[16]) {
  // Taken before the padding, which raises m_bytes too.
  const uint64_t bits = m_bytes * 8;
  const uint8_t pad = 0x80;
  update(&pad, 1);
  // Zeros run until 8 bytes are left for the length: 3 message bytes and the 0x80 need 52 zeros,
  // making 56, and the length then completes the block.
  const uint8_t zero = 0;
  while (m_bytes % 64 != 56) update(&zero, 1);
  uint8_t length[8];
  for (int i = 0; i < 8; ++i) length[i] = uint8_t(bits >> (8 * i));
  update(length, 8);
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 4; ++k) digest[4 * i + k] = uint8_t(m_state[i] >> (8 * k));
}

}  // namespace ape
