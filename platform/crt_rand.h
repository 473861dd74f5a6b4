// The C run-time's pseudo-random generator as the Windows run-time has it:
// a per-thread state, seeded with 1, stepped as x * 214013 + 2531011, whose
// bits 16 to 30 are each result (0 to 32,767). Both targets use it, so that
// both draw the same numbers.
#pragma once

#include <cstdint>

namespace platform {

enum { kCrtRandMax = 0x7FFF };

inline uint32_t& crtRandState() {
  static thread_local uint32_t state = 1;
  return state;
}

inline void CrtSrand(unsigned seed) { crtRandState() = seed; }

inline int CrtRand() {
  uint32_t& state = crtRandState();
  state = state * 214013u + 2531011u;
  return static_cast<int>((state >> 16) & kCrtRandMax);
}

}  // namespace platform
