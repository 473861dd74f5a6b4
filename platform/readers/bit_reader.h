// Most-significant-bit-first reading of a bounded bit string in memory, with
// bounded unary and variable-length codes and a failure that sticks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/readers/byte_reader.h"

// A read that does not fit returns 0 (or false), leaves the position where
// it was and marks the reader failed; later reads fail too. The reader does
// not own its bytes.
class BitReader {
 public:
  BitReader() = default;
  BitReader(const void* data, size_t size)
      : m_data(static_cast<const uint8_t*>(data)), m_bitSize(data ? uint64_t(size) * 8 : 0) {}
  // Over the bytes that `bytes` has not read yet.
  explicit BitReader(const ByteReader& bytes) : BitReader(bytes.current(), bytes.remaining()) {}

  bool ok() const { return !m_failed; }
  uint64_t bitPosition() const { return m_bitPosition; }
  uint64_t bitsLeft() const { return m_bitSize - m_bitPosition; }
  // The byte that holds the next bit.
  size_t bytePosition() const { return static_cast<size_t>(m_bitPosition >> 3); }
  bool byteAligned() const { return (m_bitPosition & 7) == 0; }
  bool has(uint64_t count) const { return !m_failed && count <= bitsLeft(); }
  void fail() { m_failed = true; }

  // 0 to 32 bits as an unsigned value.
  uint32_t bits(int count) {
    if (count < 0 || count > 32 || !has(static_cast<uint64_t>(count))) return failed();
    const uint32_t value = static_cast<uint32_t>(load(count));
    m_bitPosition += static_cast<unsigned>(count);
    return value;
  }
  // 0 to 64 bits.
  uint64_t bits64(int count) {
    if (count < 0 || count > 64 || !has(static_cast<uint64_t>(count))) return failed();
    if (count <= 32) return bits(count);
    const uint64_t high = bits(count - 32);
    return high << 32 | bits(32);
  }
  // 1 to 32 bits as a two's-complement value.
  int32_t signedBits(int count) {
    if (count < 1 || count > 32) return static_cast<int32_t>(failed());
    const uint32_t value = bits(count);
    if (count == 32) return static_cast<int32_t>(value);
    const uint32_t sign = 1u << (count - 1);
    return static_cast<int32_t>((value ^ sign)) - static_cast<int32_t>(sign);
  }
  bool bit() { return bits(1) != 0; }
  // The next 0 to 32 bits without moving; 0 and no failure when fewer remain.
  uint32_t peek(int count) const {
    if (count < 0 || count > 32 || !has(static_cast<uint64_t>(count))) return 0;
    return static_cast<uint32_t>(load(count));
  }

  bool skip(uint64_t count) {
    if (!has(count)) return failed();
    m_bitPosition += count;
    return true;
  }
  bool seekBits(uint64_t position) {
    if (m_failed || position > m_bitSize) return failed();
    m_bitPosition = position;
    return true;
  }
  // Skips to the next byte boundary (nothing when on one).
  void alignToByte() { m_bitPosition = (m_bitPosition + 7) & ~uint64_t(7); }

  // Counts the 0 bits before the next 1 bit and reads past that 1. More
  // than `limit` zeros, or the end before the 1, fails.
  bool unary(uint32_t limit, uint32_t* zeros) {
    if (m_failed) return false;
    uint64_t position = m_bitPosition;
    uint32_t count = 0;
    while (position < m_bitSize) {
      if ((position & 7) == 0 && position + 8 <= m_bitSize && m_data[position >> 3] == 0) {
        count += 8;
        position += 8;
      } else if (m_data[position >> 3] & (0x80u >> (position & 7))) {
        if (count > limit) break;
        m_bitPosition = position + 1;
        *zeros = count;
        return true;
      } else {
        ++count;
        ++position;
      }
      if (count > limit) break;
    }
    return failed();
  }

  // A byte-aligned number in the variable-length "UTF-8" code: 1 to 7
  // bytes, up to 36 bits. A malformed code fails.
  bool utf8Number(uint64_t* value) {
    if (!byteAligned() || !has(8)) return failed();
    const uint64_t start = m_bitPosition;
    const uint32_t first = bits(8);
    int ones = 0;
    while (ones < 8 && (first & (0x80u >> ones))) ++ones;
    if (ones == 1 || ones > 7) {
      m_bitPosition = start;
      return failed();
    }
    uint64_t result = ones == 0 ? first : (first & ((1u << (7 - ones)) - 1));
    for (int i = 1; i < ones; ++i) {
      const uint32_t next = bits(8);
      if (!ok() || (next & 0xC0) != 0x80) {
        m_bitPosition = start;
        return failed();
      }
      result = result << 6 | (next & 0x3F);
    }
    *value = result;
    return true;
  }

 private:
  uint32_t failed() {
    m_failed = true;
    return 0;
  }
  // The next `count` (at most 32) bits; they must be there.
  uint64_t load(int count) const {
    if (count == 0) return 0;
    const size_t byte = static_cast<size_t>(m_bitPosition >> 3);
    const int offset = static_cast<int>(m_bitPosition & 7);
    const int needed = offset + count;
    const int bytes = (needed + 7) >> 3;
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value = value << 8 | m_data[byte + static_cast<size_t>(i)];
    value >>= bytes * 8 - needed;
    return value & ((uint64_t(1) << count) - 1);
  }

  const uint8_t* m_data = nullptr;
  uint64_t m_bitSize = 0;
  uint64_t m_bitPosition = 0;
  bool m_failed = false;
};
