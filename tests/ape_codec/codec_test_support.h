// Helpers of the codec suites: deterministic PCM, encoding and decoding
// through the library over memory.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/ape/ape_decompress.h"
#include "platform/dshow/mmreg.h"
#include "tests/ape_codec/memory_io.h"

namespace apetest {

WAVEFORMATEX pcmFormat(int channels, int bits, int rate);

// Interleaved PCM of a tone with noise, loud enough to reach the extremes
// of its width now and then (`seed` picks the noise).
std::vector<uint8_t> makePcm(int channels, int bits, int blocks, uint32_t seed);

// The stream our compressor makes of `pcm`, handed over in chunks of the
// given sizes in turn (all at once when empty). Empty on failure.
std::vector<uint8_t> encode(const std::vector<uint8_t>& pcm, const WAVEFORMATEX& format, int level,
                            const std::vector<int>& chunks = {});

// A WAVE file of `pcm` with a plain 16-byte format chunk (JMAC refuses the
// extensible form).
std::vector<uint8_t> plainWav(const std::vector<uint8_t>& pcm, int rate, int channels, int bits);

struct Decoded {
  int createError = 0;
  std::vector<uint8_t> pcm;
  std::vector<int> errors;  // non-zero GetData results, in order
};
// Everything the decompressor gives, blocks of failing calls included.
Decoded decode(const std::vector<uint8_t>& stream, int blocksPerCall = 1024);

}  // namespace apetest
