// The 16-bit samples handed to the MP3 library.
#pragma once

#include "encoders/growing_buffer.h"

class LameCompatibleBuffer : public CGrowingBuffer<short int> {
 public:
  // Fills the first `count` elements (the buffer has room for them) from
  // interleaved PCM of 1 byte (unsigned, 128 as zero) or 2 bytes (signed,
  // little-endian) per sample; false for any other width.
  bool load(int bytesPerSample, const void* pcm, int count);
};
