// One decoder filter fed from the fuzzer's bytes as a splitter's pin feeds
// it, on the caller's thread: the input type (a subtype the decoder takes
// and a format block from the input) through the connection's type checks,
// then samples, new segments and flushes through Receive and Transform,
// into a renderer that takes any type.
//
//   extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
//     return akfuzz::fuzzDecoder(data, size, kDecoder);
//   }
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/baseclasses/streams.h"

namespace akfuzz {

struct DecoderSpec {
  LPFNNewCOMObject create;
  // The subtypes the input's first byte chooses from, with FORMAT_WaveFormatEx.
  std::vector<GUID> subtypes;
};

// Runs one input (see input_layout.h); always 0.
int fuzzDecoder(const uint8_t* data, size_t size, const DecoderSpec& spec);

}  // namespace akfuzz
