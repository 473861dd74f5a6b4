// One Ogg page (RFC 3533) as read from the file, and the reading of pages
// from the host's byte stream: the capture-pattern search, the 27 header
// bytes, the lacing values and the body. No CRC is checked.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/semi_raw_buffer.h"
#include "platform/dshow/host_interfaces.h"
#include "platform/readers/stream_reader.h"

struct COggPage {
  static constexpr int kHeaderSize = 27;

  // The header bytes as stored; the numbers in it are little-endian.
  uint8_t m_header[kHeaderSize] = {};
  // One value (0 to 255) per segment, in file order; empty when the page
  // was read without its body.
  std::vector<int> m_lacing;
  // The body: the sum of the lacing values in bytes.
  SemiRawBuffer<signed char> m_body;
  // Where the page begins in the file.
  LONGLONG m_position = 0;

  // header_type_flag bit 0: the page starts with the rest of a packet.
  bool continued() const { return (m_header[5] & 0x01) != 0; }
  // Bit 1: the first page of a logical bitstream.
  bool beginsStream() const { return (m_header[5] & 0x02) != 0; }
  // Bit 2: the last page of a logical bitstream.
  bool endsStream() const { return (m_header[5] & 0x04) != 0; }
  // -1 when no packet ends on the page.
  int64_t granulePosition() const;
  uint32_t serialNumber() const;
  uint32_t sequenceNumber() const;
  int segmentCount() const { return m_header[26]; }
  int bodySize() const { return m_body.m_size; }
  const uint8_t* body() const { return reinterpret_cast<const uint8_t*>(m_body.m_data); }
};

// Reads pages one after another through a buffered reader over the byte
// stream. Used by one thread at a time; holds no reference on the stream.
class COggPageReader {
 public:
  // The capture pattern is looked for at this many positions at most.
  static constexpr int kSyncWindow = 65535;
  // Positions looked through with one read.
  static constexpr int kSyncChunk = 4096;

  COggPageReader(ISourceByteStream* stream, IProgressiveDownload* download, LONGLONG length);

  LONGLONG length() const { return m_reader.length(); }
  LONGLONG position() const { return m_reader.tell(); }
  // Clamps to [0, length] and forgets an earlier failed read.
  void setPosition(LONGLONG position);
  // Whether "OggS" stands at the position (which stays where it is).
  bool atCapturePattern();
  // Moves to the next "OggS" within kSyncWindow positions; false (and the
  // position unchanged) when there is none or a read fails first.
  bool resync();
  // The next page; without the body it is skipped and m_lacing left empty.
  // False on a failed read or a wrong capture pattern: the end of the pages.
  bool readPage(COggPage& page, bool withBody);

 private:
  StreamReader m_reader;
};
