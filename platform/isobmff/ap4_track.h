// One track of the movie: its kind, ids and time scale from 'tkhd', 'mdhd'
// and 'hdlr', its sample descriptions and sample table, and the reading of
// its samples' bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/isobmff/ap4_atoms.h"
#include "platform/isobmff/ap4_byte_stream.h"
#include "platform/isobmff/ap4_sample_descriptions.h"
#include "platform/isobmff/ap4_sample_table.h"

class AP4_Track {
 public:
  enum Type { TYPE_AUDIO, TYPE_OTHER };

  // A sample larger than this is refused rather than allocated.
  static constexpr uint32_t kMaxSampleSize = 16 * 1024 * 1024;

  // The track of a 'trak' box, reading samples through `stream` (which the
  // caller keeps alive, and which holds a reference for the track); NULL
  // without a track header, media header or handler. An audio track whose
  // tables contradict each other has no sample table.
  static std::unique_ptr<AP4_Track> Create(AP4_ContainerAtom* trak, AP4_ByteStream* stream);
  ~AP4_Track();
  AP4_Track(const AP4_Track&) = delete;
  AP4_Track& operator=(const AP4_Track&) = delete;

  // Audio for a 'soun' handler.
  Type GetType() const { return m_type; }
  uint32_t GetHandlerType() const { return m_handlerType; }
  uint32_t GetId() const { return m_id; }
  uint32_t GetMediaTimeScale() const { return m_mediaTimeScale; }
  uint64_t GetMediaDuration() const { return m_mediaDuration; }
  AP4_ContainerAtom* GetTrakAtom() const { return m_trak; }

  size_t GetSampleDescriptionCount() const { return m_descriptions.size(); }
  // NULL beyond the last.
  AP4_SampleDescription* GetSampleDescription(size_t index) const;

  // 0 without a sample table.
  uint32_t GetSampleCount() const;
  // AP4_ERROR_OUT_OF_RANGE beyond the last sample or without a table.
  AP4_Result GetSample(uint32_t index, AP4_Sample& sample);
  // The sample and its bytes. Fails without touching `data` when the
  // sample is larger than kMaxSampleSize, and fails when its bytes cannot
  // all be read (a file cut short).
  AP4_Result ReadSample(uint32_t index, AP4_Sample& sample, AP4_DataBuffer& data);
  // The sample whose decoding interval holds the media time;
  // AP4_ERROR_OUT_OF_RANGE past the end or without a table.
  AP4_Result GetSampleIndexForTimeStamp(uint64_t ts, uint32_t& index) const;
  // The last sync sample at or before `index`.
  uint32_t GetNearestSyncSampleIndex(uint32_t index) const;

 private:
  AP4_Track() = default;

  Type m_type = TYPE_OTHER;
  uint32_t m_handlerType = 0;
  uint32_t m_id = 0;
  uint32_t m_mediaTimeScale = 0;
  uint64_t m_mediaDuration = 0;
  AP4_ContainerAtom* m_trak = nullptr;
  AP4_ByteStream* m_stream = nullptr;
  std::vector<std::unique_ptr<AP4_SampleDescription>> m_descriptions;
  std::unique_ptr<AP4_SampleTable> m_table;
};
