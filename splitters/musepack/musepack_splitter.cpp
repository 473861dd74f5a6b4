// The Musepack splitter filter.
#include "splitters/musepack/musepack_splitter.h"

#include <new>

#include "framework/class_ids.h"
#include "splitters/musepack/musepack_container.h"

// Creates the Musepack splitter filter, builds its container from the source's input and leaves
// the making of one output pin per track to the base class.
CUnknown* CALLBACK CMusepackSplitter::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
  CMusepackSplitter* splitter = new (std::nothrow) CMusepackSplitter(outer);
  if (phr) *phr = splitter ? S_OK : E_OUTOFMEMORY;
  return splitter;
}

// The filter and its demuxing thread are named "MusePackSplitter".
CMusepackSplitter::CMusepackSplitter(LPUNKNOWN outer)
    : CBaseSplitter(L"MusePackSplitter", outer, &CLSID_MusepackSplitter) {}

// Called here rather than left to the base destructor, where virtual calls would no longer reach
// this class's overrides.
CMusepackSplitter::~CMusepackSplitter() { shutDown(); }

CMediaContainer* CMusepackSplitter::createContainer() {
  ContainerInput input;
  if (!getContainerInput(&input)) return nullptr;
  return new (std::nothrow) CMusepackContainer(input);
}

HRESULT CMusepackSplitter::createOutputPins() { return addOutputPinPerTrack(L"musepack output pin"); }
