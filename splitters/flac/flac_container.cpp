// The native FLAC container.
#include "splitters/flac/flac_container.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "framework/media_time.h"
#include "framework/track.h"

namespace {

// Reads a native FLAC stream's metadata, cuts its frames into packets and finds the frame for a
// given time. open locates the metadata, getTracks then fills in the stream parameters,
// m_streamInfoEnd and m_firstFramePos, and prepareSeeking and seek depend on these. Reading and
// seeking both let walkFrame measure one frame, after which makePacket goes back and copies its
// bytes. These steps move the one m_reader, so each must leave it where the next one starts.
const int kTrackId = 1;
const int kStreamInfoLength = 34;
const int kStreamInfoType = 0;
const int kSeekTableType = 3;
const int kInvalidBlockType = 127;
const int kSeekPointBytes = 18;
const int64_t kPlaceholder = -1;  // all ones
// A seek that has not converged after this many probes gives up.
const int kMaxSeekProbes = 256;

}  // namespace

CFlacContainer::CFlacContainer(const ContainerInput& input)
    : CFlacFrameParser(input.stream.get()), m_stream(input.stream) {}

CFlacContainer::~CFlacContainer() {}

// --- opening ---

bool CFlacContainer::skipResultPrefix() {
  static const char kPrefix[] = "<RESULT>0</RESULT>\r\n";
  int64_t p = 0;
  if (!m_reader.tell(&p)) return false;
  char bytes[20];
  if (!m_reader.readBytes(bytes, sizeof(bytes))) {
    m_reader.seek(p);
    return false;
  }
  // A match leaves the reader behind the prefix, anything else returns it to p; both count as
  // success.
  if (std::memcmp(bytes, kPrefix, sizeof(bytes)) == 0) return true;
  return m_reader.seek(p);
}

bool CFlacContainer::skipId3v2Tag() {
  int64_t p = 0;
  if (!m_reader.tell(&p)) return false;
  BYTE head[10];
  if (!m_reader.readBytes(head, 3)) {
    m_reader.seek(p);
    return false;
  }
  if (std::memcmp(head, "ID3", 3) != 0) return m_reader.seek(p);
  // Version (2 bytes) and flags, both ignored, then the syncsafe size.
  if (!m_reader.readBytes(head + 3, 7)) {
    m_reader.seek(p);
    return false;
  }
  const BYTE* size = head + 6;
  // A set top bit cannot occur in a syncsafe size, so this is taken as no tag.
  if ((size[0] | size[1] | size[2] | size[3]) & 0x80) return m_reader.seek(p);
  // Seven bits per byte: 00 00 02 01 is 2 * 128 + 1 = 257, to which the end adds the 10 header
  // bytes.
  const int64_t length = static_cast<int64_t>(size[0]) << 21 | size[1] << 14 | size[2] << 7 | size[3];
  const int64_t end = p + 10 + length;
  LONGLONG streamLength = 0;
  if (m_stream->GetLength(&streamLength) == S_OK && end < streamLength) return m_reader.seek(end);
  return m_reader.seek(p);
}

bool CFlacContainer::open() {
  if (!m_reader.seek(0)) return false;
  if (!skipResultPrefix() || !skipId3v2Tag()) return false;
  char marker[4];
  if (!m_reader.readBytes(marker, sizeof(marker)) || std::memcmp(marker, "fLaC", 4) != 0)
    return false;
  return m_reader.tell(&m_metadataStart);
}

bool CFlacContainer::readBlockHeader(bool* last, int* type) {
  uint32_t flag = 0, value = 0;
  if (!m_reader.readBits(1, &flag) || !m_reader.readBits(7, &value)) return false;
  // The byte 0xFF, with which a frame starts, reads as a last block of type 127, so this also
  // stops a walk that has run into the frames.
  if (static_cast<int>(value) == kInvalidBlockType) return false;
  *last = flag != 0;
  *type = static_cast<int>(value);
  return true;
}

bool CFlacContainer::skipBlockBody() {
  uint32_t length = 0;
  return m_reader.readBits(24, &length) && m_reader.skipBits(8 * length);
}

bool CFlacContainer::findFirstFrame() {
  if (m_streamInfoEnd <= 0) return false;
  // The walk below expects a block header at m_streamInfoEnd, so getTracks sets m_firstFramePos
  // itself when STREAMINFO is the last block.
  if (m_firstFramePos > 0) return m_reader.seek(m_firstFramePos);
  if (!m_reader.seek(m_streamInfoEnd)) return false;
  for (;;) {
    bool last = false;
    int type = 0;
    if (!readBlockHeader(&last, &type) || !skipBlockBody()) return false;
    if (last) return m_reader.tell(&m_firstFramePos);
  }
}

