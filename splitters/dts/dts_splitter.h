// The DTS/AC-3 splitter filter and its output pin.
#pragma once

#include "framework/base_splitter.h"
#include "framework/splitter_output_pin.h"

class CDtsSplitterOutputPin : public CBaseSplitterOutputPin {
 public:
  // Stream id 1; `bitrate` (bits per second) is fixed for the pin's life.
  CDtsSplitterOutputPin(const std::vector<boost::shared_ptr<CMediaType>>& mediaTypes,
                        CBaseSplitter* splitter, CCritSec* filterLock, int bitrate);
  ~CDtsSplitterOutputPin() override;

  // The container's average bit rate, not the media type's byte rate.
  STDMETHODIMP GetBitrate(LONG* bitrate) override;

 private:
  int m_bitrate;
};

class CDtsSplitter : public CBaseSplitter {
 public:
  // The class-table create function.
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN outer, HRESULT* phr);

  explicit CDtsSplitter(LPUNKNOWN outer);
  ~CDtsSplitter() override;

  CMediaContainer* createContainer() override;
  HRESULT createOutputPins() override;
};
