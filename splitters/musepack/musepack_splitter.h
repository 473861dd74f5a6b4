// The Musepack splitter filter: decodes in its container and delivers 16-bit
// PCM on one plain output pin.
#pragma once

#include "framework/base_splitter.h"

class CMusepackSplitter : public CBaseSplitter {
 public:
  // The class-table create function.
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN outer, HRESULT* phr);

  explicit CMusepackSplitter(LPUNKNOWN outer);
  ~CMusepackSplitter() override;

  CMediaContainer* createContainer() override;
  HRESULT createOutputPins() override;
};
