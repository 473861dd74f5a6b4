// The WAVE reader. Every chunk size is checked against what the file holds.
#include "host/akencode/wav_reader.h"

#include <cstring>
#include <vector>

namespace {

// Finds the PCM in a RIFF/WAVE file and hands it out in pieces. Opening walks the chunks, parses
// the format and stops at the data chunk with the file positioned on its first PCM byte; reading
// simply goes on from there. The data size and the count already read bound each read, so chunks
// after the data are not returned as sound. Numbers are put together byte by byte, whatever the
// host's byte order.
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// Each byte is widened before its shift, since a high byte of 0x80 or more would not fit a signed
// int. The bytes 44 AC 00 00 give 44100.
uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// The sub-format of an extensible header that means integer PCM.
const uint8_t kPcmSubFormat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                   0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
// A format chunk longer than this is not a PCM format.
const uint32_t kMaxFormatChunk = 4096;
// Writers that stream a WAVE file leave these data sizes: read to the end.
const uint32_t kUnknownDataSizes[] = {0, 0xFFFFFFFFu};

}  // namespace

// Returns false so that callers can record the reason and leave in one statement.
bool CWavReader::fail(const std::string& why) {
  m_error = why;
  return false;
}

bool CWavReader::open(const std::string& path) {
  m_file.open(path, std::ios::binary);
  if (!m_file) return fail("cannot open " + path);
  m_file.seekg(0, std::ios::end);
  const std::streamoff fileSize = m_file.tellg();
  m_file.seekg(0);
  uint8_t header[12];
  if (fileSize < 12 || !m_file.read(reinterpret_cast<char*>(header), 12) ||
      std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 8, "WAVE", 4) != 0)
    return fail(path + " is not a WAVE file");

  bool haveFormat = false;
  uint64_t position = 12;
  const uint64_t end = static_cast<uint64_t>(fileSize);
  // Position never passes the end, so this unsigned subtraction cannot wrap. Fewer than 8 bytes
  // cannot hold a chunk header.
  while (end - position >= 8) {
    uint8_t chunk[8];
    if (!m_file.read(reinterpret_cast<char*>(chunk), 8)) break;
    position += 8;
    const uint32_t size = le32(chunk + 4);
    const uint64_t left = end - position;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      // parseFormat reads the first 16 bytes without a check of its own, and the upper limit
      // bounds the allocation below.
      if (size > left || size < 16 || size > kMaxFormatChunk)
        return fail(path + ": damaged format chunk");
      std::vector<uint8_t> body(size);
      if (!m_file.read(reinterpret_cast<char*>(body.data()), size))
        return fail(path + ": damaged format chunk");
      if (!parseFormat(body.data(), size)) return false;
      haveFormat = true;
      position += size;
      // RIFF pads chunks of odd length to an even one: a 17-byte chunk is followed by one byte its
      // size leaves out.
      if ((size & 1) && position < end) {
        m_file.seekg(1, std::ios::cur);
        position += 1;
      }
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!haveFormat) return fail(path + ": the data chunk comes before the format");
      uint64_t bytes = size;
      if (size > left) {
        bool unknown = false;
        for (uint32_t u : kUnknownDataSizes) unknown |= size == u;
        if (!unknown) return fail(path + ": the data chunk is cut short");
      }
      // With 1000 bytes left, a size of 0 or 0xFFFFFFFF gives 1000 bytes of data, while a size of
      // 2000 has already been refused above.
      if (size == 0 || size > left) bytes = left;
      m_dataBytes = bytes;
      m_dataRead = 0;
      return true;
    } else {
      // Added in 64 bits, because 0xFFFFFFFF plus its pad byte would wrap to 0 in 32.
      const uint64_t skip = static_cast<uint64_t>(size) + (size & 1);
      if (skip > left) break;
      m_file.seekg(static_cast<std::streamoff>(skip), std::ios::cur);
      position += skip;
    }
  }
  return fail(path + (haveFormat ? " has no data chunk" : " has no format chunk"));
}

bool CWavReader::parseFormat(const uint8_t* p, uint32_t size) {
  WORD tag = le16(p);
  if (tag == WAVE_FORMAT_EXTENSIBLE) {
    // The sub-format fills bytes 24 to 39, so a shorter chunk must be turned down before the
    // comparison.
    if (size < 40 || std::memcmp(p + 24, kPcmSubFormat, 16) != 0)
      return fail("the input is not integer PCM");
    tag = WAVE_FORMAT_PCM;
  }
  if (tag != WAVE_FORMAT_PCM) return fail("the input is not integer PCM");
  m_format.wFormatTag = WAVE_FORMAT_PCM;
  m_format.nChannels = le16(p + 2);
  m_format.nSamplesPerSec = le32(p + 4);
  m_format.nAvgBytesPerSec = le32(p + 8);
  m_format.nBlockAlign = le16(p + 12);
  m_format.wBitsPerSample = le16(p + 14);
  m_format.cbSize = 0;
  if (m_format.nChannels == 0 || m_format.nSamplesPerSec == 0 || m_format.wBitsPerSample == 0)
    return fail("the input's format is damaged");
  return true;
}

size_t CWavReader::read(void* buffer, size_t bytes) {
  const uint64_t left = m_dataBytes - m_dataRead;
  if (bytes > left) bytes = static_cast<size_t>(left);
  if (bytes == 0) return 0;
  m_file.read(static_cast<char*>(buffer), static_cast<std::streamsize>(bytes));
  const size_t got = static_cast<size_t>(m_file.gcount());
  m_dataRead += got;
  // The file gave less than its size promised. Lowering the total makes the next call return 0.
  if (got < bytes) m_dataBytes = m_dataRead;
  return got;
}
