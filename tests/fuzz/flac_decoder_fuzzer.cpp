// Fuzzes the FLAC decoder: the input type's STREAMINFO and frames through
// libFLAC in push mode.
#include "decoders/flac/flac_decoder.h"
#include "tests/fuzz/decoder_fuzz.h"
#include "tests/fuzz/decoder_subtypes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const akfuzz::DecoderSpec spec{CFlacDecoder::CreateInstance,
                                        akfuzz::flacDecoderSubtypes()};
  return akfuzz::fuzzDecoder(data, size, spec);
}
