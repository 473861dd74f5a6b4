// Time-scale conversion.
#include "platform/isobmff/ap4_types.h"

#include <limits>

uint64_t AP4_ConvertTime(uint64_t value, uint32_t fromScale, uint32_t toScale) {
  if (fromScale == 0) return 0;
  const uint64_t max = std::numeric_limits<uint64_t>::max();
  // Split so that no product wraps: (q * from + r) * to / from.
  const uint64_t q = value / fromScale, r = value % fromScale;
  uint64_t whole;
  if (__builtin_mul_overflow(q, static_cast<uint64_t>(toScale), &whole)) return max;
  // r < fromScale, so r * toScale fits in 64 bits.
  const uint64_t part = r * toScale / fromScale;
  uint64_t result;
  if (__builtin_add_overflow(whole, part, &result)) return max;
  return result;
}
