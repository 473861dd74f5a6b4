// The MP4/QuickTime splitter filter.
#include "splitters/quicktime/quicktime_splitter.h"

#include <new>

#include "framework/class_ids.h"
#include "splitters/quicktime/quicktime_container.h"

// Creates the filter and supplies the two parts special to this format: a container over the
// input's reader, and one output pin for each track the container reports. The container must be
// set before the pins are made.
CUnknown* CALLBACK CQuickTimeSplitter::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
  CQuickTimeSplitter* splitter = new (std::nothrow) CQuickTimeSplitter(outer);
  if (phr) *phr = splitter ? S_OK : E_OUTOFMEMORY;
  return splitter;
}

CQuickTimeSplitter::CQuickTimeSplitter(LPUNKNOWN outer)
    : CBaseSplitter(L"QuickTimeSplitter", outer, &CLSID_QuickTimeSplitter) {}

CQuickTimeSplitter::~CQuickTimeSplitter() {}

CMediaContainer* CQuickTimeSplitter::createContainer() {
  ContainerInput input;
  // The container reads through IAsyncReader alone.
  if (!getContainerInput(&input) || !input.reader) return nullptr;
  return new (std::nothrow) CQuickTimeContainer(input);
}

HRESULT CQuickTimeSplitter::createOutputPins() {
  if (!m_container) return E_UNEXPECTED;
  TrackList tracks;
  if (!m_container->getTracks(tracks)) return VFW_E_INVALID_MEDIA_TYPE;
  // Starts at 1 because the container numbers its packets by track index plus 1.
  int streamId = 1;
  for (const scoped_refptr<CTrack>& track : tracks) {
    CBaseSplitterOutputPin* pin = new (std::nothrow) CBaseSplitterOutputPin(
        track->m_mediaTypes, L"QuickTimeSplitterOutputPin", this, &m_lock, streamId++);
    if (pin) addOutputPin(pin);
  }
  // A pin that could not be allocated is passed over; having no pin at all is the failure.
  return getOutputPinCount() == 0 ? E_FAIL : S_OK;
}
