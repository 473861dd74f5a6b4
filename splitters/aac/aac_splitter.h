// The AAC (ADTS) splitter filter and its output pin.
#pragma once

#include "framework/base_splitter.h"
#include "framework/splitter_output_pin.h"

class CAACSplitterOutputPin : public CBaseSplitterOutputPin {
 public:
  CAACSplitterOutputPin(const std::vector<boost::shared_ptr<CMediaType>>& mediaTypes,
                        const wchar_t* pinName, CBaseSplitter* splitter, CCritSec* filterLock,
                        int streamId, LONG bitrate);
  ~CAACSplitterOutputPin() override;

  // The bitrate given at construction.
  STDMETHODIMP GetBitrate(LONG* bitrate) override;

 private:
  LONG m_bitrate;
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
