// The DTS/AC-3 container.
#include "splitters/dts/dts_container.h"

#include <cmath>
#include <limits>
#include <new>

#include "framework/media_types.h"
#include "platform/crt_rand.h"
#include "platform/valib/ac3_header.h"
#include "platform/valib/dts_header.h"
#include "platform/valib/spdif_header.h"

namespace {

// Gives the packets of a byte stream their times by treating the stream as running at one mean bit
// rate. open attaches the header parsers, has estimateBitrate measure that rate from frames at
// scattered positions, and builds the track from the first frame. After that readNextPackets turns
// byte counts into times and seek turns a time into a byte position, both with m_avgBitrate and
// m_frameSize. Frames come from loadNextFrame, so whoever moves the stream must also drop the
// buffered bytes.
const int kTrackId = 1;
// 100 ns units per second, times 8 bits per byte.
const double kBitTimeUnits = 80000000.0;

// A double held to the 64-bit range, truncated.
int64_t truncateClamped(double value) {
  // The negated test also catches NaN, which fails every such comparison; casting NaN or an
  // out-of-range double to int64_t is undefined.
  if (!(value > -9.2e18)) return std::numeric_limits<int64_t>::min() + 1;
  if (value >= 9.2e18) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(value);
}

}  // namespace

// A failed buffer allocation leaves m_readBuffer null, which open and loadNextFrame turn into
// false.
CDtsContainer::CDtsContainer(const ContainerInput& input)
    : m_input(input), m_readBuffer(new (std::nothrow) uint8_t[kReadBlock]) {
  m_parsers[0] = &valib::spdifHeader;
  m_parsers[1] = &valib::ac3Header;
  m_parsers[2] = &valib::dtsHeader;
}

CDtsContainer::~CDtsContainer() { resetParser(); }

bool CDtsContainer::getTracks(std::vector<scoped_refptr<CTrack>>& tracks) {
  if (!m_track) return false;
  tracks.push_back(m_track.get());
  return true;
}

void CDtsContainer::resetParser() {
  m_streamBuffer.reset();
  m_avgBitrate = 0;
  m_bufferedBytes = m_bufferPos = 0;
  m_probeCount = 0;
  m_syncLimit = 0;
}

void CDtsContainer::dropBufferedBytes() {
  m_bufferedBytes = m_bufferPos = 0;
  m_streamBuffer.resetSync();
}

void CDtsContainer::resetReadState() {
  dropBufferedBytes();
  m_bytesSinceSeek = 0;
}

bool CDtsContainer::loadNextFrame() {
  if (!m_readBuffer || !m_byteStream) return false;
  uint64_t scanned = 0;
  for (;;) {
    if (m_bufferPos < m_bufferedBytes) {
      const uint8_t* begin = m_readBuffer.get() + m_bufferPos;
      const uint8_t* data = begin;
      const bool found = m_streamBuffer.load(&data, m_readBuffer.get() + m_bufferedBytes);
      m_bufferPos = static_cast<int>(data - m_readBuffer.get());
      if (found) return true;
      // Counts the bytes passed without finding a frame, across refills; the search gives up only
      // once both limits are exceeded.
      scanned += static_cast<uint64_t>(data - begin);
      if (m_syncLimit != 0 && scanned > 3 * static_cast<uint64_t>(m_multiHeader.maxFrameSize()) &&
          scanned > m_syncLimit)
        return false;
      if (m_bufferPos < m_bufferedBytes) continue;
    }
    m_bufferPos = 0;
    m_bufferedBytes = 0;
    ULONG read = 0;
    if (m_byteStream->Read(m_readBuffer.get(), kReadBlock, &read) != S_OK) return false;
    // A source that answers with no bytes has reached its end.
    if (read == 0) return false;
    m_bufferedBytes = read < static_cast<ULONG>(kReadBlock) ? static_cast<int>(read) : int(kReadBlock);
  }
}

