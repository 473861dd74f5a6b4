// Sample description boxes and audio sample entries.
#include "platform/isobmff/ap4_sample_entries.h"

#include <cstring>

#include "platform/readers/byte_reader.h"

namespace {

// Where the fields of each layout end and the child boxes begin.
const size_t kVersion0Fields = 28;
const size_t kVersion1Fields = 44;
// Version 2 adds 36 bytes to the first 28: one 8-byte rate and seven 4-byte fields.
const size_t kVersion2Fields = 64;

// Reads the big-endian bits as an integer and copies them, since a pointer cast would break the
// aliasing rules.
double readDouble(ByteReader& r) {
  const uint64_t bits = r.be64();
  double value;
  static_assert(sizeof(value) == sizeof(bits), "64-bit double");
  std::memcpy(&value, &bits, sizeof(value));
  return value;
}

}  // namespace

AP4_StsdAtom::AP4_StsdAtom(const uint8_t* payload, size_t payloadSize,
                           const AP4_ParseContext& context)
    : AP4_ContainerAtom(fourCC("stsd"), payload, payloadSize) {
  ByteReader r(payload, payloadSize);
  r.skip(4);
  uint32_t count = r.be32();
  if (!r.ok()) return;
  AP4_ParseContext inner = context;
  ++inner.depth;
  size_t offset = r.tell();
  // Stops at the declared count or at the end of the bytes, whichever comes first. An unreadable
  // header ends the list but keeps the entries added so far.
  for (; count > 0 && offset < payloadSize; --count) {
    AP4_BoxHeader header;
    if (!AP4_ReadBoxHeader(payload + offset, payloadSize - offset, &header)) return;
    const uint8_t* entry = payload + offset + header.headerSize;
    const size_t entrySize = static_cast<size_t>(header.size) - header.headerSize;
    // The size test upholds the constructor's precondition; a shorter sound entry stays a plain
    // box without audio fields.
    if (context.handlerType == fourCC("soun") && entrySize >= AP4_AudioSampleEntry::kMinPayloadSize)
      AddChild(std::unique_ptr<AP4_Atom>(new AP4_AudioSampleEntry(header.type, entry, entrySize, inner)));
    else
      AddChild(std::unique_ptr<AP4_Atom>(new AP4_Atom(header.type, entry, entrySize)));
    offset += static_cast<size_t>(header.size);
  }
}

AP4_AudioSampleEntry::AP4_AudioSampleEntry(uint32_t type, const uint8_t* payload,
                                           size_t payloadSize, const AP4_ParseContext& context)
    : AP4_ContainerAtom(type, payload, payloadSize) {
  ByteReader r(payload, payloadSize);
  r.skip(8);  // reserved, data reference index
  const uint16_t version = r.be16();
  r.skip(6);  // revision, vendor
  m_channelCount = r.be16();
  m_sampleSize = r.be16();
  r.skip(4);  // compression id, packet size
  m_sampleRate16 = r.be32();

  size_t children = kVersion0Fields;
  // The version number alone can't tell the two layouts apart, so the bytes decide: 44 is taken
  // when boxes tile from there, or when they don't tile from 28 either. Only boxes that fit from
  // 28 and not from 44 mark the ISO form.
  if (version == 1 && payloadSize >= kVersion1Fields &&
      (AP4_BoxesTile(payload + kVersion1Fields, payloadSize - kVersion1Fields) ||
       !AP4_BoxesTile(payload + kVersion0Fields, payloadSize - kVersion0Fields))) {
    // A QuickTime version-1 sound description; an ISO version-1 entry has
    // its child boxes right behind the version-0 fields.
    m_version = 1;
    m_samplesPerPacket = r.be32();
    r.skip(4);  // bytes per packet of one channel
    m_bytesPerFrame = r.be32();
    r.skip(4);  // bytes per sample
    children = kVersion1Fields;
  } else if (version == 2 && payloadSize >= kVersion2Fields) {
    // The 16-bit fields read above stay as they are; from here the getters choose the wider ones
    // by version.
    m_version = 2;
    r.skip(4);  // size of the structure
    m_sampleRate64 = readDouble(r);
    m_channelCount32 = r.be32();
    r.skip(4);  // always 0x7F000000
    m_bitsPerChannel = r.be32();
    r.skip(4);  // format flags
    m_bytesPerAudioPacket = r.be32();
    m_framesPerAudioPacket = r.be32();
    children = kVersion2Fields;
  }
  // Past the depth limit the entry keeps its sound fields but gets no children, which bounds the
  // recursion.
  if (context.depth <= AP4_ParseContext::kMaxDepth) AP4_ParseChildren(*this, children, context);
}

uint32_t AP4_AudioSampleEntry::GetSampleRate() const {
  // The upper 16 bits are whole Hz: 0xAC440000 gives 0xAC44, which is 44100.
  if (m_version != 2) return m_sampleRate16 >> 16;
  // The negated comparison also catches NaN, and the upper bound keeps the cast to 32 bits
  // defined.
  if (!(m_sampleRate64 >= 0) || m_sampleRate64 >= 4294967296.0) return 0;
  return static_cast<uint32_t>(m_sampleRate64);
}

uint16_t AP4_AudioSampleEntry::GetChannelCount() const {
  return m_version == 2 ? static_cast<uint16_t>(m_channelCount32) : m_channelCount;
}

uint32_t AP4_AudioSampleEntry::GetSampleSize() const {
  return m_version == 2 ? m_bitsPerChannel : m_sampleSize;
}

uint32_t AP4_AudioSampleEntry::GetBytesPerFrame() const {
  if (m_version == 1) return m_bytesPerFrame;
  if (m_version == 2) return m_bytesPerAudioPacket;
  return 0;
}

uint32_t AP4_AudioSampleEntry::GetSamplesPerPacket() const {
  if (m_version == 1) return m_samplesPerPacket;
  if (m_version == 2) return m_framesPerAudioPacket;
  return 0;
}

AP4_Atom* AP4_AudioSampleEntry::GetEsdsAtom() const {
  if (AP4_Atom* esds = GetChild(fourCC("esds"), 0)) return esds;
  // The cast passes a null through, so a missing 'wave' and one that isn't a container both end in
  // NULL.
  const AP4_ContainerAtom* wave = dynamic_cast<AP4_ContainerAtom*>(GetChild(fourCC("wave"), 0));
  return wave ? wave->GetChild(fourCC("esds"), 0) : nullptr;
}
