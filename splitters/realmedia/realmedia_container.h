// The RealMedia container: walks the file's chunks up to the first "DATA"
// chunk, builds one audio track per RealAudio stream (RealAudio codecs, AAC
// and AC-3), hands out one packet per data packet unchanged, and seeks
// through the key frames of an "INDX" chunk ahead of the data or of a scan
// of the packets.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/container_input.h"
#include "framework/media_container.h"
#include "platform/readers/stream_reader.h"

// One "MDPR" chunk.
struct RealMediaStreamHeader {
  uint16_t streamNumber = 0;
  std::string mimeType;
  std::vector<uint8_t> typeSpecificData;
};

// The 12-byte head of one data packet (versions 0 and 1 alike).
struct RealMediaPacketHeader {
  uint16_t version = 0;
  uint16_t length = 0;  // the head included
  uint16_t streamNumber = 0;
  uint32_t timestamp = 0;
  uint8_t flags = 0;

  uint32_t payloadSize() const { return length > 12 ? length - 12u : 0; }
};

struct RealMediaIndexEntry {
  uint32_t timestamp = 0;  // the file's own milliseconds
  int64_t offset = 0;      // of the packet in the file
  uint32_t packetNumber = 0;
};

class CRealMediaContainer : public CMediaContainer {
 public:
  // Key-frame flag of a data packet.
  static const uint8_t kKeyFrameFlag = 2;

  // Holds references on the input's reader, byte stream and download
  // interface; reads only through the byte stream.
  explicit CRealMediaContainer(const ContainerInput& input);
  ~CRealMediaContainer() override;

  // Walks the chunks (on the connecting thread). False when the first chunk
  // is not ".RMF", a chunk is a bare RealAudio file, a parsed chunk's
  // fields do not fit in it, or the first data packet cannot be read. A
  // source that ends before its first chunk opens with no streams.
  bool open() override;
  // One track per RealAudio stream with a known codec, track id = stream
  // number + 1 (the id its packets carry). False when there is none.
  bool getTracks(std::vector<scoped_refptr<CTrack>>& tracks) override;
  bool prepareSeeking() override { return false; }
  // To the key frame at or before t (measured from the first packet's
  // time), pre-reading from there; t <= 0 and times before the first key
  // frame go to the first packet. False without packets to seek in.
  bool seek(REFERENCE_TIME t) override;
  // One packet per call; a failed read or an unknown packet version ends the
  // stream (true with nothing appended).
  bool readNextPackets(std::list<boost::intrusive_ptr<CMediaPacket>>& packets) override;

  // The "PROP" average bit rate in bits per second, 0 without one.
  int getBitrate() const;

  const std::vector<RealMediaIndexEntry>& index() const { return m_index; }

 private:
  bool parseBody(uint32_t id, LONGLONG chunkStart, uint32_t chunkSize, bool* endWalk);
  bool parseFileHeader(ByteReader& body, uint32_t chunkSize);
  bool parseProperties(ByteReader& body);
  bool parseStreamHeader(ByteReader& body);
  bool skipContentDescription();
  bool parseData();
  bool parseIndex(LONGLONG bodyEnd);
  // Reads the head of the packet at the current position, which its payload
  // then follows; false on a failed read or a version other than 0 and 1.
  bool readPacketHeader(RealMediaPacketHeader* header);
  int chooseIndexStream() const;
  // Scans packets from where the last scan stopped into m_index, keeping it
  // in increasing time; stops where a download has no data yet.
  void buildIndex();
  // The index entry to seek to for a time in the file's milliseconds; NULL
  // when no entry lies at or before it.
  const RealMediaIndexEntry* findKeyFrame(int64_t target) const;

  CComPtr<IAsyncReader> m_reader;
  CComPtr<ISourceByteStream> m_byteStream;
  CComPtr<IProgressiveDownload> m_download;
  std::unique_ptr<StreamReader> m_in;
  LONGLONG m_length;

  uint32_t m_averageBitRate = 0;
  uint32_t m_maxPacketSize = 0;
  uint32_t m_durationMs = 0;
  std::vector<RealMediaStreamHeader> m_streamHeaders;
  // -1 until the "DATA" chunk is read.
  LONGLONG m_firstPacketPosition = -1;
  uint32_t m_origin = 0;
  std::vector<RealMediaIndexEntry> m_index;
  // Where the next scan of buildIndex starts, the stream it indexes (-1:
  // fixed by the first packet it reads) and whether it reached the end.
  LONGLONG m_scanPosition = -1;
  int m_scanStream = -1;
  bool m_scanComplete = false;
};
