// The class table: the nineteen creatable classes in their fixed order, each
// row's name and class id from the class list. A row whose class is not
// built yet has no create function, and its class id answers
// CLASS_E_CLASSNOTAVAILABLE; a format adds its class by naming its create
// function in its row.
#include "decoders/aac/aac_decode_filter.h"
#include "decoders/adpcm/adpcm_decoder.h"
#include "decoders/dts/dts_decoder.h"
#include "decoders/flac/flac_decoder.h"
#include "decoders/realaudio/realaudio_decoder.h"
#include "decoders/wma/wma_decoder.h"
#include "encoders/ape/ape_stream_encoder.h"
#include "encoders/flac/flac_stream_encoder.h"
#include "encoders/mp3/lame_stream_encoder.h"
#include "framework/class_list.h"
#include "platform/baseclasses/combase.h"
#include "splitters/aac/aac_splitter.h"
#include "splitters/aiff/aiff_splitter.h"
#include "splitters/ape/ape_splitter.h"
#include "splitters/asf/asf_splitter.h"
#include "splitters/dts/dts_splitter.h"
#include "splitters/flac/flac_splitter.h"
#include "splitters/musepack/musepack_splitter.h"
#include "splitters/ogg/ogg_splitter.h"
#include "splitters/quicktime/quicktime_splitter.h"
#include "splitters/realmedia/realmedia_splitter.h"

namespace {
constexpr CFactoryTemplate row(ClassRow row, LPFNNewCOMObject create = nullptr) {
  return {classInfo(row).name, classInfo(row).clsid, create, nullptr, nullptr};
}
}  // namespace

CFactoryTemplate ClassFactoryTable[] = {
    row(kAsfSplitterRow, CAsfSplitter::CreateInstance),
    row(kAACSplitterRow, CAACSplitter::CreateInstance),
    row(kAACDecoderRow, CAacDecodeFilter::CreateInstance),
    row(kAdpcmDecoderRow, CAdpcmDecoder::CreateInstance),
    row(kAiffSplitterRow, CAiffSplitter::CreateInstance),
    row(kApeSplitterRow, CApeSplitter::CreateInstance),
    row(kDtsDecoderRow, CDtsDecoder::CreateInstance),
    row(kDtsSplitterRow, CDtsSplitter::CreateInstance),
    row(kFlacSplitterRow, CFlacSplitter::CreateInstance),
    row(kFlacDecoderRow, CFlacDecoder::CreateInstance),
    row(kMusepackSplitterRow, CMusepackSplitter::CreateInstance),
    row(kOggSplitterRow, COggSplitterFilter::CreateInstance),
    row(kQuickTimeSplitterRow, CQuickTimeSplitter::CreateInstance),
    row(kRealMediaSplitterRow, CRealMediaSplitter::CreateInstance),
    row(kRealAudioDecoderRow, CRealAudioDecoder::CreateInstance),
    row(kWmaDecoderRow, CWmaDecoder::CreateInstance),
    row(kLameEncoderRow, LameStreamEncoder::CreateInstance),
    row(kApeEncoderRow, CApeStreamEncoder::CreateInstance),
    row(kFlacEncoderRow, CFlacStreamEncoder::CreateInstance),
};

const int ClassFactoryTableCount =
    static_cast<int>(sizeof(ClassFactoryTable) / sizeof(ClassFactoryTable[0]));
static_assert(sizeof(ClassFactoryTable) / sizeof(ClassFactoryTable[0]) == kClassCount,
              "the class table has a row for every class");
