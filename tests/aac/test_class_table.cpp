// The class table of the suites that link the AAC splitter and decoder
// directly.
#include "decoders/aac/aac_decode_filter.h"
#include "module/class_ids.h"
#include "platform/baseclasses/combase.h"
#include "splitters/aac/aac_splitter.h"

CFactoryTemplate ClassFactoryTable[] = {
    {L"AACSplitter", &CLSID_AACSplitter, CAACSplitter::CreateInstance, nullptr, nullptr},
    {L"AACDecoder", &CLSID_AACDecoder, CAacDecodeFilter::CreateInstance, nullptr, nullptr},
};
const int ClassFactoryTableCount = 2;
