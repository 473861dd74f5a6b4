// The APE splitter filter and its output pin.
#include "splitters/ape/ape_splitter.h"

#include <new>

#include "framework/class_ids.h"
#include "splitters/ape/ape_container.h"

CApeSplitterOutputPin::CApeSplitterOutputPin(const std::vector<boost::shared_ptr<CMediaType>>& mediaTypes,
                                             const wchar_t* pinName, CBaseSplitter* splitter,
                                             CCritSec* filterLock, int streamId, LONG bitrate)
    : CBaseSplitterOutputPin(mediaTypes, pinName, splitter, filterLock, streamId), m_bitrate(bitrate) {}

CApeSplitterOutputPin::~CApeSplitterOutputPin() {}

STDMETHODIMP CApeSplitterOutputPin::GetBitrate(LONG* bitrate) {
  CheckPointer(bitrate, E_POINTER);
  *bitrate = m_bitrate;
  return S_OK;
}

CUnknown* CALLBACK CApeSplitter::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
  CApeSplitter* splitter = new (std::nothrow) CApeSplitter(outer);
  if (phr) *phr = splitter ? S_OK : E_OUTOFMEMORY;
  return splitter;
}

CApeSplitter::CApeSplitter(LPUNKNOWN outer) : CBaseSplitter(L"ApeSplitter", outer, &CLSID_ApeSplitter) {}

CApeSplitter::~CApeSplitter() {}

CMediaContainer* CApeSplitter::createContainer() {
  ContainerInput input;
  // The decompressor reads only through ISourceByteStream.
  if (!getContainerInput(&input) || !input.stream) return nullptr;
  return new (std::nothrow) CApeContainer(input);
}

HRESULT CApeSplitter::createOutputPins() {
  if (!m_container) return E_UNEXPECTED;
  const LONG bitrate = static_cast<CApeContainer*>(m_container)->getBitrate();
  return addOutputPinPerTrack([this, bitrate](CTrack* track) {
    return new (std::nothrow)
        CApeSplitterOutputPin(track->m_mediaTypes, L"ApeOutputPin", this, &m_lock, track->m_id, bitrate);
  });
}
