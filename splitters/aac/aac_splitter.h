// The AAC (ADTS) splitter filter and its output pin.
#pragma once

#include "framework/base_splitter.h"
#include "framework/splitter_output_pin.h"

// Answers the bitrate the splitter gives it.
class CAACSplitterOutputPin : public CFixedBitrateOutputPin {
 public:
  using CFixedBitrateOutputPin::CFixedBitrateOutputPin;
};

class CAACSplitter : public CBaseSplitter {
 public:
  // The class-table create function.
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN outer, HRESULT* phr);

  explicit CAACSplitter(LPUNKNOWN outer);
  ~CAACSplitter() override;

  CMediaContainer* createContainer() override;
  HRESULT createOutputPins() override;
};
