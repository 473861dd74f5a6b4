// The DTS/AC-3 container: finds DTS, AC-3 and IEC 61937 frames with the
// kit's frame synchroniser, estimates the average bit rate from frames at
// pseudo-random positions, and hands out one packet per frame, timed and
// seeked by that bit rate and the byte positions.
#pragma once

#include <cstdint>
#include <memory>

#include "framework/container_input.h"
#include "framework/media_container.h"
#include "platform/valib/multi_header.h"
#include "platform/valib/stream_buffer.h"

class CDtsContainer : public CMediaContainer {
 public:
  enum {
    kReadBlock = 65536,
    // The bytes one frame search may pass over once the parser's own
    // limit (three of its largest frames) is used up.
    kSyncLimit = 1000000,
    kMaxProbes = 100,
  };

  // Holds references on the input's interfaces. The container is refused
  // at open when the source is still downloading or has no byte stream.
  explicit CDtsContainer(const ContainerInput& input);
  ~CDtsContainer() override;

  // Connecting thread.
  bool open() override;
  bool getTracks(std::vector<scoped_refptr<CTrack>>& tracks) override;
  // The mean bit rate of the probes, truncated; without one, the length
  // over the estimated duration in whole seconds; 0 when neither exists.
  int getAverageBitrate();

  // Splitter thread.
  bool prepareSeeking() override { return false; }
  // Positions at the whole frame the mean bit rate puts at `t`; false
  // before a usable bit rate exists.
  bool seek(REFERENCE_TIME t) override;
  // One packet per frame; nothing at the end of the stream. False only
  // when a packet cannot be allocated.
  bool readNextPackets(std::list<boost::intrusive_ptr<CMediaPacket>>& packets) override;

  // Finds the next frame from the read position; false at the end of the
  // stream, on a failed read or when the search passes the sync limit.
  bool loadNextFrame();
  // Probes up to 100 positions; `tolerance` (seconds of estimated
  // duration) ends probing early once more than ten probes agree.
  bool estimateBitrate(double tolerance);
  // Detaches the parser and forgets the estimate.
  void resetParser();
  // Drops the read buffer, the frame search and the bytes counted since the
  // last seek.
  void resetReadState();

  CAudioTrack* track() const { return m_track.get(); }
  float averageBitrate() const { return m_avgBitrate; }
  int probeCount() const { return m_probeCount; }
  REFERENCE_TIME estimatedDuration() const { return m_estimatedDuration; }
  unsigned frameSize() const { return m_frameSize; }

 private:
  void makeTrack(const valib::HeaderInfo& info, size_t frameSize);
  // Empties the read buffer and the synchroniser's partial frame.
  void dropBufferedBytes();
  // The time of `bytes` at the mean bit rate, plus `offset`, truncated and
  // held to the 64-bit range.
  REFERENCE_TIME timeOfBytes(int64_t bytes, REFERENCE_TIME offset) const;

  ContainerInput m_input;
  ISourceByteStream* m_byteStream = nullptr;
  scoped_refptr<CAudioTrack> m_track;
  REFERENCE_TIME m_estimatedDuration = 0;
  valib::MultiHeader m_multiHeader;
  const valib::HeaderParser* m_parsers[3];
  valib::StreamBuffer m_streamBuffer;
  unsigned m_syncLimit = 0;
  std::unique_ptr<uint8_t[]> m_readBuffer;
  int m_bufferedBytes = 0;
  int m_bufferPos = 0;
  int m_probeCount = 0;
  // The sum of the probes' bit rates while probing, then their mean.
  float m_avgBitrate = 0;
  int64_t m_bytesSinceSeek = 0;
  REFERENCE_TIME m_seekTime = 0;
  // The first frame's size: the unit times and seek positions round to.
  uint16_t m_frameSize = 0;
};
