// The nineteen creatable classes, once: the class-table name, class id and
// kind of each, in the class table's fixed order. The class table, the
// tools and the tests read them from here; none keeps a copy.
#pragma once

#include "framework/class_ids.h"

enum class ClassKind { kSplitter, kDecoder, kEncoder };

// A class's row in the class table.
enum ClassRow : int {
  kAsfSplitterRow,
  kAACSplitterRow,
  kAACDecoderRow,
  kAdpcmDecoderRow,
  kAiffSplitterRow,
  kApeSplitterRow,
  kDtsDecoderRow,
  kDtsSplitterRow,
  kFlacSplitterRow,
  kFlacDecoderRow,
  kMusepackSplitterRow,
  kOggSplitterRow,
  kQuickTimeSplitterRow,
  kRealMediaSplitterRow,
  kRealAudioDecoderRow,
  kWmaDecoderRow,
  kLameEncoderRow,
  kApeEncoderRow,
  kFlacEncoderRow,
  kClassCount
};

struct ClassInfo {
  ClassRow row;
  const WCHAR* name;  // the class table's m_Name
  const char* text;   // the same name for printing
  const CLSID* clsid;
  ClassKind kind;
};

// One entry per class: its name is written once, and names its row and
// its CLSID_ constant.
#define AK_CLASS(name, kind) {k##name##Row, L"" #name, #name, &CLSID_##name, ClassKind::kind}

inline constexpr ClassInfo kClassList[kClassCount] = {
    AK_CLASS(AsfSplitter, kSplitter),
    AK_CLASS(AACSplitter, kSplitter),
    AK_CLASS(AACDecoder, kDecoder),
    AK_CLASS(AdpcmDecoder, kDecoder),
    AK_CLASS(AiffSplitter, kSplitter),
    AK_CLASS(ApeSplitter, kSplitter),
    AK_CLASS(DtsDecoder, kDecoder),
    AK_CLASS(DtsSplitter, kSplitter),
    AK_CLASS(FlacSplitter, kSplitter),
    AK_CLASS(FlacDecoder, kDecoder),
    AK_CLASS(MusepackSplitter, kSplitter),
    AK_CLASS(OggSplitter, kSplitter),
    AK_CLASS(QuickTimeSplitter, kSplitter),
    AK_CLASS(RealMediaSplitter, kSplitter),
    AK_CLASS(RealAudioDecoder, kDecoder),
    AK_CLASS(WmaDecoder, kDecoder),
    AK_CLASS(LameEncoder, kEncoder),
    AK_CLASS(ApeEncoder, kEncoder),
    AK_CLASS(FlacEncoder, kEncoder),
};

#undef AK_CLASS

namespace class_list_detail {
constexpr bool entriesAtTheirRows() {
  for (int i = 0; i < kClassCount; ++i)
    if (kClassList[i].row != i) return false;
  return true;
}
}  // namespace class_list_detail
static_assert(class_list_detail::entriesAtTheirRows(), "every entry sits at its own row");

inline constexpr const ClassInfo& classInfo(ClassRow row) { return kClassList[row]; }

