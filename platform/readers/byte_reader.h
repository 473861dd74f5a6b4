// A bounded view over bytes in memory: big- and little-endian integers,
// four-character codes and child views, with a failure that sticks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/readers/endian.h"

// Reads never go past the view. A read that does not fit fails: it returns
// 0 (or false), leaves the position where it was and marks the reader
// failed; every later read fails too, so a parser may read a whole record
// and test ok() once. The view does not own its bytes.
class ByteReader {
 public:
  ByteReader() = default;
  ByteReader(const void* data, size_t size)
      : m_data(static_cast<const uint8_t*>(data)), m_size(data ? size : 0) {}

  size_t size() const { return m_size; }
  size_t tell() const { return m_position; }
  size_t remaining() const { return m_size - m_position; }
  bool ok() const { return !m_failed; }
  bool atEnd() const { return m_position == m_size; }
  // The first byte of the view and the byte at the position.
  const uint8_t* data() const { return m_data; }
  const uint8_t* current() const { return m_data + m_position; }
  void fail() { m_failed = true; }

  // Whether `count` more bytes can be read (false once failed).
  bool has(size_t count) const { return !m_failed && count <= m_size - m_position; }

  bool seek(size_t position) {
    if (m_failed || position > m_size) return failed();
    m_position = position;
    return true;
  }
  bool skip(size_t count) {
    if (!has(count)) return failed();
    m_position += count;
    return true;
  }
  // Copies `count` bytes; `out` is left as it was on failure.
  bool read(void* out, size_t count) {
    if (!has(count)) return failed();
    if (count) std::memcpy(out, m_data + m_position, count);
    m_position += count;
    return true;
  }
  // A view of the next `count` bytes, which this reader skips; an empty,
  // failed view (and this reader failed) when fewer remain.
  ByteReader sub(size_t count) {
    if (!has(count)) {
      failed();
      ByteReader empty;
      empty.m_failed = true;
      return empty;
    }
    ByteReader child(m_data + m_position, count);
    m_position += count;
    return child;
  }

  uint8_t u8() { return has(1) ? m_data[m_position++] : failed(); }
  uint16_t be16() { return take<uint16_t, 2>(readBE16); }
  uint32_t be24() { return take<uint32_t, 3>(readBE24); }
  uint32_t be32() { return take<uint32_t, 4>(readBE32); }
  uint64_t be64() { return take<uint64_t, 8>(readBE64); }
  uint16_t le16() { return take<uint16_t, 2>(readLE16); }
  uint32_t le24() { return take<uint32_t, 3>(readLE24); }
  uint32_t le32() { return take<uint32_t, 4>(readLE32); }
  uint64_t le64() { return take<uint64_t, 8>(readLE64); }
  // A four-character code, big-endian as fourCC() makes it.
  uint32_t fourcc() { return be32(); }

  // The value `count` bytes ahead without moving (0 when out of range; the
  // reader is not failed by a peek).
  uint8_t peek8(size_t ahead = 0) const {
    return !m_failed && ahead < m_size - m_position ? m_data[m_position + ahead] : 0;
  }

 private:
  bool failed() {
    m_failed = true;
    return false;
  }
  template <class T, size_t N>
  T take(T (*decode)(const uint8_t*)) {
    if (!has(N)) return static_cast<T>(failed());
    const T value = decode(m_data + m_position);
    m_position += N;
    return value;
  }

  const uint8_t* m_data = nullptr;
  size_t m_size = 0;
  size_t m_position = 0;
  bool m_failed = false;
};
