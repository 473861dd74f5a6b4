// The Ogg Vorbis splitter filter and its output pin.
#include "splitters/ogg/ogg_splitter.h"

#include <cstring>
#include <new>

#include "framework/class_ids.h"
#include "framework/media_types.h"
#include "splitters/ogg/ogg_container.h"

namespace {
// The least length a format block must have before either structure is copied out of it, and in
// newSegment the offset of the first header.
const ULONG kVorbisFormatSize = 24;
}  // namespace

COggSplitterOutputPin::COggSplitterOutputPin(
    const std::vector<boost::shared_ptr<CMediaType>>& mediaTypes, CBaseSplitter* splitter,
    CCritSec* filterLock, int streamId)
    : CBaseSplitterOutputPin(mediaTypes, L"Ogg OutputPin", splitter, filterLock, streamId) {}

COggSplitterOutputPin::~COggSplitterOutputPin() {}

STDMETHODIMP COggSplitterOutputPin::GetBitrate(LONG*) { return S_FALSE; }

// Three outcomes matter to the callers. S_OK fills all of *info, S_FALSE fills channels and rate
// but leaves bitsPerSample at its initial 0, and E_FAIL covers a missing connection, a short block
// or another format type.
HRESULT COggSplitterOutputPin::connectionInfo(VorbisInfo* info) {
  AM_MEDIA_TYPE type;
  // Zeroed first because FreeMediaType also runs when ConnectionMediaType fails, and must then
  // find no format block or interface pointer to release.
  std::memset(&type, 0, sizeof(type));
  if (FAILED(ConnectionMediaType(&type))) {
    FreeMediaType(type);
    return E_FAIL;
  }
  HRESULT hr = E_FAIL;
  if (type.pbFormat && type.cbFormat >= kVorbisFormatSize) {
    if (IsEqualGUID(type.formattype, FORMAT_VorbisFormat2)) {
      VORBISFORMAT2 format;
      std::memcpy(&format, type.pbFormat, sizeof(format));
      info->channels = static_cast<WORD>(format.Channels);
      info->sampleRate = format.SamplesPerSec;
      info->bitsPerSample = static_cast<WORD>(format.BitsPerSample);
      hr = S_OK;
    } else if (IsEqualGUID(type.formattype, FORMAT_VorbisFormat)) {
      VORBISFORMAT format;
      std::memcpy(&format, type.pbFormat, sizeof(format));
      info->channels = format.nChannels;
      info->sampleRate = format.nSamplesPerSec;
      // A rate of 0 gives no bits per sample.
      if (format.nSamplesPerSec != 0) {
        // Whole-number division: 128000 bits per second at 44100 Hz gives 2.
        info->bitsPerSample = static_cast<WORD>(format.nAvgBitsPerSec / format.nSamplesPerSec);
        hr = S_OK;
      } else {
        hr = S_FALSE;
      }
    }
  }
  FreeMediaType(type);
  return hr;
}

STDMETHODIMP COggSplitterOutputPin::GetChannels(WORD* channels) {
  if (!channels) return E_POINTER;
  VorbisInfo info;
  // FAILED lets S_FALSE through, so a VORBISFORMAT block with a rate of 0 still reports its
  // channels.
  if (FAILED(connectionInfo(&info))) return E_FAIL;
  *channels = info.channels;
  return S_OK;
}

STDMETHODIMP COggSplitterOutputPin::GetSampleRate(DWORD* rate) {
  if (!rate) return E_POINTER;
  VorbisInfo info;
  if (FAILED(connectionInfo(&info))) return E_FAIL;
  *rate = info.sampleRate;
  return S_OK;
}

STDMETHODIMP COggSplitterOutputPin::GetBitsPerSample(WORD* bits) {
  if (!bits) return E_POINTER;
  VorbisInfo info;
  // Tested against S_OK, not with FAILED, since S_FALSE means that no bits per sample could be
  // worked out.
  if (connectionInfo(&info) != S_OK) return E_FAIL;
  *bits = info.bitsPerSample;
  return S_OK;
}

