// Independent AC-3 and DTS decoders for the suites: liba52 and libdca, with
// their samples put in WAVE channel order and rounded to 16 bits the way
// libswresample rounds.
#pragma once

#include <cstdint>
#include <vector>

namespace valibtest {

struct ReferencePcm {
  int channels = 0;
  int sampleRate = 0;
  // Interleaved, WAVE order.
  std::vector<int16_t> samples;
};

// Decodes every whole frame of an AC-3 elementary stream.
bool decodeWithLiba52(const std::vector<uint8_t>& stream, ReferencePcm* pcm);
// Decodes every whole frame of a DTS stream in 16-bit big-endian words.
bool decodeWithLibdca(const std::vector<uint8_t>& stream, ReferencePcm* pcm);

// The largest difference between two PCM streams of the same layout, over
// the samples both hold.
int maxDifference(const std::vector<int16_t>& a, const std::vector<int16_t>& b);

}  // namespace valibtest
