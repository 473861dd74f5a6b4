// Hand-made Ogg pages and Vorbis headers for the suites: pages with their
// CRC, the three Vorbis headers (the setup header carrying only the mode
// records that the splitter reads from its end), audio packets of a chosen
// mode, and whole files whose granule positions follow the block sizes.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/support/byte_writer.h"

namespace oggtest {

using aktest::Bytes;

// The header_type_flag bits.
enum PageFlags : uint8_t { kContinued = 1, kFirst = 2, kLast = 4 };

// Bit fields least significant first, as Vorbis packs them.
class LsbBitWriter {
 public:
  LsbBitWriter& bits(int count, uint64_t v);
  Bytes bytes() const { return m_bytes; }

 private:
  Bytes m_bytes;
  size_t m_bitCount = 0;
};

// The CRC of RFC 3533 (polynomial 0x04C11DB7, no reflection) over a page
// whose CRC field is zero.
uint32_t oggCrc(const Bytes& page);

struct Page {
  uint32_t serial = 1;
  uint32_t sequence = 0;
  int64_t granule = -1;
  uint8_t flags = 0;
  std::vector<int> lacing;
  Bytes body;
};
// The page's bytes with its CRC.
Bytes pageBytes(const Page& page);
// A page holding whole packets, each laced in full; with `lastContinues`
// the last one's lacing ends in 255 (its size must be a multiple of 255
// then), so it goes on on the next page.
Page packetPage(uint32_t serial, uint32_t sequence, int64_t granule, uint8_t flags,
                const std::vector<Bytes>& packets, bool lastContinues = false);

// An identification header: type 1, "vorbis", the fields, framing bit.
Bytes identificationHeader(uint32_t rate, int channels, uint8_t blockSizes = 0xB8,
                           uint32_t nominalBitrate = 128000);
// A comment header with `padding` bytes of vendor string.
Bytes commentHeader(size_t padding = 0);
// A setup header whose tail holds the mode count and the mode records of
// `longBlocks` (one per mode), then the framing bit; `head` bytes of
// filler stand for the codebooks before them.
Bytes setupHeader(const std::vector<bool>& longBlocks, size_t head = 16);
// An audio packet of `mode` (in `modeBits` bits) and `length` bytes.
Bytes audioPacket(int mode, int modeBits, size_t length = 12);

// A Vorbis file of one stream: the headers on two pages, then pages of
// audio packets whose granule positions follow the block sizes of the two
// modes (short 256, long 2048 samples).
class VorbisFileBuilder {
 public:
  explicit VorbisFileBuilder(uint32_t serial = 0x1234, uint32_t rate = 44100, int channels = 2);

  // The three header packets on pages 0 and 1, both with granule 0.
  VorbisFileBuilder& headers(size_t commentPadding = 0);
  // A page of audio packets of these modes (0 short, 1 long); its granule
  // position is where the last one ends, or `granule` when it is not -2.
  VorbisFileBuilder& audioPage(const std::vector<int>& modes, uint8_t flags = 0,
                               int64_t granule = -2);
  // The next page takes a sequence number this much higher.
  VorbisFileBuilder& skipSequence(uint32_t count) {
    m_sequence += count;
    return *this;
  }
  // Appends another file (a chained link).
  VorbisFileBuilder& append(const Bytes& other);

  // The samples the packets so far decode to, and the packets' ends.
  int64_t position() const { return m_position; }
  const std::vector<int64_t>& packetEnds() const { return m_ends; }
  const std::vector<size_t>& pageStarts() const { return m_pageStarts; }
  const Bytes& bytes() const { return m_bytes; }
  uint32_t serial() const { return m_serial; }

 private:
  void addPage(const Page& page);

  uint32_t m_serial;
  uint32_t m_rate;
  int m_channels;
  uint32_t m_sequence = 0;
  int64_t m_position = 0;
  int m_previousBlock = 0;
  std::vector<int64_t> m_ends;
  std::vector<size_t> m_pageStarts;
  Bytes m_bytes;
};

}  // namespace oggtest
