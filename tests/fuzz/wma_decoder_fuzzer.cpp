// Fuzzes the WMA decoder: the input type's wave format and setup bytes and
// blocks through the WMA decoder object's stand-in.
#include "decoders/wma/wma_decoder.h"
#include "tests/fuzz/decoder_fuzz.h"
#include "tests/fuzz/decoder_subtypes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const akfuzz::DecoderSpec spec{CWmaDecoder::CreateInstance,
                                        akfuzz::wmaDecoderSubtypes()};
  return akfuzz::fuzzDecoder(data, size, spec);
}
