// The ASF splitter filter and its output pin, which answers GetBitrate with
// the container's bitrate.
#pragma once

#include "framework/base_splitter.h"
#include "framework/splitter_output_pin.h"

class CAsfSplitterOutputPin : public CBaseSplitterOutputPin {
 public:
  CAsfSplitterOutputPin(const std::vector<boost::shared_ptr<CMediaType>>& mediaTypes,
                        const wchar_t* pinName, CBaseSplitter* splitter, CCritSec* filterLock,
                        int streamId, int bitrate);
  ~CAsfSplitterOutputPin() override;

  // The bitrate given at construction.
  STDMETHODIMP GetBitrate(LONG* bitrate) override;

 private:
  int m_bitrate;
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
