// Tracks and the mapping of their fields to DirectShow media types.
#include "framework/track.h"

#include <cstdint>
#include <cstring>

#include "framework/chunk_queue.h"
#include "platform/dshow/mmreg.h"

namespace {

// Turns a track's fields and codec private data into the DirectShow media types its output pin
// offers, best first. createMediaTypes builds one base type from the wave-format fields and hands
// it to a single mapping chosen by the exact codec id; the mapping edits that shared object and
// appends it to m_mediaTypes, in some cases next to a second type. Format blocks are filled by
// copying whole structures, so WAVEFORMATEX must occupy exactly 18 bytes and each Vorbis structure
// 24. A type whose block cannot be allocated is left out without an error.
const ULONG kWaveFormatSize = 18;
const ULONG kVorbisFormatSize = 24;

void writeWaveFormat(BYTE* block, const WAVEFORMATEX& format) {
  std::memcpy(block, &format, sizeof(format));
}

WAVEFORMATEX readWaveFormat(const CMediaType& type) {
  WAVEFORMATEX format;
  std::memcpy(&format, type.Format(), sizeof(format));
  return format;
}

// Puts `size` bytes behind the WAVEFORMATEX of `type`'s format block; NULL
// when the block cannot grow.
BYTE* appendToWaveFormat(CMediaType& type, const void* bytes, int size) {
  // ReallocFormatBuffer keeps the old contents but may move the block, so a pointer taken from
  // Format() earlier must not be used after this call. cbSize is not updated here; a mapping that
  // needs it writes it itself.
  BYTE* block = type.ReallocFormatBuffer(kWaveFormatSize + static_cast<ULONG>(size));
  if (block) std::memcpy(block + kWaveFormatSize, bytes, static_cast<size_t>(size));
  return block;
}

}  // namespace

// The count starts at 0, not 1: the first scoped_refptr that takes the track brings it to 1. An
// AddRef and Release pair on a track nobody holds yet would delete it.
CTrack::CTrack(int id) : m_refCount(0), m_id(id) {}

CTrack::~CTrack() {}

CAudioTrack::CAudioTrack(int id)
    : CTrack(id),
      m_sampleRate(0),
      m_channels(0),
      m_bitsPerSample(0),
      m_avgBytesPerSec(0),
      m_blockAlign(1),
      m_subtype(GUID_NULL),
      m_formatTag(0) {}

CAudioTrack::~CAudioTrack() {}

void CAudioTrack::setCodecPrivate(const void* data, int size) {
  if (!m_codecPrivate.reset(size)) return;
  signed char* p = m_codecPrivate.take();
  if (p && data) std::memcpy(p, data, static_cast<size_t>(size));
}

WAVEFORMATEX CAudioTrack::makeWaveFormat(WORD formatTag) const {
  WAVEFORMATEX format;
  std::memset(&format, 0, sizeof(format));
  format.wFormatTag = formatTag;
  format.nChannels = static_cast<WORD>(m_channels);
  format.nSamplesPerSec = static_cast<DWORD>(m_sampleRate);
  format.wBitsPerSample = static_cast<WORD>(m_bitsPerSample);
  format.nBlockAlign = static_cast<WORD>(m_blockAlign);
  format.nAvgBytesPerSec = static_cast<DWORD>(m_avgBytesPerSec);
  format.cbSize = 0;
  return format;
}

boost::shared_ptr<CMediaType> CAudioTrack::makeBaseType() {
  boost::shared_ptr<CMediaType> type(new CMediaType());
  type->SetType(&MEDIATYPE_Audio);
  if (IsEqualGUID(m_subtype, GUID_NULL)) {
    // The cast to WORD keeps the low 16 bits, the same ones stored in wFormatTag below, so subtype
    // and tag agree. Tag 0x0055 gives {00000055-0000-0010-8000-00AA00389B71}.
    FOURCCMap subtype(static_cast<DWORD>(static_cast<WORD>(m_formatTag)));
    type->SetSubtype(&subtype);
  } else {
    type->SetSubtype(&m_subtype);
  }
  type->SetFormatType(&FORMAT_WaveFormatEx);
  type->bFixedSizeSamples = TRUE;
  type->lSampleSize = 256000;
  type->bTemporalCompression = FALSE;

  const WAVEFORMATEX format = makeWaveFormat(static_cast<WORD>(m_formatTag));
  BYTE* block = type->AllocFormatBuffer(kWaveFormatSize);
  if (!block) return boost::shared_ptr<CMediaType>();
  writeWaveFormat(block, format);
  return type;
}