bool CDtsContainer::estimateBitrate(double tolerance) {
  if (!m_byteStream) return false;
  LONGLONG saved = 0;
  if (FAILED(m_byteStream->GetPosition(&saved))) return false;
  // The first frame supplies the frame interval that bounds the probe positions.
  if (!loadNextFrame()) {
    m_byteStream->Seek(saved);
    return false;
  }
  m_avgBitrate = 0;
  m_probeCount = 0;
  double previous = 0.0;
  LONGLONG length = 0;
  if (FAILED(m_byteStream->GetLength(&length)) || length < 0) length = 0;
  // A probe starts no later than the last whole frame.
  const LONGLONG interval = static_cast<LONGLONG>(m_streamBuffer.frameInterval());
  const LONGLONG lastStart = length > interval ? length - interval : 0;

  for (int probe = 0; probe < kMaxProbes; ++probe) {
    const int r = platform::CrtRand();
    // An r of 32767 gives the length itself, which the next line pulls back to lastStart.
    LONGLONG position = static_cast<LONGLONG>(r * static_cast<double>(length) / 32767.0);
    if (position > lastStart) position = lastStart;
    m_byteStream->Seek(position);
    dropBufferedBytes();
    if (!loadNextFrame()) continue;
    const valib::HeaderInfo& info = m_streamBuffer.headerInfo();
    if (info.samples <= 0) continue;
    ++m_probeCount;
    // Bytes per frame times 8 over the frame's duration: 1792 bytes holding 1536 samples at 48000
    // Hz add 448000 bits per second.
    m_avgBitrate += static_cast<float>(static_cast<double>(m_streamBuffer.frameInterval()) * 8.0 *
                                       info.speakers.sampleRate / info.samples);
    if (tolerance > 1e-20) {
      // The sum over the count is the mean so far, so this is the duration in seconds: 5600000
      // bytes at 448000 bits per second give 100.
      const double estimate = static_cast<double>(length) * 8.0 * m_probeCount / m_avgBitrate;
      if (m_probeCount > 10 && std::fabs(previous - estimate) < tolerance) break;
      previous = estimate;
    }
  }
  if (m_probeCount > 0) m_avgBitrate /= static_cast<float>(m_probeCount);
  // The buffer still holds bytes from the last probe, which would otherwise be parsed as if they
  // stood at the saved position.
  dropBufferedBytes();
  m_byteStream->Seek(saved);
  return m_probeCount > 0;
}

void CDtsContainer::makeTrack(const valib::HeaderInfo& info, size_t frameSize) {
  scoped_refptr<CAudioTrack> track = new CAudioTrack(kTrackId);
  track->m_formatTag = info.speakers.format;
  track->m_subtype =
      info.speakers.format == valib::kFormatAc3 ? FORMAT_DolbyAC3 : MEDIASUBTYPE_DTS;
  track->m_channels = valib::countLowSpeakers(info.speakers.mask);
  track->m_sampleRate = info.speakers.sampleRate;
  track->m_blockAlign = static_cast<int>(frameSize);
  track->m_avgBytesPerSec = 0;
  track->m_bitsPerSample = 0;
  track->createMediaTypes();
  m_track = track;
}

bool CDtsContainer::open() {
  if (m_input.downloading()) return false;
  m_byteStream = m_input.stream.get();
  if (!m_byteStream || !m_readBuffer) return false;

  resetParser();
  m_byteStream->Seek(0);
  m_multiHeader.setParsers(m_parsers, 3);
  if (!m_streamBuffer.setParser(&m_multiHeader)) return true;
  // Set after resetParser, which zeroes it; a limit of 0 lets a search run to the stream's end.
  m_syncLimit = kSyncLimit;

  if (!estimateBitrate(0.5)) return false;
  if (!loadNextFrame()) return false;
  LONGLONG position = 0;
  if (FAILED(m_byteStream->GetPosition(&position))) return false;

  m_estimatedDuration = 0;
  LONGLONG length = 0;
  if (m_probeCount > 0 && SUCCEEDED(m_byteStream->GetLength(&length)) && length > 0 &&
      m_avgBitrate > 0)
    m_estimatedDuration = timeOfBytes(length, 0);

  // The search above read ahead in blocks, so the stream goes back to the start; resetReadState
  // then drops the buffer, after the track has taken the frame's header and size.
  m_byteStream->Seek(0);
  const size_t frameSize = m_streamBuffer.frameSize();
  makeTrack(m_streamBuffer.headerInfo(), frameSize);
  m_frameSize = static_cast<uint16_t>(frameSize);
  // readNextPackets and seek divide by this size.
  if (m_frameSize == 0) return false;

  resetReadState();
  m_duration = m_estimatedDuration > 0 ? m_estimatedDuration
                                       : std::numeric_limits<REFERENCE_TIME>::max();
  return true;
}

