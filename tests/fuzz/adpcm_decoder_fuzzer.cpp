// Fuzzes the ADPCM decoder: the input type's wave format with its extra
// bytes and blocks of Microsoft or IMA ADPCM.
#include "decoders/adpcm/adpcm_decoder.h"
#include "tests/fuzz/decoder_fuzz.h"
#include "tests/fuzz/decoder_subtypes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const akfuzz::DecoderSpec spec{CAdpcmDecoder::CreateInstance,
                                        akfuzz::adpcmDecoderSubtypes()};
  return akfuzz::fuzzDecoder(data, size, spec);
}