void CAudioTrack::createMediaTypes() {
  boost::shared_ptr<CMediaType> base = makeBaseType();
  if (base) {
    if (m_codecId == "A_FLAC")
      appendFlacTypes(base);
    else if (m_codecId == "Real")
      appendRealType(base);
    else if (m_codecId == "A_VORBIS")
      appendXiphVorbisTypes(base);
    else if (m_codecId == "A_VORBIS/OGG")
      appendOggVorbisTypes(base);
    else
      appendDefaultType(base);
  }
  // The Real and default mappings read m_data without moving the cursor, so it is put at the end
  // here for every codec id, even when no base type could be made.
  m_codecPrivate.m_readPos = m_codecPrivate.m_size;
}

void CAudioTrack::appendFlacTypes(const boost::shared_ptr<CMediaType>& base) {
  // Taken before readAll, so the count does not depend on where that call leaves the cursor.
  const int unread = m_codecPrivate.m_size - m_codecPrivate.m_readPos;
  const signed char* bytes = m_codecPrivate.readAll();
  WAVEFORMATEX format = readWaveFormat(*base);
  format.cbSize = static_cast<WORD>(unread);
  if (unread > 0 && !appendToWaveFormat(*base, bytes, unread)) return;
  writeWaveFormat(base->Format(), format);
  FOURCCMap flac(static_cast<DWORD>(0xF1AC));
  base->SetSubtype(&flac);
  m_mediaTypes.push_back(base);

  // The list already shares `base`, so changing its subtype again would change the first entry
  // too. The second type therefore needs a copy, and a copy whose format block has another length
  // is dropped.
  boost::shared_ptr<CMediaType> framed(new CMediaType(*base));
  if (framed->FormatLength() != base->FormatLength()) return;
  framed->SetSubtype(&MEDIASUBTYPE_FLAC_FRAMED);
  m_mediaTypes.push_back(framed);
}

void CAudioTrack::appendRealType(const boost::shared_ptr<CMediaType>& base) {
  const int size = m_codecPrivate.m_size;
  // cbSize stays 0 from makeBaseType here, unlike in the default mapping, so only the length of
  // the format block tells that bytes follow the WAVEFORMATEX.
  if (size > 0 && !appendToWaveFormat(*base, m_codecPrivate.m_data, size)) return;
  base->bTemporalCompression = TRUE;
  m_mediaTypes.push_back(base);
}

void CAudioTrack::appendDefaultType(const boost::shared_ptr<CMediaType>& base) {
  const int size = m_codecPrivate.m_size;
  if (size > 0) {
    BYTE* block = appendToWaveFormat(*base, m_codecPrivate.m_data, size);
    if (!block) return;
    // Read back after the block has grown, then written with the new cbSize: 34 bytes of private
    // data give a block of 52 bytes and a cbSize of 34.
    WAVEFORMATEX format = readWaveFormat(*base);
    format.cbSize = static_cast<WORD>(size);
    writeWaveFormat(block, format);
  }
  base->bTemporalCompression = TRUE;
  m_mediaTypes.push_back(base);
}

template <class Fill>
void CAudioTrack::appendVorbis2Type(const CMediaType& base,
                                    const DWORD sizes[3], Fill fill) {
  const WAVEFORMATEX wave = readWaveFormat(base);
  // Works on a copy because the callers go on to pass the same base to appendVorbisType, which
  // replaces its format block. Being appended first, this type ranks above the plain Vorbis one.
  boost::shared_ptr<CMediaType> type(new CMediaType(base));
  type->SetSubtype(&MEDIASUBTYPE_Vorbis2);
  type->SetFormatType(&FORMAT_VorbisFormat2);
  const ULONG total = kVorbisFormatSize + sizes[0] + sizes[1] + sizes[2];
  BYTE* block = type->AllocFormatBuffer(total);
  if (!block) return;
  VORBISFORMAT2 format;
  format.Channels = wave.nChannels;
  format.SamplesPerSec = wave.nSamplesPerSec;
  format.BitsPerSample = wave.wBitsPerSample;
  for (int i = 0; i < 3; ++i) format.HeaderSize[i] = sizes[i];
  std::memcpy(block, &format, sizeof(format));
  fill(block + kVorbisFormatSize);
  m_mediaTypes.push_back(type);
}

