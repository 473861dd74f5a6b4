// The APE splitter filter and its output pin.
#include "splitters/ape/ape_splitter.h"

#include <new>

#include "framework/class_ids.h"
#include "splitters/ape/ape_container.h"

// Creates the filter through its class-table function, wraps the input's byte stream in a
// container, and adds a fixed-bitrate output pin per track; createOutputPins needs m_container to
// be set already, because the pins take their bitrate from it.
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
  // The cast is unchecked: it holds as long as createContainer makes nothing but a CApeContainer.
  const LONG bitrate = static_cast<CApeContainer*>(m_container)->getBitrate();
  return addOutputPinPerTrack([this, bitrate](CTrack* track) {
    return new (std::nothrow)
        CApeSplitterOutputPin(track->m_mediaTypes, L"ApeOutputPin", this, &m_lock, track->m_id, bitrate);
  });
}
