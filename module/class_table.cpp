// The class table: the nineteen creatable classes in their fixed order. A
// row whose class is not built yet has no create function, and its class id
// answers CLASS_E_CLASSNOTAVAILABLE.
#include "decoders/aac/aac_decode_filter.h"
#include "encoders/mp3/lame_stream_encoder.h"
#include "splitters/aac/aac_splitter.h"
#include "module/class_ids.h"
#include "platform/baseclasses/combase.h"

CFactoryTemplate ClassFactoryTable[] = {
    {L"AsfSplitter", &CLSID_AsfSplitter, nullptr, nullptr, nullptr},
    {L"AACSplitter", &CLSID_AACSplitter, CAACSplitter::CreateInstance, nullptr, nullptr},
    {L"AACDecoder", &CLSID_AACDecoder, CAacDecodeFilter::CreateInstance, nullptr, nullptr},
    {L"AdpcmDecoder", &CLSID_AdpcmDecoder, nullptr, nullptr, nullptr},
    {L"AiffSplitter", &CLSID_AiffSplitter, nullptr, nullptr, nullptr},
    {L"ApeSplitter", &CLSID_ApeSplitter, nullptr, nullptr, nullptr},
    {L"DtsDecoder", &CLSID_DtsDecoder, nullptr, nullptr, nullptr},
    {L"DtsSplitter", &CLSID_DtsSplitter, nullptr, nullptr, nullptr},
    {L"FlacSplitter", &CLSID_FlacSplitter, nullptr, nullptr, nullptr},
    {L"FlacDecoder", &CLSID_FlacDecoder, nullptr, nullptr, nullptr},
    {L"MusepackSplitter", &CLSID_MusepackSplitter, nullptr, nullptr, nullptr},
    {L"OggSplitter", &CLSID_OggSplitter, nullptr, nullptr, nullptr},
    {L"QuickTimeSplitter", &CLSID_QuickTimeSplitter, nullptr, nullptr, nullptr},
    {L"RealMediaSplitter", &CLSID_RealMediaSplitter, nullptr, nullptr, nullptr},
    {L"RealAudioDecoder", &CLSID_RealAudioDecoder, nullptr, nullptr, nullptr},
    {L"WmaDecoder", &CLSID_WmaDecoder, nullptr, nullptr, nullptr},
    {L"LameEncoder", &CLSID_LameEncoder, LameStreamEncoder::CreateInstance, nullptr, nullptr},
    {L"ApeEncoder", &CLSID_ApeEncoder, nullptr, nullptr, nullptr},
    {L"FlacEncoder", &CLSID_FlacEncoder, nullptr, nullptr, nullptr},
};

const int ClassFactoryTableCount =
    static_cast<int>(sizeof(ClassFactoryTable) / sizeof(ClassFactoryTable[0]));
static_assert(sizeof(ClassFactoryTable) / sizeof(ClassFactoryTable[0]) == 19,
              "the class table has nineteen rows");
