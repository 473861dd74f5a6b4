// The fuzzer's bytes read front to back: small fields that steer a run,
// then the bytes they frame. Reads past the end give zeros and empty
// spans, so every input is a valid run.
#pragma once

#include <cstddef>
#include <cstdint>

namespace akfuzz {

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

  uint8_t u8() { return m_position < m_size ? m_data[m_position++] : 0; }
  uint16_t le16() {
    const uint16_t low = u8();
    return static_cast<uint16_t>(low | u8() << 8);
  }
  uint32_t le24() {
    const uint32_t low = le16();
    return low | static_cast<uint32_t>(u8()) << 16;
  }
  uint32_t le32() {
    const uint32_t low = le16();
    return low | static_cast<uint32_t>(le16()) << 16;
  }

  // Up to `count` bytes from here (fewer at the end); *got is how many.
  const uint8_t* take(size_t count, size_t* got) {
    const uint8_t* from = m_data + m_position;
    *got = count < remaining() ? count : remaining();
    m_position += *got;
    return from;
  }
  // Everything left.
  const uint8_t* rest(size_t* got) { return take(remaining(), got); }

  size_t remaining() const { return m_size - m_position; }
  bool empty() const { return m_position >= m_size; }

 private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_position = 0;
};

}  // namespace akfuzz
