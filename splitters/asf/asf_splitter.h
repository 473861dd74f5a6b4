// The ASF splitter filter and its output pin, which answers GetBitrate with
// the container's bitrate.
#pragma once

#include "framework/base_splitter.h"
#include "framework/splitter_output_pin.h"

// Answers the bitrate the splitter gives it.
class CAsfSplitterOutputPin : public CFixedBitrateOutputPin {
 public:
  using CFixedBitrateOutputPin::CFixedBitrateOutputPin;
};

class CAsfSplitter : public CBaseSplitter {
 public:
  // The class-table create function.
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN outer, HRESULT* phr);

  explicit CAsfSplitter(LPUNKNOWN outer);
  ~CAsfSplitter() override;

  // NULL without a reader; the container refuses to open without a byte
  // stream.
  CMediaContainer* createContainer() override;
  // One pin per track, with the container's bitrate.
  HRESULT createOutputPins() override;
};
