// The Vorbis bitstream: headers, modes and packet durations.
#include "splitters/ogg/vorbis_stream.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "framework/media_time.h"
#include "platform/readers/endian.h"

namespace {

// The Vorbis limit on modes (a 6-bit count less one).
const size_t kMaxModes = 64;
// One mode record: block flag 1, window type 16, transform type 16,
// mapping 8 bits; the 6-bit mode count lies below the first.
const int kModeBits = 41;
const int kModeCountBits = 6;

// The number of binary digits of v.
int bitsOf(uint32_t v) {
  int n = 0;
  while (v) {
    ++n;
    v >>= 1;
  }
  return n;
}

void pushLength(CChunkQueue& queue, uint32_t length) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                            static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
  queue.push(bytes, 4);
}

}  // namespace

uint32_t CVorbisBitReader::read(int n) const {
  int64_t from = m_position;
  int count = n;
  if (n < 0) {
    count = -n;
    from = m_position - count;
    if (from < 0) return 0;
  } else if (m_position + n > m_bits) {
    return 0;
  }
  if (count > 32 || from < 0) return 0;
  uint32_t value = 0;
  for (int i = 0; i < count; ++i) {
    const int64_t bit = from + i;
    value |= static_cast<uint32_t>((m_data[bit >> 3] >> (bit & 7)) & 1) << i;
  }
  return value;
}

CVorbisStream* CVorbisStream::create(const uint8_t* packet, size_t length, CAudioTrack* track) {
  if (!packet || !track || length < kIdentificationSize) return nullptr;
  const uint8_t channels = packet[11];
  const uint32_t rate = readLE32(packet + 12);
  if (channels == 0 || rate == 0) return nullptr;
  CVorbisStream* stream = new (std::nothrow) CVorbisStream();
  if (!stream) return nullptr;
  stream->m_sampleRate = rate;
  stream->m_blockSize0 = 1u << (packet[28] & 0x0F);
  stream->m_blockSize1 = 1u << (packet[28] >> 4);
  stream->m_trackNumber = track->m_id;

  track->setCodecId("A_VORBIS/OGG");
  track->m_sampleRate = static_cast<int>(rate);
  track->m_channels = channels;
  track->m_bitsPerSample = 16;
  track->m_avgBytesPerSec = static_cast<int>(readLE32(packet + 20) >> 3);
  return stream;
}

std::vector<bool> CVorbisStream::parseModes(const uint8_t* packet, size_t length) {
  CVorbisBitReader reader(packet, length);
  reader.m_position = reader.bits();
  // Down to the framing bit, the highest bit set.
  for (;;) {
    if (reader.m_position - 1 < 0) break;
    const uint32_t bit = reader.read(-1);
    reader.m_position -= 1;
    if (bit == 1) break;
  }
  // Mode records from the last back, while they look like mode records
  // (window and transform types 0), with where each one begins.
  std::vector<bool> lastFirst;
  std::vector<int64_t> starts;
  while (reader.m_position >= kModeBits + kModeCountBits && lastFirst.size() < kMaxModes) {
    reader.read(-8);  // mapping
    reader.m_position -= 8;
    const uint32_t transform = reader.read(-16);
    reader.m_position -= 16;
    const uint32_t window = reader.read(-16);
    reader.m_position -= 16;
    const uint32_t blockFlag = reader.read(-1);
    reader.m_position -= 1;
    if (transform != 0 || window != 0) break;
    lastFirst.push_back(blockFlag != 0);
    starts.push_back(reader.m_position);
  }
  // Bits before the modes can look like more records: the count is the
  // largest whose mode-count field below it agrees, else all that were read.
  size_t count = lastFirst.size();
  for (size_t k = lastFirst.size(); k > 0; --k) {
    CVorbisBitReader field(packet, length);
    field.m_position = starts[k - 1];
    if (field.m_position >= kModeCountBits && field.read(-kModeCountBits) == k - 1) {
      count = k;
      break;
    }
  }
  return std::vector<bool>(lastFirst.rend() - static_cast<std::ptrdiff_t>(count), lastFirst.rend());
}

int CVorbisStream::makePacket(MediaPacketPtr* packet, const signed char* data, int length,
                              int streamId, int64_t* samples) {
  *samples = 0;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data);
  if (length > 0 && (bytes[0] & 1)) {
    // A header packet (an audio packet starts with a 0 bit).
    if (!m_deliverHeaders) return 1;
  } else if (length > 0 && !m_modeBlockFlags.empty()) {
    CVorbisBitReader reader(bytes, static_cast<size_t>(length));
    reader.m_position = 1;
    const uint32_t mode =
        reader.read(bitsOf(static_cast<uint32_t>(m_modeBlockFlags.size() - 1)));
    // A mode past the last is a packet the decoder refuses: it yields
    // nothing and leaves the previous block as it was.
    if (mode < m_modeBlockFlags.size()) {
      const uint32_t size = m_modeBlockFlags[mode] ? m_blockSize1 : m_blockSize0;
      if (m_previousBlockSize != 0)
        *samples = (static_cast<int64_t>(m_previousBlockSize) + size) >> 2;
      m_previousBlockSize = size;
    }
  }
  *packet = new CMediaPacket(streamId, data, length, kNoTime, kNoTime, true, false);
  return 0;
}

REFERENCE_TIME CVorbisStream::granuleToTime(int64_t granule) {
  if (granule >= 0) return scaleClamped(granule, kUnitsPerSecond, m_sampleRate);
  if (granule == INT64_MIN) granule = -INT64_MAX;
  return -scaleClamped(-granule, kUnitsPerSecond, m_sampleRate);
}

int CVorbisStream::processPage(const COggPage& page) {
  addPage(page);
  while (MediaPacketPtr packet = popPacket()) {
    if (isReady()) continue;
    const int size = packet->m_data.m_size;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(packet->m_data.m_data);
    pushLength(m_headerStore, static_cast<uint32_t>(size));
    if (size > 0) m_headerStore.push(bytes, size);
    if (size >= 6 && bytes[0] == 5) m_modeBlockFlags = parseModes(bytes, static_cast<size_t>(size));
    m_headerPackets.push_back(packet);
  }
  return 0;
}

bool CVorbisStream::isReady() { return m_headerPackets.size() > 2; }

void CVorbisStream::setupTrack(CAudioTrack* track) {
  std::vector<signed char> bytes(static_cast<size_t>(m_headerStore.size()));
  const int read = m_headerStore.read(bytes.data(), static_cast<int>(bytes.size()));
  track->setCodecPrivate(bytes.data(), read < 0 ? 0 : read);
  track->createMediaTypes();
}
