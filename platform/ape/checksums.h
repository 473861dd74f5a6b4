// The checksums of the stream: CRC-32 (IEEE, reflected) over each frame's
// PCM and MD5 over the stored file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ape {

// Running CRC-32: start with kCrcInit, feed bytes, finish with ~.
constexpr uint32_t kCrcInit = 0xFFFFFFFFu;
uint32_t crc32Update(uint32_t crc, const uint8_t* data, size_t size);

// MD5 (RFC 1321).
class Md5 {
 public:
  Md5();
  void update(const uint8_t* data, size_t size);
  void finish(uint8_t digest[16]);

 private:
  void block(const uint8_t* p);
  uint32_t m_state[4];
  uint64_t m_bytes = 0;
  uint8_t m_buffer[64];
};

}  // namespace ape
