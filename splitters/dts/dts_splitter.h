// The DTS/AC-3 splitter filter and its output pin.
#pragma once

#include "framework/base_splitter.h"
#include "framework/splitter_output_pin.h"

// Stream id 1; answers the container's mean bit rate (bits per second),
// fixed at construction, not the media type's byte rate.
class CDtsSplitterOutputPin : public CFixedBitrateOutputPin {
 public:
  CDtsSplitterOutputPin(const std::vector<boost::shared_ptr<CMediaType>>& mediaTypes,
                        CBaseSplitter* splitter, CCritSec* filterLock, int bitrate);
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
