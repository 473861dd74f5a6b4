// The track format readers: the MPEG-4 elementary stream descriptor (AAC,
// or MPEG-1/2 audio described from its first frame header) and the first
// audio sample entry serialised whole.
#include <algorithm>
#include <cstring>

#include "platform/dshow/mmreg.h"
#include "platform/isobmff/ap4_sample_entries.h"
#include "splitters/quicktime/quicktime_container.h"

namespace {

// Object types of AAC: MPEG-4 audio, the MPEG-2 AAC profiles, and 0x62.
bool isAacObjectType(uint8_t type) {
  return type == 0x40 || type == 0x62 || type == 0x66 || type == 0x67 || type == 0x68;
}

// MPEG-2 audio is 0x69 and MPEG-1 audio 0x6B. Neither tells the layer, which has to come from a
// frame header.
bool isMpegAudioObjectType(uint8_t type) { return type == 0x69 || type == 0x6B; }

// kbit/s by bit-rate index (ISO/IEC 11172-3, 13818-3): the MPEG-1 Layer
// I, II and III columns, the MPEG-2 Layer I column, and the column MPEG-2
// Layers II and III share.
const int kBitrates[5][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
};

// The header's two version bits: 3 is MPEG-1, 2 is MPEG-2 and 1 is reserved.
const int kMpeg1 = 3;
const int kMpegReservedVersion = 1;

// A sample entry's type as a format: "ms" codes carry a wave-format tag,
// MP3 and AC-3 have theirs, the rest are four-character codes in their
// little-endian DirectShow form.
int formatOfType(uint32_t type) {
  // The upper half spells "ms" and the lower half is the tag: 0x6D730055 gives 0x0055.
  if ((type & 0xFFFF0000u) == 0x6D730000u) return static_cast<int>(type & 0xFFFF);
  if (type == fourCC(".mp3")) return WAVE_FORMAT_MPEGLAYER3;
  if (type == fourCC("ac-3") || type == fourCC("sac3")) return WAVE_FORMAT_DVM;
  // Reverses the four bytes: "mp4a", read as 0x6D703461, becomes 0x6134706D.
  return static_cast<int>((type >> 24) | ((type >> 8) & 0xFF00) | ((type << 8) & 0xFF0000) | (type << 24));
}

}  // namespace

bool parseMpegAudioHeader(CQuickTimeContainer* container, uint64_t offset, uint32_t size,
                          CQuickTimeAudioTrack* audioTrack) {
  CQuickTimeByteStream* stream = container->byteStream();
  if (!stream || size < 4) return false;
  uint64_t fileSize = 0;
  stream->GetSize(fileSize);
  if (offset >= fileSize) return false;
  stream->Seek(offset);
  // Seek() leaves the bit cache alone, so bits and a failure left from an earlier track would
  // otherwise be taken for this sample's.
  stream->resetBits();
  // The sync search stays inside the sample and the file.
  uint64_t left = std::min<uint64_t>(size, fileSize - offset);
  // Looks for twelve set bits, one byte further each time. They are the 11 sync bits and the upper
  // version bit, so the search stops at MPEG-1 and MPEG-2 headers. The bits are peeked and remain
  // to be read as fields below.
  while (left >= 4) {
    if (stream->readBits(12, true) == 0xFFF) break;
    if (stream->bitsFailed()) return false;
    stream->readBits(8, false);
    --left;
  }
  if (left < 4) return false;

  // The fields are read in header order and add up to 32 bits. Those without a use are still read,
  // to bring the next one into place.
  stream->readBits(11, false);  // sync
  const int version = static_cast<int>(stream->readBits(2, false));
  const int layerCode = static_cast<int>(stream->readBits(2, false));
  const int protection = static_cast<int>(stream->readBits(1, false));
  const int bitrateIndex = static_cast<int>(stream->readBits(4, false));
  const int rateIndex = static_cast<int>(stream->readBits(2, false));
  stream->readBits(1, false);  // padding
  const int privateBit = static_cast<int>(stream->readBits(1, false));
  const int mode = static_cast<int>(stream->readBits(2, false));
  const int modeExtension = static_cast<int>(stream->readBits(2, false));
  const int copyright = static_cast<int>(stream->readBits(1, false));
  const int original = static_cast<int>(stream->readBits(1, false));
  const int emphasis = static_cast<int>(stream->readBits(2, false));
  if (stream->bitsFailed()) return false;
  // Besides refusing reserved values, this keeps the table lookup in range: a bit-rate index of 15
  // lies past the last entry, and a layer code of 0 would give layer 4.
  if (version == kMpegReservedVersion || layerCode == 0 || rateIndex == 3 || bitrateIndex == 15 ||
      emphasis == 2)
    return false;
  // The code counts down: 3 is Layer I, 2 is Layer II and 1 is Layer III.
  const int layer = 4 - layerCode;
  // Picks the row of kBitrates. MPEG-1 Layer III takes row 2, where index 9 is 128 kbit/s, or
  // 16,000 bytes per second; MPEG-2 Layer III takes row 4, where it is 80.
  const int column = version == kMpeg1 ? layer - 1 : (layer == 1 ? 3 : 4);
  const int bitrate = kBitrates[column][bitrateIndex] * 1000;
  // Index 0 means free format, whose rate the header does not state.
  if (bitrate == 0) return false;

  // Replaces the average taken from the descriptor, and is set only once the header has proved
  // valid.
  audioTrack->m_avgBytesPerSec = bitrate / 8;
  if (layer == 3) {
    audioTrack->addFormat(WAVE_FORMAT_MPEGLAYER3, nullptr, 0);
    return true;
  }
  MPEG1WAVEFORMAT format;
  std::memset(&format, 0, sizeof(format));
  // Layer, mode and mode extension are flag sets in this structure, so each number becomes a bit:
  // Layer II gives 2, and mode 3 (mono) gives 8.
  format.fwHeadLayer = static_cast<WORD>(1 << (layer - 1));
  format.dwHeadBitrate = static_cast<DWORD>(bitrate);
  format.fwHeadMode = static_cast<WORD>(1 << mode);
  format.fwHeadModeExt = static_cast<WORD>(1 << modeExtension);
  // The structure counts emphasis from 1, so a header value of 0 (none) is stored as 1.
  format.wHeadEmphasis = static_cast<WORD>(emphasis + 1);
  // The protection bit is inverted: 0 in the header means that a CRC is present.
  format.fwHeadFlags = static_cast<WORD>((privateBit ? 0x01 : 0) | (copyright ? 0x02 : 0) |
                                         (original ? 0x04 : 0) | (protection ? 0 : 0x08) |
                                         (version == kMpeg1 ? 0x10 : 0));
  // The leading WAVEFORMATEX is still zero; createMediaTypes() writes the track's fields over it.
  audioTrack->addFormat(WAVE_FORMAT_MPEG, &format, sizeof(format));
  return true;
}