bool CFlacContainer::getTracks(std::vector<scoped_refptr<CTrack>>& tracks) {
  if (m_metadataStart <= 0 || !m_reader.seek(m_metadataStart)) return false;
  bool last = false;
  int type = 0;
  uint32_t length = 0;
  if (!readBlockHeader(&last, &type) || type != kStreamInfoType) return false;
  if (!m_reader.readBits(24, &length) || length != kStreamInfoLength) return false;

  uint32_t minBlock, maxBlock, minFrame, maxFrame, rate, channels, bits;
  uint64_t total = 0;
  if (!m_reader.readBitsMasked(16, &minBlock) || !m_reader.readBitsMasked(16, &maxBlock) ||
      !m_reader.readBitsMasked(24, &minFrame) || !m_reader.readBitsMasked(24, &maxFrame) ||
      !m_reader.readBitsMasked(20, &rate) || !m_reader.readBitsMasked(3, &channels) ||
      !m_reader.readBitsMasked(5, &bits) || !m_reader.readBits64(36, &total))
    return false;
  if (minBlock < 16 || maxBlock < minBlock || rate == 0) return false;
  m_minBlockSize = static_cast<int>(minBlock);
  m_maxBlockSize = static_cast<int>(maxBlock);
  m_minFrameSize = static_cast<int>(minFrame);
  m_maxFrameSize = static_cast<int>(maxFrame);
  m_sampleRate = static_cast<int>(rate);
  m_channels = static_cast<int>(channels) + 1;
  m_bitsPerSample = static_cast<int>(bits) + 1;
  m_totalSamples = static_cast<int64_t>(total);
  setFrameByteLimit(m_maxFrameSize);
  // A total of 0 is the format's "unknown": the stream plays to its end.
  m_duration =
      m_totalSamples > 0 ? samplesToTime(m_totalSamples, m_sampleRate) : kUnknownDuration;

  // The 16-byte MD5 signature follows 18 bytes of fields and completes the 34.
  if (!m_reader.skipBits(128) || !m_reader.tell(&m_streamInfoEnd)) return false;
  if (last) m_firstFramePos = m_streamInfoEnd;
  if (!findFirstFrame()) return false;

  LONGLONG streamLength = 0;
  if (m_stream->GetLength(&streamLength) != S_OK) return false;
  const int64_t sampleBytes = static_cast<int64_t>(m_bitsPerSample / 8) * m_channels;
  const int64_t pcmBytes = m_totalSamples * sampleBytes;
  m_avgBytesPerSec = 0;
  // pcmBytes is 0 for an unknown total or samples under 8 bits, and the rate then stays 0.
  if (pcmBytes != 0) {
    // The compressed share of the PCM size times the PCM byte rate: 1058400 bytes of frames for
    // 1764000 bytes of 44100 Hz 16-bit stereo give 0.6 * 176400 = 105840.
    const double rateBytes = static_cast<double>(streamLength - m_firstFramePos) /
                             static_cast<double>(pcmBytes) *
                             static_cast<double>(static_cast<int64_t>(m_sampleRate) * sampleBytes);
    if (rateBytes > 0) m_avgBytesPerSec = rateBytes >= INT_MAX ? INT_MAX : static_cast<int>(rateBytes);
  }

  // The private data is the marker, the block header and STREAMINFO as they stand in the stream,
  // 42 bytes in all.
  const int64_t privateStart = m_metadataStart - 4;
  const int privateLength = static_cast<int>(m_streamInfoEnd - privateStart);
  BYTE codecPrivate[4 + 4 + kStreamInfoLength];
  if (privateLength != static_cast<int>(sizeof(codecPrivate)) || !m_reader.seek(privateStart) ||
      !m_reader.readBytes(codecPrivate, sizeof(codecPrivate)))
    return false;
  // Sets the last-block flag, since no other metadata block goes along.
  codecPrivate[4] |= 0x80;

  scoped_refptr<CAudioTrack> track = new CAudioTrack(kTrackId);
  track->m_sampleRate = m_sampleRate;
  track->m_channels = m_channels;
  track->m_bitsPerSample = m_bitsPerSample;
  // A bit count, as the FLAC types carry it.
  track->m_blockAlign = m_bitsPerSample * m_channels;
  track->m_avgBytesPerSec = m_avgBytesPerSec;
  track->setCodecId("A_FLAC");
  track->setCodecPrivate(codecPrivate, sizeof(codecPrivate));
  track->createMediaTypes();
  tracks.push_back(track.get());
  return true;
}

