// The AIFF/AIFC/.snd splitter filter: PCM straight from the file, on one
// plain output pin.
#pragma once

#include "framework/base_splitter.h"

class CAiffSplitter : public CBaseSplitter {
 public:
  // The class-table create function.
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN outer, HRESULT* phr);

  explicit CAiffSplitter(LPUNKNOWN outer);
  ~CAiffSplitter() override;

  CMediaContainer* createContainer() override;
  HRESULT createOutputPins() override;
};
