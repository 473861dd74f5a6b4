// The native FLAC container: skips a leading result line and one ID3v2
// tag, reads STREAMINFO into one audio track and the first SEEKTABLE for
// seeking, and hands out one packet per whole FLAC frame, stamped from the
// frame header. Seeks narrow the range with the seek table, then search by
// interpolation over frame positions.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/container_input.h"
#include "framework/media_container.h"
#include "splitters/flac/flac_frame_parser.h"

struct FlacSeekPoint {
  // All ones: a placeholder.
  int64_t sampleNumber = 0;
  // Bytes from the first frame to the target frame.
  int64_t streamOffset = 0;
  int frameSamples = 0;
};

// Called on one thread at a time: the connecting thread for open and
// getTracks, the demuxing thread afterwards.
class CFlacContainer : public CMediaContainer, public CFlacFrameParser {
 public:
  // Holds a reference on the input's byte stream, which must be set.
  explicit CFlacContainer(const ContainerInput& input);
  ~CFlacContainer() override;

  bool open() override;
  // The one track: STREAMINFO's format, codec private "fLaC" and the
  // STREAMINFO block (42 bytes, marked as the last metadata block).
  bool getTracks(std::vector<scoped_refptr<CTrack>>& tracks) override;
  // Reads the first seek table; the seek points stay empty when it is
  // missing, truncated or out of order.
  bool prepareSeeking() override;
  // Lands on the frame that holds t and pre-reads from there.
  bool seek(REFERENCE_TIME t) override;
  // One frame per call. A header that fails its CRC-8 is searched past; a
  // frame that does not parse, or does not end where the next one begins
  // and fails its CRC-16, is handed out whole up to the next sound header
  // for the decoder to refuse. True with no packet at the end of the data.
  bool readNextPackets(std::list<boost::intrusive_ptr<CMediaPacket>>& packets) override;

  const std::vector<FlacSeekPoint>& seekPoints() const { return m_seekPoints; }
  int64_t firstFramePosition() const { return m_firstFramePos; }
  int64_t totalSamples() const { return m_totalSamples; }

 private:
  bool skipResultPrefix();
  bool skipId3v2Tag();
  // A block type of 127 (invalid in the format) fails; the reserved types
  // are walked over like any other block.
  bool readBlockHeader(bool* last, int* type);
  bool skipBlockBody();
  bool findFirstFrame();
  void findSeekPoint(int64_t target, int64_t* lowerPosition, int64_t* upperPosition,
                     int64_t* lowerSample, int64_t* upperSample);
  // The packet of a walked frame [h.position, end), read whole; the stream
  // then stands at end.
  bool makePacket(const FlacFrameHeader& h, int64_t end, MediaPacketPtr* packet);
  // Seeks behind the sync at `from` and finds the next header that passes
  // its CRC-8 and the stream's blocking strategy; *next is its position, or
  // the stream's end when none follows.
  bool findNextSoundHeader(int64_t from, int64_t* next);
  // Whether a sync, or the end of the stream, follows the reader's position.
  bool frameBoundaryFollows();

  CComPtr<ISourceByteStream> m_stream;
  int64_t m_metadataStart = 0;
  int64_t m_streamInfoEnd = 0;
  int64_t m_firstFramePos = 0;
  int m_minFrameSize = 0;
  int m_maxFrameSize = 0;
  int m_channels = 0;
  int m_avgBytesPerSec = 0;
  int64_t m_totalSamples = 0;
  std::vector<FlacSeekPoint> m_seekPoints;
};