// --- seek table ---

bool CFlacContainer::prepareSeeking() {
  m_seekPoints.clear();
  if (m_streamInfoEnd <= 0 || m_sampleRate == 0) return false;
  if (!m_reader.seek(m_streamInfoEnd)) return false;
  for (;;) {
    bool last = false;
    int type = 0;
    if (!readBlockHeader(&last, &type)) return false;
    if (type == kSeekTableType) {
      uint32_t length = 0;
      if (!m_reader.readBits(24, &length) || length % kSeekPointBytes != 0) return false;
      for (uint32_t i = 0; i < length / kSeekPointBytes; ++i) {
        uint64_t sample = 0, offset = 0;
        uint32_t samples = 0;
        if (!m_reader.readBits64(64, &sample) || !m_reader.readBits64(64, &offset) ||
            !m_reader.readBits(16, &samples)) {
          m_seekPoints.clear();
          return false;
        }
        FlacSeekPoint point;
        const bool placeholder = sample == ~uint64_t(0);
        if (!placeholder) {
          point.sampleNumber = static_cast<int64_t>(sample);
          point.streamOffset = static_cast<int64_t>(offset);
          point.frameSamples = static_cast<int>(samples);
        } else {
          point.sampleNumber = kPlaceholder;
        }
        // findSeekPoint's binary search needs strictly rising samples. A placeholder compares as
        // the largest value, so a real point after one fails here too and placeholders can only
        // stand at the end, where the loop below removes them.
        if (!m_seekPoints.empty() && !placeholder &&
            sample <= static_cast<uint64_t>(m_seekPoints.back().sampleNumber)) {
          m_seekPoints.clear();
          return false;
        }
        m_seekPoints.push_back(point);
      }
      while (!m_seekPoints.empty() && m_seekPoints.back().sampleNumber == kPlaceholder)
        m_seekPoints.pop_back();
      return true;
    }
    if (!skipBlockBody()) return false;
    if (last) return m_reader.tell(&m_firstFramePos);
  }
}

// Tightens the bounds seek passes in, using the seek points on either side of the target;
// m_seekPoints must not be empty. A position and its sample change together, and a point outside
// the stream leaves both alone.
void CFlacContainer::findSeekPoint(int64_t target, int64_t* lowerPosition,
                                   int64_t* upperPosition, int64_t* lowerSample,
                                   int64_t* upperSample) {
  // A point's position, when it lies inside the stream as known.
  const int64_t streamEnd = *upperPosition;
  auto positionOf = [&](const FlacSeekPoint& point, int64_t* position) {
    // Comparing with the difference avoids adding a huge offset to m_firstFramePos, which could
    // overflow.
    if (point.streamOffset < 0 || point.streamOffset > streamEnd - m_firstFramePos) return false;
    *position = m_firstFramePos + point.streamOffset;
    return true;
  };
  // Finds the first point at or past the target: with points at 0, 4096 and 8192 and a target of
  // 5000 it is the third, so 8192 bounds from above and 4096 from below.
  size_t low = 0, high = m_seekPoints.size();
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    if (m_seekPoints[middle].sampleNumber < target)
      low = middle + 1;
    else
      high = middle;
  }
  int64_t position = 0;
  if (low == m_seekPoints.size()) {
    const FlacSeekPoint& last = m_seekPoints.back();
    if (positionOf(last, &position) && position > *lowerPosition) {
      *lowerPosition = position;
      *lowerSample = last.sampleNumber;
    }
    return;
  }
  const FlacSeekPoint& point = m_seekPoints[low];
  if (point.sampleNumber == target) {
    if (positionOf(point, &position)) {
      *lowerPosition = position;
      *lowerSample = point.sampleNumber;
    }
    if (low + 1 < m_seekPoints.size()) {
      const FlacSeekPoint& next = m_seekPoints[low + 1];
      if (positionOf(next, &position) && position < *upperPosition) {
        *upperPosition = position;
        *upperSample = next.sampleNumber;
      }
    }
    return;
  }
  if (positionOf(point, &position) && position < *upperPosition) {
    *upperPosition = position;
    *upperSample = point.sampleNumber;
  }
  if (low > 0) {
    const FlacSeekPoint& before = m_seekPoints[low - 1];
    if (positionOf(before, &position) && position > *lowerPosition) {
      *lowerPosition = position;
      *lowerSample = before.sampleNumber;
    }
  }
}

