// The MP4/QuickTime audio track and its media types.
#include "splitters/quicktime/quicktime_audio_track.h"

#include <cstring>
#include <new>

#include "framework/media_types.h"
#include "platform/dshow/mmreg.h"

namespace {

// Collects formats and their codec-private blobs in two parallel lists, then turns each pair into
// a media type whose format block is a wave format with the blob behind it. The wave fields are
// read from the track when the types are made, so formats and fields must be set before
// createMediaTypes() runs.
const ULONG kWaveFormatSize = sizeof(WAVEFORMATEX);
const LONG kSampleSize = 25600;

}  // namespace

CQuickTimeAudioTrack::CQuickTimeAudioTrack(int id) : CAudioTrack(id) {}

CQuickTimeAudioTrack::~CQuickTimeAudioTrack() {}

void CQuickTimeAudioTrack::addCodecPrivate(const void* data, int size) {
  boost::shared_ptr<SemiRawBuffer<signed char>> blob(new SemiRawBuffer<signed char>());
  if (size > 0 && size <= kMaxCodecPrivateSize && blob->reset(size)) {
    if (data)
      std::memcpy(blob->data(), data, static_cast<size_t>(size));
    else
      std::memset(blob->data(), 0, static_cast<size_t>(size));
  }
  // Pushed even when it stayed empty, so that the blob keeps the same index as its format.
  m_codecPrivates.push_back(blob);
}

void CQuickTimeAudioTrack::addFormat(int format, const void* data, int size) {
  m_formats.push_back(format);
  addCodecPrivate(data, size);
}

void CQuickTimeAudioTrack::createMediaTypes() {
  for (size_t i = 0; i < m_formats.size() && i < m_codecPrivates.size(); ++i) {
    const int format = m_formats[i];
    const SemiRawBuffer<signed char>& blob = *m_codecPrivates[i];
    boost::shared_ptr<CMediaType> type(new (std::nothrow) CMediaType());
    if (!type) continue;
    type->SetType(&MEDIATYPE_Audio);
    FOURCCMap subtype(static_cast<DWORD>(format));
    type->SetSubtype(&subtype);
    type->SetFormatType(&FORMAT_WaveFormatEx);
    type->bFixedSizeSamples = TRUE;
    type->bTemporalCompression = TRUE;
    type->lSampleSize = kSampleSize;

    // A four-character code loses its upper half here: 0x6134706D gives the tag 0x706D. The whole
    // code survives in the subtype.
    WAVEFORMATEX wave = makeWaveFormat(static_cast<WORD>(format));

    const ULONG blobSize = static_cast<ULONG>(blob.size());
    BYTE* block = nullptr;
    // This blob already begins with room for a WAVEFORMATEX, so the block is not enlarged and its
    // head is overwritten below. cbSize then counts the rest: 40 - 18 = 22.
    if (format == WAVE_FORMAT_MPEG && blobSize == sizeof(MPEG1WAVEFORMAT)) {
      block = type->AllocFormatBuffer(blobSize);
      if (!block) continue;
      std::memcpy(block, blob.data(), blobSize);
      wave.cbSize = sizeof(MPEG1WAVEFORMAT) - kWaveFormatSize;
    } else {
      block = type->AllocFormatBuffer(kWaveFormatSize + blobSize);
      if (!block) continue;
      std::memset(block, 0, kWaveFormatSize + blobSize);
      if (blobSize) std::memcpy(block + kWaveFormatSize, blob.data(), blobSize);
      wave.cbSize = static_cast<WORD>(blobSize);
    }
    std::memcpy(block, &wave, sizeof(wave));
    m_mediaTypes.push_back(type);
  }
}
