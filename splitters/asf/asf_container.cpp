// The ASF container.
#include "splitters/asf/asf_container.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "framework/media_time.h"

namespace {

// Turns an ASF file into timed audio packets. open reads the header, makes the audio track and
// fixes the range from m_dataStart to m_dataEnd in which data packets lie. readNextPackets and
// buildPacketIndex both go through parseDataPacket, so they share the reader's position and
// m_packet, and an index pass has to put the position back when it is done. seek picks a position
// from the index or extrapolates one, and the next read goes on from there.
constexpr size_t kMaxHeaderBody = 0x100000;
constexpr int64_t kUnitsPerMillisecond = 10000;

}  // namespace

CAsfContainer::CAsfContainer(const ContainerInput& input)
    : m_reader(input.reader),
      m_stream(input.stream),
      m_download(input.download),
      m_length(input.length) {}

CAsfContainer::~CAsfContainer() {}

bool CAsfContainer::open() {
  if (!m_stream) return false;
  m_in.reset(new (std::nothrow) StreamReader(m_stream.get(), m_download.get(), m_length));
  if (!m_in || FAILED(readHeaderObjects())) return false;
  m_dataStart = m_in->tell();
  m_indexEnd = m_dataStart;
  if (!m_download) buildPacketIndex();
  // The index gives the last entry's send time, so 180000 ms becomes 1800000000 units. During a
  // download no index exists yet at this point, and the header's send duration, already in 100 ns
  // units, is used instead.
  const int64_t duration =
      !m_index.empty()
          ? m_index.back().m_timeMs * kUnitsPerMillisecond
          : static_cast<int64_t>(readLE64(m_fileProperties + kAsfSendDurationOffset));
  m_duration = duration > 0 ? duration : kUnknownDuration;
  return true;
}

HRESULT CAsfContainer::readHeaderObjects() {
  std::memset(m_fileProperties, 0, sizeof(m_fileProperties));
  uint8_t head[kAsfHeaderObjectSize];
  if (!m_in->seek(0) || !m_in->read(head, sizeof(head))) return E_FAIL;
  if (std::memcmp(head, kAsfHeaderObject.bytes, sizeof(AsfGuid)) != 0) return E_FAIL;
  // The stored size counts the 30 bytes just read: 5030 leaves a body of 5000, and a size below 30
  // goes negative and is refused.
  const int64_t body = static_cast<int64_t>(readLE32(head + 16)) - kAsfHeaderObjectSize;
  if (body < 0) return E_FAIL;
  const size_t kept = static_cast<size_t>(std::min<int64_t>(body, kMaxHeaderBody));
  std::vector<uint8_t> bytes;
  AsfHeaderInfo header;
  {
    // The view is valid until the reader's next call, so it is parsed before the skip below;
    // header holds copies of what it needs.
    ByteReader view;
    if (!m_in->view(kept, &view)) return E_FAIL;
    parseAsfHeaderBody(view.data(), view.size(), &header);
  }
  // Passes over what the limit left unparsed, so that the reader stands at the Data Object: of a
  // body of 0x180000 bytes, 0x100000 are parsed and 0x80000 skipped.
  if (!m_in->skip(body - static_cast<int64_t>(kept))) return E_FAIL;

  // The Data Object follows the header; its size bounds the data packets.
  const LONGLONG dataObject = m_in->tell();
  uint8_t guid[sizeof(AsfGuid)];
  if (!m_in->read(guid, sizeof(guid)) ||
      std::memcmp(guid, kAsfDataObject.bytes, sizeof(AsfGuid)) != 0)
    return E_FAIL;
  const uint64_t dataSize = m_in->le64();
  // 50 - 16 - 8 leaves 26 bytes to pass, after which the reader stands at the first data packet;
  // open takes m_dataStart from there.
  m_in->skip(kAsfDataObjectHeaderSize - sizeof(AsfGuid) - 8);  // file id, packet count, reserved
  if (!m_in->ok()) return E_FAIL;
  // A size of 0 (a live or unfinished file) leaves the end to the file.
  m_dataEnd = m_length;
  // An object at 5030 with size 100000 in a file of 200000 bytes ends at 105030. A size that
  // reaches the file's end or runs past it keeps m_length.
  if (dataSize >= kAsfDataObjectHeaderSize &&
      dataSize < static_cast<uint64_t>(m_length - dataObject))
    m_dataEnd = dataObject + static_cast<LONGLONG>(dataSize);

  std::memcpy(m_fileProperties, header.fileProperties, sizeof(m_fileProperties));
  m_packetSize = readLE32(m_fileProperties + kAsfMaxPacketSizeOffset);
  m_bitrate = header.bitrate;
  if (header.hasAudio) makeTrack(header);
  return S_OK;
}

