// Stream-time arithmetic that cannot overflow: sample counts and byte
// counts scaled to 100 ns units and back.
#pragma once

#include <cstdint>
#include <limits>

// Stream-time units per second.
constexpr int64_t kUnitsPerSecond = 10000000;
// A duration that cannot be determined.
constexpr int64_t kUnknownDuration = std::numeric_limits<int64_t>::max();

// a * b / c, truncated, for non-negative a and b and positive c; held to
// INT64_MAX when the result does not fit (0 for a c of 0 or less, or a
// negative a or b).
inline int64_t scaleClamped(int64_t a, int64_t b, int64_t c) {
  const int64_t max = std::numeric_limits<int64_t>::max();
  if (a < 0 || b < 0 || c <= 0) return 0;
  const int64_t q = a / c, r = a % c;
  int64_t whole, part;
  if (__builtin_mul_overflow(q, b, &whole)) return max;
  if (__builtin_mul_overflow(r, b, &part)) return max;
  int64_t result;
  if (__builtin_add_overflow(whole, part / c, &result)) return max;
  return result;
}

// The stream time of `samples` at `rate` samples a second.
inline int64_t samplesToTime(int64_t samples, int64_t rate) {
  return scaleClamped(samples, kUnitsPerSecond, rate);
}

// The sample that holds stream time `time` at `rate` (0 for a negative time).
inline int64_t timeToSamples(int64_t time, int64_t rate) {
  return scaleClamped(time, rate, kUnitsPerSecond);
}
