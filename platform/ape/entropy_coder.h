// The residual coder of stream version 3.99: a range coder over bytes with
// a fixed model for each value's overflow count and an adaptive pivot
// (Schindler's carry-delaying encoder and its matching decoder).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ape {

// The adaptive state of one channel's value stream; every frame starts anew.
struct ValueState {
  uint32_t kSum = (1u << 10) * 16;
};

// Cumulative frequencies of overflow counts 0..20 (of 65536); counts 21..62
// take width 1 at 65472 + count, and 63 escapes to a 32-bit count.
extern const uint16_t kOverflowCumulative[22];
constexpr int kOverflowEscape = 63;

class RangeEncoder {
 public:
  // Bytes go to the end of `out`, which must outlive the encoder.
  explicit RangeEncoder(std::vector<uint8_t>* out) : m_out(out) {}

  // Begins a frame's coded data.
  void start();
  void encodeValue(int32_t value, ValueState& state);
  // Flushes the coder so that a decoder reads every value back.
  void finish();

 private:
  void normalize();
  void put(uint8_t byte) { m_out->push_back(byte); }
  // A symbol of width `freq` at `cumFreq` out of 2^shift.
  void encodeShift(uint32_t cumFreq, uint32_t freq, int shift) {
    normalize();
    m_range >>= shift;
    m_low += m_range * cumFreq;
    m_range *= freq;
  }
  // A value below `total`, all of width 1.
  void encodeUniform(uint32_t value, uint32_t total) {
    normalize();
    m_range /= total;
    m_low += m_range * value;
  }

  std::vector<uint8_t>* m_out;
  uint32_t m_low = 0;
  uint32_t m_range = 0;
  uint32_t m_pending = 0;  // bytes of 0xFF held back until a carry resolves
  uint8_t m_cache = 0;
};

// Decodes values from a frame's bytes (in stream order). Reading past the
// end sets failed() and feeds zeros, so a damaged frame never reads out of
// bounds.
class RangeDecoder {
 public:
  RangeDecoder(const uint8_t* data, size_t size) : m_data(data), m_end(data + size), m_ptr(data) {}

  // Skips the encoder's leading byte and loads the first bits.
  void start() {
    next();
    m_buffer = next();
    m_low = m_buffer >> 1;
    m_range = 1u << 7;
  }
  int32_t decodeValue(ValueState& state);
  bool failed() const { return m_failed; }

 private:
  static constexpr uint32_t kBottom = 1u << 23;

  uint8_t next() {
    if (m_ptr < m_end) return *m_ptr++;
    m_failed = true;
    return 0;
  }
  void normalize() {
    while (m_range <= kBottom) {
      m_buffer = (m_buffer << 8) | next();
      m_low = (m_low << 8) | ((m_buffer >> 1) & 0xFF);
      m_range <<= 8;
    }
  }
  uint32_t decodeShift(int shift) {
    normalize();
    m_help = m_range >> shift;
    return m_low / m_help;
  }
  uint32_t decodeFreq(uint32_t total) {
    normalize();
    m_help = m_range / total;
    return m_low / m_help;
  }
  void update(uint32_t freq, uint32_t cumFreq) {
    m_low -= m_help * cumFreq;
    m_range = m_help * freq;
  }
  // A value below `total`, all of width 1; a value out of range marks the
  // data as damaged.
  uint32_t decodeUniform(uint32_t total) {
    uint32_t v = decodeFreq(total);
    if (v >= total) m_failed = true;
    update(1, v);
    return v;
  }

  const uint8_t* m_data;
  const uint8_t* m_end;
  const uint8_t* m_ptr;
  uint32_t m_low = 0;
  uint32_t m_range = 0;
  uint32_t m_help = 1;
  uint32_t m_buffer = 0;
  bool m_failed = false;
};

// A signed value as the coder's unsigned code: 1 -> 1, -1 -> 2, 2 -> 3, ...
inline uint32_t toCode(int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  return (v > 0 || v == INT32_MIN) ? 2u * u - 1u : 0u - 2u * u;
}
inline int32_t fromCode(uint32_t x) {
  return (x & 1) ? static_cast<int32_t>((x >> 1) + 1u) : static_cast<int32_t>(0u - (x >> 1));
}
// The pivot adapts to the running sum of codes.
inline void updateState(ValueState& state, uint32_t code) {
  state.kSum += ((code + 1u) / 2u) - ((state.kSum + 16u) >> 5);
}

}  // namespace ape
