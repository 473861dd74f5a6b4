// FOURCCMap: the media subtype GUID {xxxxxxxx-0000-0010-8000-00AA00389B71}
// of a four-character code or a wave-format tag.
#pragma once

#include "platform/win32.h"

class FOURCCMap : public GUID {
 public:
  FOURCCMap() { InitGUID(); SetFOURCC(DWORD(0)); }
  FOURCCMap(DWORD fourcc) { InitGUID(); SetFOURCC(fourcc); }  // NOLINT: implicit as in the SDK
  FOURCCMap(const GUID* guid) { SetFOURCC(guid); }            // NOLINT

  DWORD GetFOURCC() const { return Data1; }
  void SetFOURCC(DWORD fourcc) { Data1 = fourcc; }
  void SetFOURCC(const GUID* guid) { *static_cast<GUID*>(this) = *guid; }

 private:
  void InitGUID() {
    Data1 = 0;
    Data2 = 0x0000;
    Data3 = 0x0010;
    static const BYTE tail[8] = {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
    for (int i = 0; i < 8; ++i) Data4[i] = tail[i];
  }
};
