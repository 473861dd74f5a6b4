// The native FLAC splitter filter and its output pin.
#include "splitters/flac/flac_splitter.h"

#include <new>

#include "framework/class_ids.h"
#include "splitters/flac/flac_container.h"

// Exposes a FLAC source as a splitter filter: createContainer builds the container over the
// source's byte stream, createOutputPins puts its first track on a single pin, and that pin works
// out its bitrate from the wave format it is connected with.
CFlacSplitterOutputPin::CFlacSplitterOutputPin(
    const std::vector<boost::shared_ptr<CMediaType>>& mediaTypes, CBaseSplitter* splitter,
    CCritSec* filterLock, int streamId)
    : CBaseSplitterOutputPin(mediaTypes, L"FLACSplOutput - Track 1, Audio 1", splitter,
                             filterLock, streamId) {}

STDMETHODIMP CFlacSplitterOutputPin::GetBitrate(LONG* bitrate) {
  if (!bitrate) return E_POINTER;
  WAVEFORMATEX format;
  if (!connectionFormat(&format)) return E_UNEXPECTED;
  // The product is formed in 64 bits because a byte rate times 8 can pass 32 bits: 600,000,000
  // bytes a second give 4,800,000,000, which is then held to 0x7FFFFFFF so that the LONG cannot
  // turn negative.
  const int64_t bits = static_cast<int64_t>(format.nAvgBytesPerSec) * 8;
  *bitrate = static_cast<LONG>(bits > 0x7FFFFFFF ? 0x7FFFFFFF : bits);
  return S_OK;
}

CUnknown* CALLBACK CFlacSplitter::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
  if (phr) *phr = S_OK;
  return new (std::nothrow) CFlacSplitter(outer);
}

CFlacSplitter::CFlacSplitter(LPUNKNOWN outer)
    : CBaseSplitter(L"FLACSplitter", outer, &CLSID_FlacSplitter) {}

CMediaContainer* CFlacSplitter::createContainer() {
  ContainerInput input;
  if (!getContainerInput(&input) || !input.stream) return nullptr;
  return new (std::nothrow) CFlacContainer(input);
}

HRESULT CFlacSplitter::createOutputPins() {
  return addOutputPinPerTrack([this](CTrack* track) -> CBaseSplitterOutputPin* {
    // The first track only.
    if (getOutputPinCount() > 0) return nullptr;
    return new (std::nothrow)
        CFlacSplitterOutputPin(track->m_mediaTypes, this, &m_lock, track->m_id);
  });
}
