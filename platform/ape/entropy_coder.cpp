// The residual coder of stream version 3.99.
#include "platform/ape/entropy_coder.h"

namespace ape {

// The last entry, 65493, equals kTailBase + 21, so the table ends exactly where the width-1 tail
// begins.
const uint16_t kOverflowCumulative[22] = {
    0,     19578, 36160, 48417, 56323, 60899, 63265, 64435, 64971, 65232, 65351,
    65416, 65447, 65466, 65476, 65482, 65485, 65488, 65490, 65491, 65492, 65493,
};

namespace {
constexpr uint32_t kTop = 1u << 31;
constexpr uint32_t kBottom = kTop >> 8;
constexpr int kShiftBits = 23;
constexpr uint32_t kTailBase = 65535 - kOverflowEscape;  // 65472

// Splits a pivot of 2^16 or more so that each part's total fits 16 bits.
inline int splitBits(uint32_t pivot) {
  int bits = 0;
  while ((pivot >> bits) > 0xFFFF) ++bits;
  return bits;
}
}  // namespace

void RangeEncoder::start() {
  m_low = 0;
  m_range = kTop;
  m_pending = 0;
  m_cache = 0;
}

void RangeEncoder::normalize() {
  while (m_range <= kBottom) {
    // A top byte below 0xFF can absorb a later carry, so the cached byte and the run behind it are
    // final and go out.
    if (m_low < (0xFFu << kShiftBits)) {
      put(m_cache);
      for (; m_pending; --m_pending) put(0xFF);
      m_cache = static_cast<uint8_t>(m_low >> kShiftBits);
    } else if (m_low & kTop) {
      // Bit 31 is the carry: it raises the cached byte by one and turns the held 0xFF bytes into
      // 0x00.
      put(static_cast<uint8_t>(m_cache + 1));
      for (; m_pending; --m_pending) put(0x00);
      m_cache = static_cast<uint8_t>(m_low >> kShiftBits);
    } else {
      ++m_pending;
    }
    // The mask drops the carry and the byte just taken, leaving 31 bits.
    m_low = (m_low << 8) & (kTop - 1);
    m_range <<= 8;
  }
}

void RangeEncoder::encodeValue(int32_t value, ValueState& state) {
  const uint32_t code = toCode(value);
  uint32_t pivot = state.kSum >> 5;
  if (pivot == 0) pivot = 1;
  // With the starting kSum of 16384 the pivot is 512, so code 1300 splits into overflow 2 and base
  // 276.
  const uint32_t overflow = code / pivot;
  const uint32_t base = code - overflow * pivot;
  // The pivot was read before this update; the decoder must keep the same order or the two models
  // drift apart.
  updateState(state, code);

  if (overflow <= 20) {
    encodeShift(kOverflowCumulative[overflow],
                kOverflowCumulative[overflow + 1] - kOverflowCumulative[overflow], 16);
  } else if (overflow < static_cast<uint32_t>(kOverflowEscape)) {
    encodeShift(kTailBase + overflow, 1, 16);
  } else {
    encodeShift(kTailBase + kOverflowEscape, 1, 16);
    encodeShift(overflow >> 16, 1, 16);
    encodeShift(overflow & 0xFFFF, 1, 16);
  }

  if (pivot <= 0xFFFF) {
    encodeUniform(base, pivot);
  } else {
    const int bits = splitBits(pivot);
    // The + 1 makes room for a partial top part: pivot 65537 gives bits 1, and base 65536 has high
    // part 32768, which needs a total of 32769.
    encodeUniform(base >> bits, (pivot >> bits) + 1);
    encodeUniform(base & ((1u << bits) - 1), 1u << bits);
  }
}

void RangeEncoder::finish() {
  normalize();
  // Rounding up to the next top byte gives a value above m_low yet inside the interval, since
  // normalize() left the range above 2^23.
  const uint32_t last = (m_low >> kShiftBits) + 1;
  if (last > 0xFF) {
    put(static_cast<uint8_t>(m_cache + 1));
    for (; m_pending; --m_pending) put(0x00);
  } else {
    put(m_cache);
    for (; m_pending; --m_pending) put(0xFF);
  }
  // The decoder reads this far ahead before it returns the last value.
  put(static_cast<uint8_t>(last & 0xFF));
  put(0);
  put(0);
  put(0);
}

int32_t RangeDecoder::decodeValue(ValueState& state) {
  uint32_t pivot = state.kSum >> 5;
  if (pivot == 0) pivot = 1;

  // The overflow symbol: the common small ones are found by multiplying
  // up the cumulative table, which gives what dividing would.
  uint32_t overflow;
  normalize();
  m_help = m_range >> 16;
  uint32_t s = 0;
  while (s < 21 && m_low >= m_help * kOverflowCumulative[s + 1]) ++s;
  if (s < 21) {
    update(kOverflowCumulative[s + 1] - kOverflowCumulative[s], kOverflowCumulative[s]);
    overflow = s;
  } else {
    const uint32_t cf = m_low / m_help;
    // Valid data stays below 65536 here; a larger quotient marks the frame as damaged, and
    // decoding goes on until the caller checks failed().
    if (cf > 65535) m_failed = true;
    update(1, cf);
    overflow = cf - kTailBase;
    if (overflow == static_cast<uint32_t>(kOverflowEscape)) {
      // Each decodeShift() needs its own update(), which uses the m_help that the call left
      // behind.
      uint32_t high = decodeShift(16);
      update(1, high);
      uint32_t low = decodeShift(16);
      update(1, low);
      overflow = (high << 16) | low;
    }
  }

  uint32_t base;
  if (pivot <= 0xFFFF) {
    base = decodeUniform(pivot);
  } else {
    // The split must match the encoder's, high part first.
    const int bits = splitBits(pivot);
    const uint32_t high = decodeUniform((pivot >> bits) + 1);
    const uint32_t low = decodeUniform(1u << bits);
    base = (high << bits) + low;
  }
  const uint32_t code = base + overflow * pivot;
  updateState(state, code);
  return fromCode(code);
}

}  // namespace ape
