// The APE splitter filter and its output pin: PCM straight from the file,
// no decoder behind it.
#pragma once

#include "framework/base_splitter.h"
#include "framework/splitter_output_pin.h"

class CApeSplitterOutputPin : public CBaseSplitterOutputPin {
 public:
  CApeSplitterOutputPin(const std::vector<boost::shared_ptr<CMediaType>>& mediaTypes, const wchar_t* pinName,
                        CBaseSplitter* splitter, CCritSec* filterLock, int streamId, LONG bitrate);
  ~CApeSplitterOutputPin() override;

  // The bitrate given at construction.
  STDMETHODIMP GetBitrate(LONG* bitrate) override;

 private:
  LONG m_bitrate;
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
