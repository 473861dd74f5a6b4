// The sample description box and its entries: audio sample entries in their
// ISO form and QuickTime sound description versions 0, 1 and 2, with their
// child boxes ('esds' directly or inside 'wave').
#pragma once

#include "platform/isobmff/ap4_atoms.h"

// Its children are the sample entries: AP4_AudioSampleEntry in a sound
// track, plain boxes otherwise.
class AP4_StsdAtom : public AP4_ContainerAtom {
 public:
  AP4_StsdAtom(const uint8_t* payload, size_t payloadSize, const AP4_ParseContext& context);
  size_t GetSampleEntryCount() const { return GetChildCount(); }
  AP4_Atom* GetSampleEntry(size_t index) const { return GetChild(index); }
};

class AP4_AudioSampleEntry : public AP4_ContainerAtom {
 public:
  // The fields every form has: 8 bytes of sample entry, 20 of sound.
  static constexpr size_t kMinPayloadSize = 28;

  // The payload must hold kMinPayloadSize bytes.
  AP4_AudioSampleEntry(uint32_t type, const uint8_t* payload, size_t payloadSize,
                       const AP4_ParseContext& context);

  // 0 for ISO entries and QuickTime version 0, else the QuickTime version.
  unsigned GetQtVersion() const { return m_version; }
  // In whole Hz: the 16.16 rate's integer part, or a version-2 entry's
  // 64-bit floating rate truncated (0 when it is not a rate).
  uint32_t GetSampleRate() const;
  // Version 2: the low 16 bits of its 32-bit count.
  uint16_t GetChannelCount() const;
  // Version 2: its bits per channel.
  uint32_t GetSampleSize() const;
  // Version 1: its bytes per frame; version 2: its bytes per packet; else 0.
  uint32_t GetBytesPerFrame() const;
  // Version 1: its samples per packet; version 2: its frames per packet;
  // else 0.
  uint32_t GetSamplesPerPacket() const;
  // The 'esds' child, or the one inside a 'wave' child; NULL without one.
  AP4_Atom* GetEsdsAtom() const;

 private:
  unsigned m_version = 0;
  uint16_t m_channelCount = 0;
  uint16_t m_sampleSize = 0;
  uint32_t m_sampleRate16 = 0;
  // Version 1.
  uint32_t m_samplesPerPacket = 0;
  uint32_t m_bytesPerFrame = 0;
  // Version 2.
  double m_sampleRate64 = 0;
  uint32_t m_channelCount32 = 0;
  uint32_t m_bitsPerChannel = 0;
  uint32_t m_bytesPerAudioPacket = 0;
  uint32_t m_framesPerAudioPacket = 0;
};
