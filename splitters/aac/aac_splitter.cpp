// The AAC (ADTS) splitter filter and its output pin.
#include "splitters/aac/aac_splitter.h"

#include <new>

#include "splitters/aac/aac_container.h"

CUnknown* CALLBACK CAACSplitter::CreateInstance(LPUNKNOWN outer, HRESULT*) {
  return new (std::nothrow) CAACSplitter(outer);
}

// The filter reports GUID_NULL, not its class id, from IPersist::GetClassID.
CAACSplitter::CAACSplitter(LPUNKNOWN outer) : CBaseSplitter(L"AACSplitter", outer, &GUID_NULL) {}

CAACSplitter::~CAACSplitter() {}

CMediaContainer* CAACSplitter::createContainer() {
  ContainerInput input;
  // The container reads only through ISourceByteStream.
  if (!getContainerInput(&input) || !input.stream) return nullptr;
  return new (std::nothrow) CAACContainer(input);
}

HRESULT CAACSplitter::createOutputPins() {
  return addOutputPinPerTrack([this](CTrack* track) {
    const CAudioTrack* audio = static_cast<CAudioTrack*>(track);
    // The bitrate of the first frame, as the track's average byte rate says.
    const LONG bitrate = static_cast<LONG>(static_cast<int64_t>(audio->m_avgBytesPerSec) * 8);
    return new (std::nothrow) CAACSplitterOutputPin(
        track->m_mediaTypes, L"AACSplitterOutputPin", this, &m_lock, track->m_id, bitrate);
  });
}
