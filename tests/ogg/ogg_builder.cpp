// Hand-made Ogg pages and Vorbis headers.
#include "tests/ogg/ogg_builder.h"

namespace oggtest {

// Builds Ogg files bottom up: this writer packs bit fields, the header and packet functions make
// Vorbis packets, packetPage laces them into a Page, and pageBytes turns that into bytes with a
// CRC. VorbisFileBuilder strings the pages together and keeps the sequence number and sample
// position running from call to call, so headers comes before audioPage. Here a new byte starts
// whenever the bit count reaches a multiple of 8; bits(1, 1) and then bits(2, 2) leave 0x05.
LsbBitWriter& LsbBitWriter::bits(int count, uint64_t v) {
  for (int i = 0; i < count; ++i, ++m_bitCount) {
    if (m_bitCount % 8 == 0) m_bytes.push_back(0);
    if ((v >> i) & 1) m_bytes.back() |= static_cast<BYTE>(1u << (m_bitCount % 8));
  }
  return *this;
}

// Starts from 0 and inverts nothing at the end, each byte entering at the top. A single byte 0x01
// is shifted up seven times to 0x80000000, and the eighth step leaves 0x04C11DB7.
uint32_t oggCrc(const Bytes& page) {
  uint32_t crc = 0;
  for (BYTE b : page) {
    crc ^= static_cast<uint32_t>(b) << 24;
    for (int i = 0; i < 8; ++i) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

Bytes pageBytes(const Page& page) {
  aktest::ByteWriter w;
  w.text("OggS").u8(0).u8(page.flags).le64(static_cast<uint64_t>(page.granule)).le32(page.serial)
      .le32(page.sequence).le32(0).u8(page.lacing.size());
  for (int v : page.lacing) w.u8(static_cast<uint64_t>(v));
  w.bytes(page.body);
  Bytes bytes = w.take();
  // The CRC field lies at 4 + 1 + 1 + 8 + 4 + 4 = 22. It was written as zero above because the sum
  // is taken over the page in that state.
  aktest::patchLE(&bytes, 22, oggCrc(bytes), 4);
  return bytes;
}

Page packetPage(uint32_t serial, uint32_t sequence, int64_t granule, uint8_t flags,
                const std::vector<Bytes>& packets, bool lastContinues) {
  Page page;
  page.serial = serial;
  page.sequence = sequence;
  page.granule = granule;
  page.flags = flags;
  for (size_t i = 0; i < packets.size(); ++i) {
    size_t left = packets[i].size();
    const bool open = lastContinues && i + 1 == packets.size();
    // A packet ends with a value below 255: 600 bytes give 255, 255, 90, and 510 bytes give 255,
    // 255, 0. An empty packet gives a single 0. The caller keeps the page within 255 values, as
    // their count is written in one byte.
    while (left >= 255) {
      page.lacing.push_back(255);
      left -= 255;
    }
    if (!open) page.lacing.push_back(static_cast<int>(left));
    aktest::append(&page.body, packets[i]);
  }
  return page;
}

// `blockSizes` holds two powers of two, the short block in the low four bits: 0xB8 means 256 and
// 2,048, the sizes audioPage counts with. The packet is 30 bytes long.
Bytes identificationHeader(uint32_t rate, int channels, uint8_t blockSizes,
                           uint32_t nominalBitrate) {
  return aktest::ByteWriter()
      .u8(1).text("vorbis").le32(0).u8(static_cast<uint64_t>(channels)).le32(rate).le32(0)
      .le32(nominalBitrate).le32(0).u8(blockSizes).u8(1)
      .take();
}

Bytes commentHeader(size_t padding) {
  return aktest::ByteWriter()
      .u8(3).text("vorbis").le32(padding).fill(padding, 'v').le32(0).u8(1)
      .take();
}

Bytes setupHeader(const std::vector<bool>& longBlocks, size_t head) {
  Bytes packet = aktest::ByteWriter().u8(5).text("vorbis").fill(head, 0xA5).take();
  LsbBitWriter bits;
  // The count is stored less one in six bits, so there must be 1 to 64 modes. Each mode takes 1 +
  // 16 + 16 + 8 = 41 bits; two modes with the framing bit make 6 + 82 + 1 = 89 bits, or 12 bytes.
  bits.bits(6, longBlocks.size() - 1);
  for (bool flag : longBlocks) bits.bits(1, flag ? 1 : 0).bits(16, 0).bits(16, 0).bits(8, 0);
  bits.bits(1, 1);
  aktest::append(&packet, bits.bytes());
  return packet;
}

// The first bit is 0 for audio, so the first byte is even, while header packets start with an odd
// one. A `length` too short for the mode bits is raised to fit them.
Bytes audioPacket(int mode, int modeBits, size_t length) {
  Bytes packet = LsbBitWriter().bits(1, 0).bits(modeBits, static_cast<uint64_t>(mode)).bytes();
  packet.resize(length < packet.size() ? packet.size() : length, 0x5A);
  return packet;
}

VorbisFileBuilder::VorbisFileBuilder(uint32_t serial, uint32_t rate, int channels)
    : m_serial(serial), m_rate(rate), m_channels(channels) {}

void VorbisFileBuilder::addPage(const Page& page) {
  m_pageStarts.push_back(m_bytes.size());
  aktest::append(&m_bytes, pageBytes(page));
}

VorbisFileBuilder& VorbisFileBuilder::headers(size_t commentPadding) {
  addPage(packetPage(m_serial, m_sequence++, 0, kFirst,
                     {identificationHeader(m_rate, m_channels)}));
  const Bytes comment = commentHeader(commentPadding);
  const Bytes setup = setupHeader({false, true});
  // A comment header longer than a page goes on over pages of 255 x 255.
  const size_t pageBody = 255 * 255;
  // The last page keeps room for the setup header's segment.
  const size_t lastRoom = 250 * 255;
  if (comment.size() + setup.size() <= lastRoom) {
    addPage(packetPage(m_serial, m_sequence++, 0, 0, {comment, setup}));
  } else {
    size_t at = 0;
    bool continued = false;
    while (comment.size() - at > lastRoom) {
      Page page;
      page.serial = m_serial;
      page.sequence = m_sequence++;
      page.flags = continued ? kContinued : 0;
      // 255 values of 255 end no packet, so the granule position stays at the default of -1.
      page.lacing.assign(255, 255);
      page.body.assign(comment.begin() + static_cast<std::ptrdiff_t>(at),
                       comment.begin() + static_cast<std::ptrdiff_t>(at + pageBody));
      addPage(page);
      at += pageBody;
      continued = true;
    }
    const Bytes rest(comment.begin() + static_cast<std::ptrdiff_t>(at), comment.end());
    Page last = packetPage(m_serial, m_sequence++, 0, kContinued, {rest, setup});
    addPage(last);
  }
  return *this;
}

VorbisFileBuilder& VorbisFileBuilder::audioPage(const std::vector<int>& modes, uint8_t flags,
                                                int64_t granule) {
  std::vector<Bytes> packets;
  for (int mode : modes) {
    const int block = mode ? 2048 : 256;
    // Two neighbouring blocks yield a quarter of their summed sizes: 256 then 2,048 gives 576
    // samples, two long ones 1,024. The first packet yields none, having nothing to overlap with.
    if (m_previousBlock) m_position += (m_previousBlock + block) / 4;
    m_previousBlock = block;
    m_ends.push_back(m_position);
    packets.push_back(audioPacket(mode, 1, 10 + m_ends.size() % 7));
  }
  // -2 asks for the computed position, since -1 is a real value saying that no packet ends on the
  // page. A given `granule` changes the page alone; m_position runs on as before.
  addPage(packetPage(m_serial, m_sequence++, granule == -2 ? m_position : granule, flags, packets));
  return *this;
}

// Just the bytes are added: page starts, packet ends, position and sequence number stay those of
// this builder's own pages.
VorbisFileBuilder& VorbisFileBuilder::append(const Bytes& other) {
  aktest::append(&m_bytes, other);
  return *this;
}

}  // namespace oggtest