void CAsfContainer::makeTrack(const AsfHeaderInfo& header) {
  m_streamNumber = header.streamNumber;
  // Track id 1 must match the id readNextPackets gives its packets. The ASF stream number serves
  // to pick payloads and is not the track id.
  m_track = new (std::nothrow) CAudioTrack(1);
  if (!m_track) return;
  m_track->m_formatTag = header.formatTag;
  m_track->m_channels = header.channels;
  // Capped before the cast, since a larger unsigned value would turn into a negative int.
  m_track->m_sampleRate = static_cast<int>(std::min<uint32_t>(header.sampleRate, INT32_MAX));
  m_track->m_avgBytesPerSec =
      static_cast<int>(std::min<uint32_t>(header.avgBytesPerSec, INT32_MAX));
  m_track->m_blockAlign = header.blockAlign;
  m_track->m_bitsPerSample = header.bitsPerSample;
  if (!header.codecPrivate.empty())
    m_track->setCodecPrivate(header.codecPrivate.data(),
                             static_cast<int>(header.codecPrivate.size()));
  m_track->createMediaTypes();
}

bool CAsfContainer::getTracks(std::vector<scoped_refptr<CTrack>>& tracks) {
  if (!m_track || m_track->m_mediaTypes.empty()) return false;
  tracks.push_back(m_track.get());
  return true;
}

CAsfContainer::PacketRead CAsfContainer::parseDataPacket() {
  // Refused before any read. A file with such a packet size still opens, but its index stays empty
  // and readNextPackets returns false.
  if (m_packetSize < 2 || m_packetSize > kMaxDataPacketSize) return PacketRead::kFailed;
  const LONGLONG position = m_in->tell();
  // With a packet size of 3000 and 2000 bytes left before m_dataEnd, this is a normal end and not
  // a failure.
  if (position + static_cast<LONGLONG>(m_packetSize) > m_dataEnd) return PacketRead::kEnd;
  if (!m_in->view(m_packetSize, &m_packetBytes)) {
    // A file cut short ends inside its last data packet.
    return position + static_cast<LONGLONG>(m_packetSize) > m_in->length() ? PacketRead::kEnd
                                                                           : PacketRead::kFailed;
  }
  if (!parseAsfDataPacket(m_packetBytes.data(), m_packetBytes.size(), &m_packet))
    return PacketRead::kFailed;
  // Times count from the first packet parsed. Reading and indexing both begin at m_dataStart, and
  // seek runs an index pass before it extrapolates, so this is the file's first data packet.
  if (!m_firstSendTimeSeen) {
    m_firstSendTime = m_packet.sendTime;
    m_firstSendTimeSeen = true;
  }
  return PacketRead::kParsed;
}

REFERENCE_TIME CAsfContainer::packetStart() const {
  return (static_cast<int64_t>(m_packet.sendTime) - m_firstSendTime) * kUnitsPerMillisecond;
}

bool CAsfContainer::readNextPackets(std::list<boost::intrusive_ptr<CMediaPacket>>& packets) {
  // Without an audio stream there is nothing to deliver.
  if (!m_in || !m_track) return false;
  bool appended = false;
  // An empty list with true means the end of the data, so data packets that carry nothing for this
  // stream are passed over here instead of being returned as empty results.
  while (!appended) {
    const PacketRead read = parseDataPacket();
    if (read == PacketRead::kFailed) return false;
    if (read == PacketRead::kEnd) return true;
    const REFERENCE_TIME start = packetStart();
    const REFERENCE_TIME stop = start + static_cast<int64_t>(m_packet.duration) * kUnitsPerMillisecond;
    for (const AsfPayload& payload : m_packet.payloads) {
      if (payload.stream != m_streamNumber) continue;
      // After a seek the data packet may open with the tail of an object whose beginning was not
      // read; such payloads are dropped until an object starts.
      if (m_awaitObjectStart) {
        if (!payload.objectStart) continue;
        m_awaitObjectStart = false;
      }
      boost::intrusive_ptr<CMediaPacket> packet(new (std::nothrow) CMediaPacket(
          1, m_packetBytes.data() + payload.offset, static_cast<int>(payload.size), start, stop,
          payload.keyFrame, false));
      if (!packet || packet->m_data.m_size != static_cast<int>(payload.size)) return false;
      packets.push_back(packet);
      appended = true;
    }
  }
  return true;
}

