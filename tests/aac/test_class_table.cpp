// The class table of the suites that link the AAC splitter and decoder
// directly.
#include "decoders/aac/aac_decode_filter.h"
#include "module/class_ids.h"
#include "platform/baseclasses/combase.h"

CFactoryTemplate ClassFactoryTable[] = {
    {L"AACDecoder", &CLSID_AACDecoder, CAacDecodeFilter::CreateInstance, nullptr, nullptr},
};
const int ClassFactoryTableCount = 1;