// --- frames ---

bool CFlacContainer::makePacket(const FlacFrameHeader& h, int64_t end, MediaPacketPtr* packet) {
  const int64_t size = end - h.position;
  if (size <= 0 || size > m_frameByteLimit) return false;
  // The time comes from the frame's own number, not from a running count, so a lost frame does not
  // shift later ones. Frame 10 of 4096-sample blocks starts at sample 40960.
  const int64_t sample = h.fixedBlockSize
                             ? static_cast<int64_t>(h.frameNumber) * m_minBlockSize
                             : h.sampleNumber;
  const REFERENCE_TIME start = samplesToTime(sample, h.sampleRate);
  const REFERENCE_TIME span = samplesToTime(h.blockSize, h.sampleRate);
  // Tests by subtraction so that start + span cannot overflow.
  const REFERENCE_TIME stop = start > kUnknownDuration - span ? kUnknownDuration : start + span;
  MediaPacketPtr p(new CMediaPacket(kTrackId, nullptr, static_cast<int>(size), start, stop,
                                    true, false));
  if (p->m_data.size() != size) return false;
  // Finding the frame's end has already moved the reader past these bytes, so they are read again
  // from the header on. The reader ends up right behind the frame, where the next walk begins.
  if (!m_reader.seek(h.position) ||
      !m_reader.readBytes(p->m_data.data(), static_cast<uint32_t>(size)))
    return false;
  *packet = p;
  return true;
}

bool CFlacContainer::frameBoundaryFollows() {
  uint32_t next = 0;
  // Peeking leaves the sync code for the next walk. At the stream's end there is nothing left to
  // follow, which counts as a boundary.
  if (!m_reader.peekBits(16, &next)) {
    bool end = false;
    return m_stream->IsEndOfStream(&end) != S_OK || end;
  }
  // Accepts 0xFFF8 and 0xFFF9, which differ in the blocking strategy bit.
  return (next >> 8) == 0xFF && (next & 0xFE) == 0xF8;
}

bool CFlacContainer::findNextSoundHeader(int64_t from, int64_t* next) {
  if (!m_reader.seek(from + 1)) return false;
  for (;;) {
    bool fixed = false;
    if (!findFrameSync(&fixed)) {
      bool end = false;
      LONGLONG length = 0;
      if (m_stream->IsEndOfStream(&end) != S_OK || !end || m_stream->GetLength(&length) != S_OK)
        return false;
      *next = length;
      return true;
    }
    FlacFrameHeader h;
    const bool parsed = readFrameHeader(fixed, &h);
    // The strategy has to match the stream's, where equal block size limits mean fixed blocks.
    if (parsed && h.crcValid && fixed == (m_minBlockSize == m_maxBlockSize)) {
      *next = h.position;
      return true;
    }
    // Resumes one byte later, as a true header may begin inside the false one.
    if (!m_reader.seek(h.position + 1)) return false;
  }
}

bool CFlacContainer::readNextPackets(std::list<boost::intrusive_ptr<CMediaPacket>>& packets) {
  packets.clear();
  for (;;) {
    FlacFrameHeader h;
    int64_t end = 0;
    const FlacWalk walk = walkFrame(&h, &end);
    if (walk == FlacWalk::kNoSync) {
      bool atEnd = false;
      return m_stream->IsEndOfStream(&atEnd) != S_OK || atEnd;
    }
    if (walk == FlacWalk::kWrongStrategy) return false;
    if (walk == FlacWalk::kBadHeader) {
      if (!m_reader.seek(h.position + 1)) return false;
      continue;
    }
    MediaPacketPtr packet;
    if (walk == FlacWalk::kFrame) {
      if (!makePacket(h, end, &packet)) return false;
      // The CRC is computed only when no frame sync follows. Over a whole frame with its stored
      // CRC-16 at the end it comes out as 0.
      if (frameBoundaryFollows() ||
          flacCrc16(reinterpret_cast<const uint8_t*>(packet->m_data.data()),
                    static_cast<size_t>(packet->m_data.size())) == 0) {
        packets.push_back(packet);
        return true;
      }
    }
    // A damaged frame: its bytes up to the next sound header go out whole
    // for the decoder to refuse; a span too long for one frame is dropped.
    int64_t next = 0;
    if (!findNextSoundHeader(h.position, &next)) return false;
    if (next - h.position <= m_frameByteLimit) {
      if (!makePacket(h, next, &packet)) return false;
      packets.push_back(packet);
      return true;
    }
    if (!m_reader.seek(next)) return false;
  }
}