REFERENCE_TIME CDtsContainer::timeOfBytes(int64_t bytes, REFERENCE_TIME offset) const {
  return truncateClamped(static_cast<double>(bytes) * kBitTimeUnits / m_avgBitrate +
                         static_cast<double>(offset));
}

bool CDtsContainer::readNextPackets(std::list<boost::intrusive_ptr<CMediaPacket>>& packets) {
  if (!loadNextFrame()) return true;
  const int64_t unit = m_frameSize;
  const size_t size = m_streamBuffer.frameSize();
  // Both ends round down to whole multiples of the first frame's size, and between seeks each
  // start repeats the previous stop, so packets leave no gaps. With 1792-byte frames at 448000
  // bits per second the first packet after a start at 0 runs from 0 to 320000 units, or 32 ms.
  const int64_t before = m_bytesSinceSeek / unit * unit;
  m_bytesSinceSeek += static_cast<int64_t>(size);
  const int64_t after = m_bytesSinceSeek / unit * unit;
  const REFERENCE_TIME start = timeOfBytes(before, m_seekTime);
  const REFERENCE_TIME stop = timeOfBytes(after, m_seekTime);

  boost::intrusive_ptr<CMediaPacket> packet(new (std::nothrow) CMediaPacket(
      kTrackId, m_streamBuffer.frame(), static_cast<int>(size), start, stop, true, false));
  if (!packet || packet->m_data.size() != static_cast<int>(size)) return false;
  packets.push_back(packet);
  return true;
}

bool CDtsContainer::seek(REFERENCE_TIME t) {
  clearPreread();
  m_bufferPos = m_bufferedBytes = 0;
  // Turns away an infinite or NaN rate as well as a missing one.
  if (m_probeCount == 0 || !(8.0 / m_avgBitrate > 1e-20) || m_frameSize == 0) return false;

  m_seekTime = t;
  const double unit = m_frameSize;
  // One second at 448000 bits per second is 56000 bytes, or 31.25 frames of 1792; rounding down
  // gives 31 frames, byte 55552.
  const double frames = std::floor(static_cast<double>(t) * m_avgBitrate / kBitTimeUnits / unit);
  LONGLONG length = 0;
  if (FAILED(m_byteStream->GetLength(&length)) || length < 0) length = 0;
  // A time outside the stream positions at its start or its end.
  const double position = frames * unit;
  m_byteStream->Seek(position <= 0 ? 0
                     : position >= static_cast<double>(length)
                         ? length
                         : static_cast<LONGLONG>(position));
  // Packet times are m_seekTime plus the time of the bytes since the seek, so the count must
  // restart at zero.
  resetReadState();
  preread(t);
  return true;
}

int CDtsContainer::getAverageBitrate() {
  if (m_avgBitrate > 0) {
    // As a float the constant is 2147483648, so whatever stays below it fits an int.
    return m_avgBitrate >= 2147483647.0f ? std::numeric_limits<int>::max()
                                         : static_cast<int>(m_avgBitrate);
  }
  if (!m_byteStream || m_estimatedDuration == 0) return 0;
  LONGLONG length = 0;
  if (FAILED(m_byteStream->GetLength(&length)) || length < 0) return 0;
  const int64_t seconds = m_estimatedDuration / 10000000;
  if (seconds == 0 || length > std::numeric_limits<int64_t>::max() / 8) return 0;
  const int64_t bitrate = length * 8 / seconds;
  return bitrate > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                                   : static_cast<int>(bitrate);
}
