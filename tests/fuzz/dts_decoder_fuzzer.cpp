// Fuzzes the DTS/AC-3 decoder: the input type's wave format and frames
// through the kit's decoding graph.
#include "decoders/dts/dts_decoder.h"
#include "tests/fuzz/decoder_fuzz.h"
#include "tests/fuzz/decoder_subtypes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const akfuzz::DecoderSpec spec{CDtsDecoder::CreateInstance,
                                        akfuzz::dtsDecoderSubtypes()};
  return akfuzz::fuzzDecoder(data, size, spec);
}
