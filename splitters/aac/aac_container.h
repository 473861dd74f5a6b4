// The ADTS container: checks the ADTS headers, builds the one AAC track,
// estimates the duration from the frames' byte rates, and hands out one
// packet per frame holding its payload without the header.
#pragma once

#include <cstdint>
#include <map>

#include "framework/container_input.h"
#include "framework/media_container.h"
#include "framework/codecs/adts_header.h"

class CAACContainer : public CMediaContainer {
 public:
  // Holds references on the input's reader and byte stream.
  explicit CAACContainer(const ContainerInput& input);
  ~CAACContainer() override;

  bool open() override;
  bool getTracks(std::vector<scoped_refptr<CTrack>>& tracks) override;
  bool prepareSeeking() override { return false; }
  bool seek(REFERENCE_TIME time) override;
  bool readNextPackets(std::list<boost::intrusive_ptr<CMediaPacket>>& packets) override;

  CAudioTrack* track() const { return m_track.get(); }

 private:
  bool seekStream(LONGLONG position);
  // MSB first, at most 16 bits, one byte per Read call; 0 (and
  // m_readFailed set) when the stream has no more bytes.
  uint32_t readBits(int count, bool peek);
  bool parseAdtsHeader(AdtsHeader* header, LONGLONG window, bool makeTrack);
  bool findNextFrame(LONGLONG window, int32_t* payloadLength, int64_t* frameDuration);
  void updateDuration(int32_t byteRate);
  bool scanAllFrames();
  // The start of the frame that holds `time`, when every frame of the
  // stream has been counted.
  bool findFramePosition(REFERENCE_TIME time, LONGLONG* position) const;
  void makeTrack(const AdtsHeader& header);
  // For channel configuration 0: the AudioSpecificConfig with the program
  // config element of the frame whose payload the stream stands at, which
  // stays there; 0 when the frame opens with none.
  int readProgramConfig(const AdtsHeader& header, BYTE* config);

  CComPtr<IAsyncReader> m_reader;
  CComPtr<ISourceByteStream> m_stream;
  CComPtr<IProgressiveDownload> m_download;
  scoped_refptr<CAudioTrack> m_track;
  int64_t m_dataStart = 0;
  int64_t m_length = 0;
  REFERENCE_TIME m_currentTime = 0;
  int32_t m_bitCount = 0;
  uint64_t m_bitCache = 0;
  bool m_readFailed = false;
  int64_t m_byteRateTotal = 0;
  AdtsHeader m_firstHeader;
  std::map<int64_t, int32_t> m_framePositions;
  // Set when the whole stream was scanned at open: m_framePositions then
  // holds every frame from the first, in order.
  bool m_frameIndexComplete = false;
};
