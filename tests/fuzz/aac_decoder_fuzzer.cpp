// Fuzzes the AAC decoder: the input type's AudioSpecificConfig and raw
// access units.
#include "decoders/aac/aac_decode_filter.h"
#include "tests/fuzz/decoder_fuzz.h"
#include "tests/fuzz/decoder_subtypes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const akfuzz::DecoderSpec spec{CAacDecodeFilter::CreateInstance,
                                        akfuzz::aacDecoderSubtypes()};
  return akfuzz::fuzzDecoder(data, size, spec);
}