void CAudioTrack::appendVorbisType(const boost::shared_ptr<CMediaType>& base) {
  base->SetSubtype(&MEDIASUBTYPE_Vorbis);
  base->SetFormatType(&FORMAT_VorbisFormat);
  BYTE* block = base->AllocFormatBuffer(kVorbisFormatSize);
  if (!block) return;
  VORBISFORMAT format;
  format.nChannels = static_cast<WORD>(m_channels);
  format.reserved = 0;
  format.nSamplesPerSec = static_cast<DWORD>(m_sampleRate);
  format.nMinBitsPerSec = 0xFFFFFFFFu;
  format.nAvgBitsPerSec = 0xFFFFFFFFu;
  format.nMaxBitsPerSec = 0xFFFFFFFFu;
  format.fQuality = 0.0f;
  std::memcpy(block, &format, sizeof(format));
  m_mediaTypes.push_back(base);
}

void CAudioTrack::appendXiphVorbisTypes(
    const boost::shared_ptr<CMediaType>& base) {
  const int unread = m_codecPrivate.m_size - m_codecPrivate.m_readPos;
  const unsigned char* bytes =
      reinterpret_cast<const unsigned char*>(m_codecPrivate.readAll());
  if (unread > 1) {
    // Xiph lacing: a count n, then n sizes as runs of 255 ended by a byte
    // under 255; the last header takes what is left.
    // Only a count of 2 (three headers) makes a VORBISFORMAT2 block; any
    // other count offers the Vorbis type alone.
    const int count = bytes[0];
    // With 4000 unread bytes that begin 2, 30, 255, 10, the first size is 30 and the second 255 +
    // 10 = 265. The headers then start at offset 4, and the third takes 4000 - 4 - 295 = 3701
    // bytes.
    int pos = 1;
    long long laced = 0;
    bool valid = count == 2;
    DWORD sizes[3] = {0, 0, 0};
    for (int i = 0; i < count && valid; ++i) {
      long long size = 0;
      for (;;) {
        if (pos >= unread) {
          valid = false;
          break;
        }
        const unsigned char b = bytes[pos++];
        size += b;
        if (b != 255) break;
      }
      if (valid) {
        laced += size;
        sizes[i] = static_cast<DWORD>(size);
      }
    }
    if (valid && laced <= unread - pos) {
      sizes[2] = static_cast<DWORD>(unread - pos - laced);
      const unsigned char* headers = bytes + pos;
      appendVorbis2Type(*base, sizes, [&](BYTE* out) {
        std::memcpy(out, headers, static_cast<size_t>(unread - pos));
      });
    }
  }
  appendVorbisType(base);
}

void CAudioTrack::appendOggVorbisTypes(
    const boost::shared_ptr<CMediaType>& base) {
  SemiRawBuffer<signed char>& bytes = m_codecPrivate;
  const int unread = bytes.m_size - bytes.m_readPos;
  if (unread > 1) {
    // Three times a 32-bit little-endian length and that many bytes; a
    // header shorter than its length is not queued. Lengths that add up to
    // more than the codec private data holds declare headers that are not
    // there: no MEDIASUBTYPE_Vorbis2 type.
    CChunkQueue queue;
    DWORD sizes[3] = {0, 0, 0};
    uint64_t declared = 0;
    int found = 0;
    for (; found < 3; ++found) {
      const unsigned char* length =
          reinterpret_cast<const unsigned char*>(bytes.read(4));
      if (!length) break;
      const uint32_t size = static_cast<uint32_t>(length[0]) | (static_cast<uint32_t>(length[1]) << 8) |
                            (static_cast<uint32_t>(length[2]) << 16) |
                            (static_cast<uint32_t>(length[3]) << 24);
      sizes[found] = size;
      declared += size;
      // Such a length does not fit the int that read takes. It is already in `declared`, which now
      // exceeds any possible `unread`, so the check after the loop rejects the set. The sum is 64
      // bits wide because three 32-bit lengths can overflow 32.
      if (size > 0x7FFFFFFFu) continue;
      if (const signed char* header = bytes.read(static_cast<int>(size)))
        queue.push(header, static_cast<int>(size));
    }
    if (found == 3 && declared <= static_cast<uint64_t>(unread)) {
      // The lengths are not copied into the block, only the headers, back to back. Headers of 30,
      // 50 and 3900 bytes start at offsets 24, 54 and 104 of a block of 4004 bytes.
      appendVorbis2Type(*base, sizes, [&](BYTE* out) {
        for (int i = 0; i < 3; ++i) {
          queue.read(out, static_cast<int>(sizes[i]));
          out += sizes[i];
        }
      });
    }
  }
  appendVorbisType(base);
}
