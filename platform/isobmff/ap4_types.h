// Result codes and time-scale conversion of the ISO media file reader. Box
// types are four-character codes as fourCC() of readers/endian.h makes them.
#pragma once

#include <cstdint>

#include "platform/readers/endian.h"

typedef int AP4_Result;

// Failures are negative. The two the splitter's byte stream answers with are
// fixed: a failed read is -9, a refused write -8.
enum : AP4_Result {
  AP4_SUCCESS = 0,
  AP4_FAILURE = -1,
  AP4_ERROR_OUT_OF_MEMORY = -2,
  AP4_ERROR_INVALID_PARAMETERS = -3,
  AP4_ERROR_INVALID_FORMAT = -4,
  AP4_ERROR_OUT_OF_RANGE = -5,
  AP4_ERROR_NOT_SUPPORTED = -6,
  AP4_ERROR_EOS = -7,
  AP4_ERROR_WRITE_FAILED = -8,
  AP4_ERROR_READ_FAILED = -9,
};

inline bool AP4_FAILED(AP4_Result result) { return result < 0; }
inline bool AP4_SUCCEEDED(AP4_Result result) { return result >= 0; }

// value * toScale / fromScale in 64 bits, held to UINT64_MAX when it does
// not fit; 0 for a fromScale of 0.
uint64_t AP4_ConvertTime(uint64_t value, uint32_t fromScale, uint32_t toScale);
