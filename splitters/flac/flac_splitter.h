// The native FLAC splitter filter and its output pin.
#pragma once

#include "framework/base_splitter.h"
#include "framework/splitter_output_pin.h"

class CFlacSplitterOutputPin : public CBaseSplitterOutputPin {
 public:
  CFlacSplitterOutputPin(const std::vector<boost::shared_ptr<CMediaType>>& mediaTypes,
                         CBaseSplitter* splitter, CCritSec* filterLock, int streamId);

  // The connection type's byte rate in bits per second; E_UNEXPECTED
  // while the pin has no wave-format type.
  STDMETHODIMP GetBitrate(LONG* bitrate) override;
};

class CFlacSplitter : public CBaseSplitter {
 public:
  // The class-table create function.
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN outer, HRESULT* phr);

  explicit CFlacSplitter(LPUNKNOWN outer);

  // A container over the source's byte stream; NULL without one.
  CMediaContainer* createContainer() override;
  // One pin for the FLAC track.
  HRESULT createOutputPins() override;
};