CUnknown* CALLBACK COggSplitterFilter::CreateInstance(LPUNKNOWN outer, HRESULT*) {
  return new (std::nothrow) COggSplitterFilter(outer);
}

COggSplitterFilter::COggSplitterFilter(LPUNKNOWN outer)
    : CBaseSplitter(L"OggSplitter", outer, &CLSID_OggSplitter) {}

COggSplitterFilter::~COggSplitterFilter() {}

CMediaContainer* COggSplitterFilter::createContainer() {
  ContainerInput input;
  if (!getContainerInput(&input)) return nullptr;
  return new (std::nothrow) COggContainer(input);
}

// The track's id becomes the pin's stream id. seekContainer and newSegment use that id to address
// the pin's stream and to label its header packets.
HRESULT COggSplitterFilter::createOutputPins() {
  return addOutputPinPerTrack([this](CTrack* track) {
    return new (std::nothrow) COggSplitterOutputPin(track->m_mediaTypes, this, &m_lock, track->m_id);
  });
}

bool COggSplitterFilter::vorbis2Connection(CBaseSplitterOutputPin* pin, CMediaType* type) {
  // Not under the pin-map lock: the connection type takes the filter lock,
  // which the filter's Run holds while it counts the pins under the
  // pin-map lock. The pins change only while the filter is stopped.
  if (!pin->IsConnected() || FAILED(pin->ConnectionMediaType(type))) return false;
  return IsEqualGUID(*type->Subtype(), MEDIASUBTYPE_Vorbis2);
}

HRESULT COggSplitterFilter::seekContainer(REFERENCE_TIME t) {
  // The cast relies on createContainer, which makes nothing but a COggContainer.
  COggContainer* container = static_cast<COggContainer*>(m_container);
  if (container) {
    // The container's seek resets the streams.
    for (CBaseSplitterOutputPin* pin : outputPinsInOrder()) {
      CMediaType type;
      // Set before the base class seeks, so that the first packets read afterwards already follow
      // the pin's present connection. A pin that is unconnected or uses another subtype gets the
      // headers from the file.
      container->setHeaderDelivery(pin->streamId(), !vorbis2Connection(pin, &type));
    }
  }
  return CBaseSplitter::seekContainer(t);
}

void COggSplitterFilter::newSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  // The base class goes first so that the headers are delivered within the new segment, not ahead
  // of it.
  CBaseSplitter::newSegment(start, stop, rate);
  const boost::intrusive_ptr<CTaskCanceler> canceler(new CTaskCanceler());
  for (CBaseSplitterOutputPin* pin : outputPinsInOrder()) {
    CMediaType type;
    if (!vorbis2Connection(pin, &type)) continue;
    const BYTE* block = type.Format();
    const ULONG length = type.FormatLength();
    if (!block || length < kVorbisFormatSize) continue;
    VORBISFORMAT2 format;
    std::memcpy(&format, block, sizeof(format));
    // The headers follow one another behind the block's 24 bytes.
    ULONG offset = kVorbisFormatSize;
    // With header sizes 30, 60 and 4000 the headers are taken from offsets 24, 54 and 114, and the
    // block must be at least 4114 bytes long.
    for (int i = 0; i < 3; ++i) {
      const DWORD size = format.HeaderSize[i];
      // offset never exceeds length, so the subtraction cannot wrap, whereas offset + size could.
      // The second bound keeps the size positive as an int. A size that fails ends the loop for
      // this pin; headers already delivered stay delivered.
      if (size > length - offset || size > 0x7FFFFFFF) break;
      MediaPacketPtr packet(new CMediaPacket(pin->streamId(), block + offset, static_cast<int>(size),
                                             0, 1, false, false));
      offset += size;
      deliverPacket(packet, canceler);
    }
  }
}
