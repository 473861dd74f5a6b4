// The 32-bit samples handed to the FLAC library.
#pragma once

#include "encoders/growing_buffer.h"

class CFlacCompatibleBuffer : public CGrowingBuffer<int> {
 public:
  // Fills the first `count` elements (the buffer has room for them) from
  // interleaved little-endian PCM: 1 byte (unsigned, 128 as zero), 2 or 3
  // bytes (signed), 4 bytes (copied); false, converting nothing, for any
  // other width.
  bool load(int bytesPerSample, const void* pcm, int count);
};
