// A track's sample table: where each sample lies, how long it lasts, when it
// is decoded and presented, and which samples are sync points, from the
// 'stbl' boxes of ISO/IEC 14496-12 ('stsz' or 'stz2', 'stco' or 'co64',
// 'stsc', 'stts', 'ctts', 'stss'), every table checked against the others.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/isobmff/ap4_atoms.h"
#include "platform/isobmff/ap4_types.h"

class AP4_Sample {
 public:
  AP4_Sample() = default;
  AP4_Sample(uint64_t offset, uint32_t size, uint32_t duration, uint32_t descriptionIndex,
             uint64_t dts, int32_t ctsDelta, bool sync)
      : m_offset(offset), m_size(size), m_duration(duration),
        m_descriptionIndex(descriptionIndex), m_dts(dts), m_ctsDelta(ctsDelta), m_sync(sync) {}

  // The file offset of the sample's first byte.
  uint64_t GetOffset() const { return m_offset; }
  uint32_t GetSize() const { return m_size; }
  // In the media time scale.
  uint32_t GetDuration() const { return m_duration; }
  // 0-based, into the track's sample descriptions.
  uint32_t GetDescriptionIndex() const { return m_descriptionIndex; }
  uint64_t GetDts() const { return m_dts; }
  // Presentation time minus decoding time, which may be negative.
  int32_t GetCtsDelta() const { return m_ctsDelta; }
  bool IsSync() const { return m_sync; }

 private:
  uint64_t m_offset = 0;
  uint32_t m_size = 0;
  uint32_t m_duration = 0;
  uint32_t m_descriptionIndex = 0;
  uint64_t m_dts = 0;
  int32_t m_ctsDelta = 0;
  bool m_sync = false;
};

// How a QuickTime sound description groups PCM frames into the packets its
// coding needs, for sound tracks whose tables count one frame per sample.
struct AP4_SoundPacking {
  // Frames of one packet of compressed audio (an ADPCM block); 0 or 1 for
  // PCM.
  uint32_t framesPerPacket = 0;
  // Bytes of that packet, or of one PCM frame; 0: not given.
  uint32_t bytesPerPacket = 0;
  // The channel count times the bytes of one sample, 0 when unknown; the
  // PCM frame size of version-0 entries whose table counts frames of 1 byte.
  uint32_t bytesPerFrame = 0;
};

class AP4_SampleTable {
 public:
  // PCM frames of one sample of a sound track read frame by frame.
  static constexpr uint32_t kFramesPerPcmSample = 1024;

  virtual ~AP4_SampleTable() {}

  // The table of a track's 'stbl', or NULL when its tables contradict one
  // another: a chunk, description or sync sample that does not exist,
  // fewer chunk or time entries than samples, times that overflow.
  // `descriptionCount` is the number of sample entries. `packings`, one per
  // sample entry, is given for sound tracks: when the tables count one
  // frame per sample (a constant sample size, every duration 1), samples
  // become packets of the entry's packing, or of up to kFramesPerPcmSample
  // frames for PCM, within each chunk.
  static std::unique_ptr<AP4_SampleTable> Create(const AP4_ContainerAtom& stbl,
                                                 size_t descriptionCount,
                                                 const std::vector<AP4_SoundPacking>* packings);

  virtual uint32_t GetSampleCount() const = 0;
  // AP4_ERROR_OUT_OF_RANGE beyond the last sample.
  virtual AP4_Result GetSample(uint32_t index, AP4_Sample& sample) = 0;
  // The sample whose decoding interval holds the time (media time scale);
  // AP4_ERROR_OUT_OF_RANGE at or past the end of the last one.
  virtual AP4_Result GetSampleIndexForTimeStamp(uint64_t ts, uint32_t& index) const = 0;
  // The last sync sample at or before `index` (the first sample when there
  // is none).
  virtual uint32_t GetNearestSyncSampleIndex(uint32_t index) const = 0;
};
