// The ASF splitter filter and its output pin.
#include "splitters/asf/asf_splitter.h"

#include <new>

#include "framework/class_ids.h"
#include "splitters/asf/asf_container.h"

// Builds the ASF container from the splitter's input and hands that container's bitrate to the
// output pins. createOutputPins needs m_container to exist first and answers E_UNEXPECTED without
// it. A failed allocation shows up as a null pointer.
CUnknown* CALLBACK CAsfSplitter::CreateInstance(LPUNKNOWN outer, HRESULT*) {
  return new (std::nothrow) CAsfSplitter(outer);
}

CAsfSplitter::CAsfSplitter(LPUNKNOWN outer)
    : CBaseSplitter(L"AsfSplitter", outer, &CLSID_AsfSplitter) {}

CAsfSplitter::~CAsfSplitter() {}

CMediaContainer* CAsfSplitter::createContainer() {
  ContainerInput input;
  if (!getContainerInput(&input)) return nullptr;
  return new (std::nothrow) CAsfContainer(input);
}

HRESULT CAsfSplitter::createOutputPins() {
  if (!m_container) return E_UNEXPECTED;
  // Read once and captured by value, so the pins answer the same bitrate.
  const int bitrate = static_cast<CAsfContainer*>(m_container)->getBitrate();
  return addOutputPinPerTrack([this, bitrate](CTrack* track) {
    return new (std::nothrow) CAsfSplitterOutputPin(track->m_mediaTypes, L"AsfOutputPin", this,
                                                    &m_lock, track->m_id, bitrate);
  });
}
