// The APE splitter filter and its output pin: PCM straight from the file,
// no decoder behind it.
#pragma once

#include "framework/base_splitter.h"
#include "framework/splitter_output_pin.h"

// Answers the bitrate the splitter gives it.
class CApeSplitterOutputPin : public CFixedBitrateOutputPin {
 public:
  using CFixedBitrateOutputPin::CFixedBitrateOutputPin;
};

class CApeSplitter : public CBaseSplitter {
 public:
  // The class-table create function; *phr (when given) is S_OK or
  // E_OUTOFMEMORY.
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN outer, HRESULT* phr);

  explicit CApeSplitter(LPUNKNOWN outer);
  ~CApeSplitter() override;

  CMediaContainer* createContainer() override;
  HRESULT createOutputPins() override;
};
