// The DTS/AC-3 splitter filter and its output pin.
#include "splitters/dts/dts_splitter.h"

#include <new>

#include "framework/class_ids.h"
#include "splitters/dts/dts_container.h"

namespace {
// Builds the DTS/AC-3 container from the splitter's input and gives the output pin, always on
// stream id 1, the bit rate measured by that container. createOutputPins needs an opened
// container: before open has run, getAverageBitrate can only answer 0.
const int kStreamId = 1;
}  // namespace

CDtsSplitterOutputPin::CDtsSplitterOutputPin(
    const std::vector<boost::shared_ptr<CMediaType>>& mediaTypes, CBaseSplitter* splitter,
    CCritSec* filterLock, int bitrate)
    : CFixedBitrateOutputPin(mediaTypes, L"DtsSplitterOutputPin", splitter, filterLock, kStreamId,
                             bitrate) {}

CUnknown* CALLBACK CDtsSplitter::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
  if (phr) *phr = S_OK;
  CDtsSplitter* splitter = new (std::nothrow) CDtsSplitter(outer);
  // Out of memory is reported through both the null result and phr, which may itself be null.
  if (!splitter && phr) *phr = E_OUTOFMEMORY;
  return splitter;
}

CDtsSplitter::CDtsSplitter(LPUNKNOWN outer)
    : CBaseSplitter(L"DtsSplitter", outer, &CLSID_DtsSplitter) {}

CDtsSplitter::~CDtsSplitter() {}

CMediaContainer* CDtsSplitter::createContainer() {
  ContainerInput input;
  if (!getContainerInput(&input)) return nullptr;
  return new (std::nothrow) CDtsContainer(input);
}

HRESULT CDtsSplitter::createOutputPins() {
  CDtsContainer* container = static_cast<CDtsContainer*>(m_container);
  // The rate is read while the pin is built and passed by value.
  return addOutputPinPerTrack([this, container](CTrack* track) {
    return new (std::nothrow)
        CDtsSplitterOutputPin(track->m_mediaTypes, this, &m_lock, container->getAverageBitrate());
  });
}