// --- seeking ---

bool CFlacContainer::seek(REFERENCE_TIME t) {
  clearPreread();
  if (m_firstFramePos == 0 || t < 0) return false;

  // An estimated frame size in bytes, by which a probe aims short of the target. Frame sizes of
  // 2000 and 8000 give 5001; without them 4096 samples of 16-bit stereo give 16384 + 64 = 16448.
  int64_t guess;
  if (m_maxFrameSize > 0)
    guess = (static_cast<int64_t>(m_minFrameSize) + m_maxFrameSize) / 2 + 1;
  else if (m_minBlockSize == m_maxBlockSize && m_minBlockSize > 0)
    guess = static_cast<int64_t>(m_bitsPerSample) * m_channels * m_minBlockSize / 8 + 64;
  else
    guess = static_cast<int64_t>(m_bitsPerSample) * m_channels * 4096 / 8 + 64;

  LONGLONG length = 0;
  if (m_stream->GetLength(&length) != S_OK) return false;
  const int64_t target = timeToSamples(t, m_sampleRate);
  if (m_totalSamples > 0 && target >= m_totalSamples) return false;

  int64_t lowerPosition = m_firstFramePos, upperPosition = length;
  int64_t lowerSample = 0;
  // Without a total the bound is one past the target, so that the frame
  // starting at the target can still be found.
  int64_t upperSample = m_totalSamples > 0 ? m_totalSamples : target + 1;
  if (!m_seekPoints.empty())
    findSeekPoint(target, &lowerPosition, &upperPosition, &lowerSample, &upperSample);
  // Equal bounds would make the ratio below divide by zero.
  if (upperSample == lowerSample) ++upperSample;

  bool first = true;
  for (int probe = 0; probe < kMaxSeekProbes; ++probe) {
    if (lowerSample >= upperSample || lowerPosition > upperPosition) return false;
    const double ratio = static_cast<double>(target - lowerSample) /
                         static_cast<double>(upperSample - lowerSample);
    // For samples 0 to 1000000 over bytes 10000 to 5010000, target 250000 and guess 5001, the
    // probe lands at 10000 + 1250000 - 5001 = 1254999.
    const double at = static_cast<double>(lowerPosition) +
                      std::trunc(ratio * static_cast<double>(upperPosition - lowerPosition)) -
                      static_cast<double>(guess);
    int64_t pos;
    if (at >= static_cast<double>(upperPosition))
      pos = upperPosition - 1;
    else
      pos = static_cast<int64_t>(at);
    if (pos < lowerPosition) pos = lowerPosition;
    if (!m_reader.seek(pos)) return false;

    FlacFrameHeader h;
    int64_t end = 0;
    FlacWalk walk;
    while ((walk = walkFrame(&h, &end)) != FlacWalk::kFrame && walk != FlacWalk::kNoSync)
      if (!m_reader.seek(h.position + 1)) return false;
    if (walk == FlacWalk::kNoSync) {
      // No frame begins between the probe and the end: the frame that holds
      // the target begins before the probe.
      bool atEnd = false;
      // A probe already at the lower bound cannot move back any further.
      if (m_stream->IsEndOfStream(&atEnd) != S_OK || !atEnd || pos == lowerPosition) return false;
      upperPosition = pos;
      guess = guess > 0 ? 2 * guess : 16;
      continue;
    }

    const int64_t s = h.sampleNumber;
    const int64_t e = s + h.blockSize;
    if (s <= target && target < e) {
      MediaPacketPtr packet;
      if (!makePacket(h, end, &packet)) return false;
      // Queued before preread runs, since makePacket has left the reader behind this frame.
      m_prereadQueue.push_back(packet);
      return preread(t);
    }
    // The probe came down too late to narrow the range, so the bounds stay and a doubled guess
    // starts the next one earlier. The first probe is let through to set the bounds.
    if (e >= upperSample && !first) {
      if (pos == lowerPosition) return false;
      guess = guess > 0 ? 2 * guess : 16;
      continue;
    }
    first = false;
    if (s < lowerSample) return false;
    if (target < s) {
      // Sample and position bounds both move to the frame's end, so that they describe the same
      // point.
      upperSample = e;
      upperPosition = end;
    } else {
      lowerSample = e;
      lowerPosition = end;
    }
    // The next guess follows the bytes just covered: 6000 from probe to frame end give 4000 + 16 =
    // 4016.
    guess = 2 * (end - pos) / 3 + 16;
  }
  return false;
}
