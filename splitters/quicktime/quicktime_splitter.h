// The MP4/QuickTime splitter filter: one output pin per accepted audio
// track, reading through the upstream pin's IAsyncReader alone.
#pragma once

#include "framework/base_splitter.h"

class CQuickTimeSplitter : public CBaseSplitter {
 public:
  // The class-table create function: S_OK, or E_OUTOFMEMORY and NULL.
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN outer, HRESULT* phr);

  explicit CQuickTimeSplitter(LPUNKNOWN outer);
  ~CQuickTimeSplitter() override;

  // NULL without a reader.
  CMediaContainer* createContainer() override;
  // E_UNEXPECTED without a container, VFW_E_INVALID_MEDIA_TYPE when it has
  // no movie, E_FAIL when no track made a pin; the pins' stream ids count
  // from 1 in track order.
  HRESULT createOutputPins() override;
};
