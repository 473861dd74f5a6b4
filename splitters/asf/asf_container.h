// The ASF container: reads the Header Object (at most 1 MiB of its body)
// for the one audio track, then the Data Object's fixed-size data packets
// one at a time, each payload of the audio stream a packet timed from the
// data packet's send time. A complete file is indexed at open (one entry
// per data packet in which an audio media object begins); a downloading
// one as far as the download reaches, seeks past it extrapolated.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "framework/container_input.h"
#include "framework/media_container.h"
#include "platform/readers/stream_reader.h"
#include "splitters/asf/asf_data_packet.h"
#include "splitters/asf/asf_objects.h"

struct CAsfIndexEntry {
  // The data packet's file position.
  int64_t m_offset;
  // Its send time in milliseconds from the first data packet's.
  int64_t m_timeMs;
};

// Reads on the thread that connects (open) and on the demuxing thread
// (seek, reads), never both at once; takes no lock.
class CAsfContainer : public CMediaContainer {
 public:
  // Data packets are read into one buffer of the File Properties' Maximum
  // Data Packet Size; a larger size than this reads no packet.
  static constexpr uint32_t kMaxDataPacketSize = 1 << 20;
  // Seeks past the index of a download need this many entries to
  // extrapolate from.
  static constexpr size_t kMinEntriesToExtrapolate = 20;

  // Holds references on the input's reader, byte stream and download
  // interface.
  explicit CAsfContainer(const ContainerInput& input);
  ~CAsfContainer() override;

  // Reads the header; for a complete file (no download interface) indexes
  // every data packet. False without a byte stream, when the file does not
  // start with a Header Object, the header cannot be read or no Data
  // Object follows it. A file without an audio stream opens with no track.
  bool open() override;
  bool getTracks(std::vector<scoped_refptr<CTrack>>& tracks) override;
  bool prepareSeeking() override { return false; }
  // t <= 0: to the first data packet. Else to the indexed packet of the
  // last entry at or before t (the first entry before all of them), pre-read
  // from its time; during a download past the index, to a position
  // extrapolated from it (false with fewer than 20 entries). After any seek
  // delivery starts at a payload that begins a media object.
  bool seek(REFERENCE_TIME t) override;
  // The payloads of the next data packet that has any of the audio stream,
  // id 1, each a packet with the data packet's send time and duration.
  // True with nothing appended at the Data Object's end (the file's end
  // for a Data Object of size 0) and where the file is cut short; false on
  // a malformed data packet or a failed read.
  bool readNextPackets(std::list<boost::intrusive_ptr<CMediaPacket>>& packets) override;

  // Bits per second: the audio stream's average, else the Maximum Bitrate,
  // else 0.
  int getBitrate() const { return m_bitrate; }

  int streamNumber() const { return m_streamNumber; }
  LONGLONG dataStart() const { return m_dataStart; }
  LONGLONG dataEnd() const { return m_dataEnd; }
  uint32_t packetSize() const { return m_packetSize; }
  const std::vector<CAsfIndexEntry>& index() const { return m_index; }

 private:
  enum class PacketRead { kParsed, kEnd, kFailed };

  HRESULT readHeaderObjects();
  void makeTrack(const AsfHeaderInfo& header);
  // Reads and parses the data packet at the position into m_packet.
  PacketRead parseDataPacket();
  // Extends m_index from where the last pass stopped.
  void buildPacketIndex();
  bool seekByExtrapolation(int64_t ms);
  REFERENCE_TIME packetStart() const;

  CComPtr<IAsyncReader> m_reader;
  CComPtr<ISourceByteStream> m_stream;
  CComPtr<IProgressiveDownload> m_download;
  LONGLONG m_length;
  std::unique_ptr<StreamReader> m_in;

  uint8_t m_fileProperties[kAsfFilePropertiesSize] = {};
  uint32_t m_packetSize = 0;
  LONGLONG m_dataStart = 0;
  // Where the data packets end: the Data Object's end, or the file's.
  LONGLONG m_dataEnd = 0;
  std::vector<CAsfIndexEntry> m_index;
  // Where the next index pass starts.
  LONGLONG m_indexEnd = 0;
  int64_t m_firstSendTime = 0;
  bool m_firstSendTimeSeen = false;
  int m_streamNumber = 0;
  int m_bitrate = 0;
  scoped_refptr<CAudioTrack> m_track;

  AsfDataPacket m_packet;
  // The bytes of m_packet: a view of the reader, valid until its next call.
  ByteReader m_packetBytes;
  // Set by a seek: payloads of the audio stream are dropped until one
  // begins a media object.
  bool m_awaitObjectStart = false;
};
