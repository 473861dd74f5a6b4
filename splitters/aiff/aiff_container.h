// The AIFF/AIFC/.snd container: reads the header of an uncompressed
// big-endian file and hands out its samples as little-endian PCM, 1,024
// sample frames a packet.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/container_input.h"
#include "framework/media_container.h"

class CAiffContainer : public CMediaContainer {
 public:
  // Holds references on the input's reader and byte stream; reads only
  // through the byte stream.
  explicit CAiffContainer(const ContainerInput& input);
  ~CAiffContainer() override;

  // Refuses what cannot play: other forms, AIFC compressions other than
  // "NONE", .snd encodings other than linear PCM, rates outside 1,000 to
  // 10,000,000 Hz, widths other than 8, 16, 24 and 32 bits, channel counts
  // outside 1 to 256, and files without one whole sample frame.
  bool open() override;
  bool getTracks(std::vector<scoped_refptr<CTrack>>& tracks) override;
  bool prepareSeeking() override { return false; }
  // Restarts on the packet boundary at or before the whole second that
  // holds `time`; false past the duration.
  bool seek(REFERENCE_TIME time) override;
  // One packet of up to 1,024 frames; true with none at the end of the data.
  bool readNextPackets(std::list<boost::intrusive_ptr<CMediaPacket>>& packets) override;

  // The 80-bit big-endian IEEE 754 extended value as a double.
  static double convertFromIeeeExtended(const uint8_t bytes[10]);

 private:
  typedef bool (CAiffContainer::*SampleConverter)(uint8_t* bytes, int32_t count);

  // The size of the chunk `id` of the FORM (without its pad byte, and no
  // more than the file holds behind its header), with the stream at its
  // data; 0 when there is none.
  uint32_t findChunk(uint32_t id, int64_t fileSize);
  bool readAiffHeader(bool isAifc, int64_t fileSize);
  bool readSndHeader(int64_t fileSize);
  bool readBytes(void* buffer, ULONG count);
  CAudioTrack* makeTrack();
  bool swapSampleBytes(uint8_t* bytes, int32_t count);

  CComPtr<IAsyncReader> m_reader;
  CComPtr<ISourceByteStream> m_stream;
  scoped_refptr<CAudioTrack> m_track;
  SampleConverter m_sampleConverter = nullptr;
  int64_t m_dataStart = 0;
  int64_t m_dataLength = 0;
  int64_t m_dataDuration = 0;
  std::vector<uint8_t> m_packetBuffer;
  int32_t m_packetBytes = 0;
  int32_t m_framesPerPacket = 0;
  int32_t m_frameBytes = 0;
  int32_t m_sampleRate = 0;
  // Set after a read came short: the data ends there until the next seek.
  bool m_cutShort = false;
};
