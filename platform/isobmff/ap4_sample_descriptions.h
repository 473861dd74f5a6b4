// Sample descriptions: what a track's sample entry says about its coding,
// with the MPEG-4 elementary stream descriptor of 'mp4a' entries read.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/isobmff/ap4_atoms.h"
#include "platform/isobmff/ap4_byte_stream.h"

class AP4_SampleDescription {
 public:
  // Over the entry, which must outlive the description.
  explicit AP4_SampleDescription(AP4_Atom* entry) : m_entry(entry) {}
  virtual ~AP4_SampleDescription() {}
  AP4_SampleDescription(const AP4_SampleDescription&) = delete;
  AP4_SampleDescription& operator=(const AP4_SampleDescription&) = delete;

  // The entry's type code ("mp4a").
  uint32_t GetFormat() const { return m_entry->GetType(); }
  AP4_Atom* GetEntry() const { return m_entry; }

 private:
  AP4_Atom* m_entry;
};

// An encrypted entry ('enca'); it is not an MPEG audio description.
class AP4_ProtectedSampleDescription : public AP4_SampleDescription {
 public:
  using AP4_SampleDescription::AP4_SampleDescription;
};

// An 'mp4a' entry with an elementary stream descriptor that holds a
// decoder configuration.
class AP4_MpegAudioSampleDescription : public AP4_SampleDescription {
 public:
  AP4_MpegAudioSampleDescription(AP4_Atom* entry, uint8_t objectTypeId, uint32_t bufferSize,
                                 uint32_t maxBitrate, uint32_t avgBitrate)
      : AP4_SampleDescription(entry),
        m_objectTypeId(objectTypeId),
        m_bufferSize(bufferSize),
        m_maxBitrate(maxBitrate),
        m_avgBitrate(avgBitrate) {}

  // The object type indication (0x40 MPEG-4 audio, 0x6B MPEG-1 audio...).
  uint8_t GetObjectTypeId() const { return m_objectTypeId; }
  uint32_t GetBufferSize() const { return m_bufferSize; }
  uint32_t GetMaxBitrate() const { return m_maxBitrate; }
  uint32_t GetAvgBitrate() const { return m_avgBitrate; }
  // The decoder-specific information (the AudioSpecificConfig of AAC);
  // empty when the descriptor has none.
  const AP4_DataBuffer& GetDecoderInfo() const { return m_decoderInfo; }
  AP4_DataBuffer& UseDecoderInfo() { return m_decoderInfo; }

 private:
  uint8_t m_objectTypeId;
  uint32_t m_bufferSize;
  uint32_t m_maxBitrate;
  uint32_t m_avgBitrate;
  AP4_DataBuffer m_decoderInfo;
};

// The description of a sample entry: MPEG audio for an 'mp4a' entry whose
// 'esds' holds a decoder configuration, protected for 'enca', plain
// otherwise. NULL only when memory runs out.
std::unique_ptr<AP4_SampleDescription> AP4_MakeSampleDescription(AP4_Atom* entry);