void CAsfContainer::buildPacketIndex() {
  // The pass runs between reads, so the position is saved here and restored at the end. m_packet
  // and m_packetBytes are overwritten and not restored.
  const LONGLONG saved = m_in->tell();
  m_in->clearFailure();
  if (m_in->seek(m_indexEnd)) {
    for (;;) {
      const LONGLONG position = m_in->tell();
      if (m_download) {
        LONGLONG available = 0;
        m_download->GetAvailableLength(position, &available);
        // Stops before a data packet that has not fully arrived; a later pass takes it up again
        // from m_indexEnd.
        if (available < static_cast<LONGLONG>(m_packetSize)) break;
      }
      if (parseDataPacket() != PacketRead::kParsed) break;
      // Moves on after a parsed packet alone, so a packet that failed or was incomplete is tried
      // again by the next pass and none is indexed twice.
      m_indexEnd = m_in->tell();
      const auto begins = std::find_if(
          m_packet.payloads.begin(), m_packet.payloads.end(), [this](const AsfPayload& p) {
            return p.stream == m_streamNumber && p.objectStart;
          });
      if (begins != m_packet.payloads.end())
        m_index.push_back({position, packetStart() / kUnitsPerMillisecond});
    }
  }
  m_in->clearFailure();
  m_in->seek(saved);
}

bool CAsfContainer::seek(REFERENCE_TIME t) {
  clearPreread();
  if (!m_in) return false;
  m_in->clearFailure();
  // Set ahead of the returns below, so it also applies to a seek to the start.
  m_awaitObjectStart = true;
  if (t <= 0) return m_in->seek(m_dataStart);
  const int64_t ms = t / kUnitsPerMillisecond;
  // The index is extended when the target lies past its last entry. If it still does afterwards, a
  // download tries extrapolation, and otherwise the search below settles on the last entry.
  if (m_index.empty() || m_index.back().m_timeMs < ms) {
    buildPacketIndex();
    if (m_download) {
      if (m_index.size() < kMinEntriesToExtrapolate) return false;
      if (m_index.back().m_timeMs < ms && seekByExtrapolation(ms)) return true;
    }
  }
  if (m_index.empty()) return true;
  auto after = std::find_if(m_index.begin(), m_index.end(),
                            [ms](const CAsfIndexEntry& e) { return e.m_timeMs > ms; });
  // With entries at 0, 200 and 400 ms and a target of 250, after stands at 400 and the entry at
  // 200 is taken; a target past 400 takes the last one.
  const CAsfIndexEntry& entry = after == m_index.begin() ? m_index.front() : *(after - 1);
  if (!m_in->seek(entry.m_offset)) return false;
  preread(entry.m_timeMs * kUnitsPerMillisecond);
  return true;
}

bool CAsfContainer::seekByExtrapolation(int64_t ms) {
  // Whole steps of the distance between the first two entries of different
  // times; none such: no rate to extrapolate with.
  const CAsfIndexEntry& first = m_index.front();
  const auto second = std::find_if(m_index.begin(), m_index.end(), [&first](const CAsfIndexEntry& e) {
    return e.m_timeMs > first.m_timeMs;
  });
  if (second == m_index.end()) return false;
  // With the first entries at 0 and 100 ms and the second 3000 bytes past m_dataStart, a target of
  // 1050 ms gives 10 steps and a distance of 30000 bytes. Indexed packets lie whole packet sizes
  // from m_dataStart, so whole steps land on a packet boundary; a fractional step could land
  // inside a packet.
  const int64_t steps = ms / (second->m_timeMs - first.m_timeMs);
  const int64_t span = second->m_offset - m_dataStart;
  int64_t distance;
  // Past the data the stream ends at once.
  LONGLONG position = m_dataEnd;
  // An overflowing product or a distance past the data keeps m_dataEnd, where the next read
  // reports the end.
  if (!__builtin_mul_overflow(steps, span, &distance) && distance < m_dataEnd - m_dataStart)
    position = m_dataStart + distance;
  return m_in->seek(std::min<LONGLONG>(position, m_in->length()));
}
