// The RealMedia splitter filter and its output pin.
#include "splitters/realmedia/realmedia_splitter.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "framework/class_ids.h"
#include "framework/media_types.h"
#include "platform/readers/byte_reader.h"
#include "splitters/realmedia/realmedia_container.h"

namespace {

// 1024 samples per access unit, in 100 ns units times the sample rate.
const int64_t kAccessUnitTicks = 10240000000LL;
const ULONG kWaveFormatSize = 18;
// An AudioSpecificConfig longer than this signals SBR explicitly: the
// access units then span twice the samples at the track's rate.
const ULONG kPlainConfigLength = 2;

}  // namespace

CRealMediaSplitterOutputPin::CRealMediaSplitterOutputPin(
    const std::vector<boost::shared_ptr<CMediaType>>& mediaTypes, const wchar_t* pinName,
    CBaseSplitter* splitter, CCritSec* filterLock, int streamId, int bitrate)
    : CBaseSplitterOutputPin(mediaTypes, pinName, splitter, filterLock, streamId),
      m_bitrate(bitrate) {
  if (mediaTypes.empty() || !mediaTypes[0]) return;
  const CMediaType& type = *mediaTypes[0];
  const GUID& subtype = *type.Subtype();
  if (IsEqualGUID(subtype, MEDIASUBTYPE_WAVE_AC3)) {
    m_rework = Rework::kSwapAc3Words;
  } else if (IsEqualGUID(subtype, MEDIASUBTYPE_RAW_AAC1) ||
             IsEqualGUID(subtype, MEDIASUBTYPE_RAAC) || IsEqualGUID(subtype, MEDIASUBTYPE_RACP)) {
    m_rework = Rework::kSplitAccessUnits;
    if (type.FormatLength() >= kWaveFormatSize && type.Format()) {
      WAVEFORMATEX format;
      std::memcpy(&format, type.Format(), kWaveFormatSize);
      if (format.nSamplesPerSec > 0) {
        m_unitDuration = kAccessUnitTicks / format.nSamplesPerSec;
        // The "Real" type carries its config behind a cbSize of 0.
        const ULONG config = std::max<ULONG>(format.cbSize, type.FormatLength() - kWaveFormatSize);
        if (config > kPlainConfigLength) m_unitDuration *= 2;
      }
    }
  }
}

CRealMediaSplitterOutputPin::~CRealMediaSplitterOutputPin() {}

STDMETHODIMP CRealMediaSplitterOutputPin::GetBitrate(LONG* bitrate) {
  CheckPointer(bitrate, E_POINTER);
  *bitrate = m_bitrate;
  return S_OK;
}

HRESULT CRealMediaSplitterOutputPin::deliverPacket(
    const boost::intrusive_ptr<CMediaPacket>& packet,
    const boost::intrusive_ptr<CTaskCanceler>& canceler) {
  if (isCanceled(canceler)) return S_OK;
  if (!packet) return S_OK;
  if (packet->m_data.m_size <= 0) return passOver(*packet);
  switch (m_rework) {
    case Rework::kSwapAc3Words: {
      signed char* bytes = packet->m_data.m_data;
      const int end = packet->m_data.m_size / 2 * 2;
      for (int i = 0; i < end; i += 2) std::swap(bytes[i], bytes[i + 1]);
      return CBaseSplitterOutputPin::deliverPacket(packet, canceler);
    }
    case Rework::kSplitAccessUnits:
      return deliverAccessUnits(packet, canceler);
    case Rework::kNone:
      break;
  }
  return CBaseSplitterOutputPin::deliverPacket(packet, canceler);
}

HRESULT CRealMediaSplitterOutputPin::deliverAccessUnits(
    const boost::intrusive_ptr<CMediaPacket>& packet,
    const boost::intrusive_ptr<CTaskCanceler>& canceler) {
  // Without a rate the units cannot be timed: the packet is dropped.
  if (m_unitDuration <= 0) return passOver(*packet);
  ByteReader in(packet->m_data.m_data, static_cast<size_t>(packet->m_data.m_size));
  // The header length is passed over; the sizes run until their sum
  // reaches the bytes behind them (an odd last byte is no size).
  if (!in.skip(2)) return passOver(*packet);
  std::vector<uint16_t> sizes;
  size_t total = 0;
  while (in.remaining() >= 2) {
    const uint16_t size = in.be16();
    sizes.push_back(size);
    total += size;
    if (total >= in.remaining()) break;
  }
  size_t delivered = 0;
  for (size_t i = 0; i < sizes.size(); ++i) {
    // Units that run past the payload are dropped with those behind them.
    ByteReader unit = in.sub(sizes[i]);
    if (!in.ok()) break;
    const REFERENCE_TIME start = packet->m_start + static_cast<REFERENCE_TIME>(i) * m_unitDuration;
    boost::intrusive_ptr<CMediaPacket> part(new (std::nothrow) CMediaPacket(
        packet->m_streamId, unit.data(), static_cast<int>(unit.size()), start, start, true,
        i == 0 && packet->m_discontinuity));
    if (!part) return E_OUTOFMEMORY;
    const HRESULT hr = CBaseSplitterOutputPin::deliverPacket(part, canceler);
    if (hr != S_OK) return hr;
    if (unit.size() > 0) ++delivered;
  }
  return delivered ? S_OK : passOver(*packet);
}

HRESULT CRealMediaSplitterOutputPin::passOver(const CMediaPacket& packet) {
  // The demuxing thread waits while a packet is far ahead of the leading
  // pin: a packet that gives no sample still moves this pin on to its time.
  reportTime(packet.m_stop);
  return S_OK;
}

CUnknown* CALLBACK CRealMediaSplitter::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
  if (phr) *phr = S_OK;
  CRealMediaSplitter* splitter = new (std::nothrow) CRealMediaSplitter(outer);
  if (!splitter && phr) *phr = E_OUTOFMEMORY;
  return splitter;
}

CRealMediaSplitter::CRealMediaSplitter(LPUNKNOWN outer)
    : CBaseSplitter(L"RealMediaSplitter", outer, &CLSID_RealMediaSplitter) {}

CRealMediaSplitter::~CRealMediaSplitter() {}

CMediaContainer* CRealMediaSplitter::createContainer() {
  ContainerInput input;
  if (!getContainerInput(&input) || !input.stream) return nullptr;
  return new (std::nothrow) CRealMediaContainer(input);
}

HRESULT CRealMediaSplitter::createOutputPins() {
  if (!m_container) return E_UNEXPECTED;
  const int bitrate = static_cast<CRealMediaContainer*>(m_container)->getBitrate();
  return addOutputPinPerTrack([this, bitrate](CTrack* track) {
    return new (std::nothrow) CRealMediaSplitterOutputPin(
        track->m_mediaTypes, L"CRealMediaSplitterOutputPin", this, &m_lock, track->m_id, bitrate);
  });
}
