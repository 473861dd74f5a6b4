// The AIFF/AIFC/.snd splitter filter.
#include "splitters/aiff/aiff_splitter.h"

#include <new>

#include "framework/class_ids.h"
#include "splitters/aiff/aiff_container.h"

// Plugs the AIFF container into the base splitter: one method builds the container from the
// connected input, another adds an output pin per track.
CUnknown* CALLBACK CAiffSplitter::CreateInstance(LPUNKNOWN outer, HRESULT*) {
  return new (std::nothrow) CAiffSplitter(outer);
}

CAiffSplitter::CAiffSplitter(LPUNKNOWN outer)
    : CBaseSplitter(L"AiffSplitter", outer, &CLSID_AiffSplitter) {}

CAiffSplitter::~CAiffSplitter() {}

CMediaContainer* CAiffSplitter::createContainer() {
  ContainerInput input;
  // The byte stream is not checked here; the container's open returns false without one.
  if (!getContainerInput(&input)) return nullptr;
  return new (std::nothrow) CAiffContainer(input);
}

HRESULT CAiffSplitter::createOutputPins() { return addOutputPinPerTrack(L"WaveSplitterOutputPin"); }