bool CQuickTimeContainer::readEsDescriptorFormat(AP4_Track* track, CQuickTimeAudioTrack* audioTrack) {
  AP4_Sample sample;
  if (AP4_FAILED(track->GetSample(0, sample))) return false;
  const AP4_MpegAudioSampleDescription* description =
      dynamic_cast<AP4_MpegAudioSampleDescription*>(track->GetSampleDescription(sample.GetDescriptionIndex()));
  if (!description) return false;
  const AP4_DataBuffer& info = description->GetDecoderInfo();
  // Bits become bytes per second. This comes before the header is parsed, so that a rate found
  // there wins.
  audioTrack->m_avgBytesPerSec = static_cast<int>(description->GetAvgBitrate() / 8);
  const uint8_t objectType = description->GetObjectTypeId();
  if (isAacObjectType(objectType)) {
    // The decoder info becomes the blob from which takeAacConfiguration() later reads the rate and
    // channels.
    audioTrack->addFormat(WAVE_FORMAT_RAW_AAC1, info.GetData(), static_cast<int>(info.GetDataSize()));
    return true;
  }
  if (isMpegAudioObjectType(objectType)) {
    // Whatever it finds, the sample entry decides whether the track stays.
    parseMpegAudioHeader(this, sample.GetOffset(), sample.GetSize(), audioTrack);
  }
  return false;
}

bool CQuickTimeContainer::readSampleEntryFormat(AP4_Track* track, CQuickTimeAudioTrack* audioTrack) {
  const AP4_StsdAtom* stsd =
      dynamic_cast<AP4_StsdAtom*>(track->GetTrakAtom()->FindChild("mdia/minf/stbl/stsd"));
  if (!stsd || stsd->GetSampleEntryCount() == 0) return false;
  for (size_t i = 0; i < stsd->GetSampleEntryCount(); ++i) {
    const AP4_AudioSampleEntry* entry = dynamic_cast<AP4_AudioSampleEntry*>(stsd->GetSampleEntry(i));
    // Entries of other kinds are passed over, and the first audio entry ends the search.
    if (!entry) continue;
    AP4_DataBuffer serialised;
    AP4_MemoryByteStream* memory = new (std::nothrow) AP4_MemoryByteStream(serialised);
    if (!memory) return false;
    const AP4_Result written = entry->Write(*memory);
    // Released before the result is looked at, so that no path leaks the stream; the bytes are in
    // `serialised`.
    memory->Release();
    // A partly written or oversized entry is emptied rather than cut, and its format is still
    // added.
    if (AP4_FAILED(written) || serialised.GetDataSize() > static_cast<size_t>(CQuickTimeAudioTrack::kMaxCodecPrivateSize))
      serialised.SetDataSize(0);
    audioTrack->addFormat(formatOfType(entry->GetType()), serialised.GetData(),
                          static_cast<int>(serialised.GetDataSize()));
    // These replace what was set before, while the average byte rate stays as the descriptor or
    // frame header left it.
    audioTrack->m_sampleRate = static_cast<int>(entry->GetSampleRate());
    audioTrack->m_channels = entry->GetChannelCount();
    audioTrack->m_bitsPerSample = static_cast<int>(entry->GetSampleSize());
    audioTrack->m_blockAlign = static_cast<int>(entry->GetBytesPerFrame());
    return true;
  }
  return false;
}
