// The ADTS container.
#include "splitters/aac/aac_container.h"

#include <iterator>
#include <limits>

#include "framework/codecs/aac_config.h"
#include "framework/codecs/aac_program_config.h"
#include "framework/media_time.h"
#include "framework/media_types.h"
#include "platform/dshow/mmreg.h"

namespace {

// Splits a raw ADTS stream into AAC packets. open reads the first header, builds the track from it
// and scans further frames to estimate the duration. findNextFrame is the shared step: it finds
// the next matching header, records the frame in m_framePositions through updateDuration and
// leaves the stream at the payload. The scans then skip that payload, while readNextPackets reads
// it into a packet. Header bits go through a small cache, so the stream has to be moved with
// seekStream, which empties it.
const int kTrackId = 1;
// Lets the second frame start at most two bytes late: a header search needs 7 bytes of window, so
// 9 allows offsets 0, 1 and 2.
const LONGLONG kFirstFrameWindow = 9;
const LONGLONG kScanWindow = 8192;
// The least a stream must hold behind a position for a frame to start there.
const LONGLONG kMinFrameRemainder = 9;
const DWORD kTimedScanMilliseconds = 1000;
const int kStableEstimates = 10;
// How much of the first frame is searched for its program config element.
const int kProgramConfigWindow = 1024;

}  // namespace

CAACContainer::CAACContainer(const ContainerInput& input)
    : m_reader(input.reader), m_stream(input.stream), m_length(input.length) {}

CAACContainer::~CAACContainer() { m_track = nullptr; }

bool CAACContainer::getTracks(std::vector<scoped_refptr<CTrack>>& tracks) {
  if (!m_track) return false;
  tracks.push_back(m_track.get());
  return true;
}

// Bits cached from the old position would otherwise be read as if they came from the new one.
bool CAACContainer::seekStream(LONGLONG position) {
  if (m_stream->Seek(position) != S_OK) return false;
  m_bitCount = 0;
  m_bitCache = 0;
  return true;
}

// Loads whole bytes until enough bits are cached, then takes the oldest ones. After FF F1, a
// 12-bit peek gives 0xFFF and consumes nothing. A failed read returns 0 and sets m_readFailed,
// which stays set until the next header parse.
uint32_t CAACContainer::readBits(int count, bool peek) {
  while (m_bitCount < count) {
    BYTE byte = 0;
    ULONG read = 0;
    if (m_stream->Read(&byte, 1, &read) != S_OK || read != 1) {
      m_readFailed = true;
      return 0;
    }
    m_bitCache = (m_bitCache << 8) | byte;
    m_bitCount += 8;
  }
  const uint32_t value =
      static_cast<uint32_t>(m_bitCache >> (m_bitCount - count)) & ((1u << count) - 1);
  if (!peek) m_bitCount -= count;
  return value;
}

// Searches byte by byte for the sync word, then decodes the header there. The window counts the
// bytes in which the whole short header must fit, so a window of exactly 7 accepts a header only
// at the current position. On success the cache is empty and the stream stands right behind the
// header.
bool CAACContainer::parseAdtsHeader(AdtsHeader* header, LONGLONG window, bool makeTrack) {
  if (window < kAdtsShortHeaderLength) return false;
  m_readFailed = false;
  while (window >= kAdtsShortHeaderLength) {
    if (readBits(12, true) == 0xFFF) break;
    // The 0 from a failed read looks like a missing sync word, so the flag tells the two apart.
    if (m_readFailed) return false;
    readBits(8, false);
    --window;
  }
  if (window < kAdtsShortHeaderLength) return false;

  BYTE bytes[kAdtsLongHeaderLength];
  for (int i = 0; i < kAdtsShortHeaderLength; ++i) bytes[i] = static_cast<BYTE>(readBits(8, false));
  // The second byte tells whether a checksum follows, which makes the header 9 bytes instead of 7.
  int length = adtsHeaderLength(bytes[1]);
  for (int i = kAdtsShortHeaderLength; i < length; ++i)
    bytes[i] = static_cast<BYTE>(readBits(8, false));
  // One check covers all the reads above, since the flag is not reset between them.
  if (m_readFailed || !decodeAdtsHeader(bytes, length, header)) return false;
  if (makeTrack) this->makeTrack(*header);
  return true;
}

// Packets carry no ADTS headers, so the decoder's setup has to travel with the track as an
// AudioSpecificConfig.
void CAACContainer::makeTrack(const AdtsHeader& header) {
  scoped_refptr<CAudioTrack> track = new CAudioTrack(kTrackId);
  track->m_channels = header.channelConfiguration == 7 ? 2 : header.channelConfiguration;
  track->m_sampleRate = header.sampleRate();
  track->m_avgBytesPerSec = header.byteRate;
  track->m_bitsPerSample = 16;
  track->m_blockAlign = header.frameLength;
  track->m_formatTag = WAVE_FORMAT_RAW_AAC1;
  BYTE config[kMaxPceConfigLength];
  int configLength = 0;
  // Configuration 0 means that the channel layout stands in a program config element inside the
  // frame. If none can be read, the config is made from the header alone.
  if (header.channelConfiguration == 0) configLength = readProgramConfig(header, config);
  if (configLength == 0)
    configLength = makeAudioSpecificConfig(header.sampleRate(), header.profile,
                                           header.channelConfiguration, config);
  track->setCodecPrivate(config, configLength);
  track->createMediaTypes();
  m_track = track;
}

int CAACContainer::readProgramConfig(const AdtsHeader& header, BYTE* config) {
  // The stream stands at the frame's payload; it is read once and put back.
  LONGLONG payload = 0;
  if (m_stream->GetPosition(&payload) != S_OK) return 0;
  BYTE block[kProgramConfigWindow];
  const ULONG wanted = static_cast<ULONG>(
      header.payloadLength < kProgramConfigWindow ? header.payloadLength : kProgramConfigWindow);
  ULONG read = 0;
  const HRESULT hr = m_stream->Read(block, wanted, &read);
  // Goes back to the payload, where the caller expects the stream after the header.
  if (!seekStream(payload)) m_readFailed = true;
  if (hr != S_OK || read == 0) return 0;
  int channels = 0;
  return makeAudioSpecificConfigWithPce(header.samplingFrequencyIndex, header.profile, block,
                                        static_cast<int>(read), config, &channels);
}

// On success the stream stands at the payload, and the caller must read or skip it before the next
// call.
bool CAACContainer::findNextFrame(LONGLONG window, int32_t* payloadLength,
                                  int64_t* frameDuration) {
  LONGLONG position = 0;
  if (m_stream->GetPosition(&position) != S_OK) return false;
  // Clamps the window to the end of the stream. Compared this way round, the sum is formed only
  // when it stays within the length.
  const LONGLONG end = window > m_length - position ? m_length : position + window;
  if (position > end - kMinFrameRemainder) return false;
  const LONGLONG candidateWindow = end - position;

  AdtsHeader candidate;
  // Payload bytes can look like a sync word. A header whose id, layer or channel configuration
  // differs from the first frame's is passed over and the search goes on behind it, so
  // m_firstHeader must be set beforehand.
  for (;;) {
    if (!parseAdtsHeader(&candidate, candidateWindow, false)) return false;
    if (candidate.id == m_firstHeader.id && candidate.layer == m_firstHeader.layer &&
        candidate.channelConfiguration == m_firstHeader.channelConfiguration)
      break;
  }
  LONGLONG payload = 0;
  if (m_stream->GetPosition(&payload) != S_OK) return false;
  // updateDuration uses the stream position as the frame's key, so the stream has to stand at the
  // header during that call.
  if (!seekStream(payload - candidate.headerLength())) return false;
  updateDuration(candidate.byteRate);
  if (!seekStream(payload)) return false;
  *payloadLength = candidate.payloadLength;
  // Every frame lasts as long as the first: a damaged frequency index in a
  // later header does not move the packet times.
  *frameDuration =
      m_firstHeader.frameDuration > 0 ? m_firstHeader.frameDuration : candidate.frameDuration;
  return true;
}

// Estimates the duration as the data size over the mean byte rate of the frames seen: 480000 bytes
// at an average of 16000 a second give 30 seconds.
void CAACContainer::updateDuration(int32_t byteRate) {
  LONGLONG position = 0;
  if (m_stream->GetPosition(&position) != S_OK) return;
  // One lookup: a frame counted before is not counted again.
  const auto entry = m_framePositions.try_emplace(position, byteRate);
  if (!entry.second) return;
  m_byteRateTotal += byteRate;
  // While the total is still zero, the frame is taken out again, so it does not count in the
  // average.
  if (m_byteRateTotal == 0) {
    m_framePositions.erase(entry.first);
    return;
  }
  const int64_t average = m_byteRateTotal / static_cast<int64_t>(m_framePositions.size());
  const int64_t bytes = m_length - m_dataStart;
  if (average <= 0 || bytes < 0) return;
  m_duration = scaleClamped(bytes, kUnitsPerSecond, average);
}

bool CAACContainer::open() {
  if (!m_stream) return false;
  if (!seekStream(0)) return false;
  m_dataStart = 0;
  // A length given by the caller is used as it is; only 0 makes the stream be asked.
  if (m_length == 0 && (FAILED(m_stream->GetLength(&m_length)) || m_length < 0)) return false;
  if (!seekStream(m_dataStart)) return false;

  const LONGLONG shortHeader = kAdtsShortHeaderLength;
  const LONGLONG firstWindow =
      m_length - m_dataStart < shortHeader ? m_length - m_dataStart : shortHeader;
  // The window is no longer than a short header, so the stream must begin with a frame for the
  // track to be made.
  if (parseAdtsHeader(&m_firstHeader, firstWindow, true)) {
    LONGLONG position = 0;
    if (m_stream->GetPosition(&position) != S_OK) return false;
    const LONGLONG frameStart = position - m_firstHeader.headerLength();
    // The first frame counts in the estimate and the frame index too.
    if (!seekStream(frameStart)) return false;
    updateDuration(m_firstHeader.byteRate);
    if (!seekStream(frameStart + m_firstHeader.frameLength)) return false;
    int32_t payloadLength = 0;
    int64_t frameDuration = 0;
    // A second frame has to follow closely behind the first, or the first was a chance match and
    // open fails.
    if (!findNextFrame(kFirstFrameWindow, &payloadLength, &frameDuration)) return false;
    m_dataStart = frameStart;
    // Past the second frame's payload, so that the scan starts at a header.
    if (m_stream->GetPosition(&position) != S_OK) return false;
    if (!seekStream(position + payloadLength)) return false;
  } else {
    m_dataStart = 0;
  }

  // A bounded scan refines the duration estimate; it ends after a second or
  // once ten frames in a row leave the estimate as it was.
  REFERENCE_TIME previousDuration = -1;
  int unchanged = 0;
  const DWORD started = GetTickCount();
  int32_t payloadLength = 0;
  int64_t frameDuration = 0;
  while (m_track && findNextFrame(kScanWindow, &payloadLength, &frameDuration)) {
    LONGLONG position = 0;
    if (m_stream->GetPosition(&position) != S_OK) return false;
    // A last frame cut short ends the scan; the frames before it still play.
    if (!seekStream(position + payloadLength)) break;
    // The unsigned difference stays right when the tick counter wraps around.
    if (GetTickCount() - started >= kTimedScanMilliseconds) break;
    unchanged = m_duration == previousDuration ? unchanged + 1 : 0;
    if (unchanged >= kStableEstimates) break;
    previousDuration = m_duration;
  }

  // A source that is still downloading is not scanned to its end. The frame index stays
  // incomplete, and seek falls back on the byte estimate.
  if (FAILED(m_download.QueryFrom(m_reader, IID_IProgressiveDownload))) m_download.Release();
  if (m_download)
    m_stopAtStopPosition = false;
  else if (m_track)
    m_frameIndexComplete = scanAllFrames();
  return true;
}

// Goes on from where the bounded scan stopped; with the frames recorded there, m_framePositions
// then covers the stream. The stream is put back where this scan began, not at the first frame:
// seek does that.
bool CAACContainer::scanAllFrames() {
  LONGLONG start = 0;
  if (m_stream->GetPosition(&start) != S_OK) return false;
  int32_t payloadLength = 0;
  int64_t frameDuration = 0;
  while (findNextFrame(kScanWindow, &payloadLength, &frameDuration)) {
    LONGLONG position = 0;
    if (m_stream->GetPosition(&position) != S_OK) break;
    seekStream(position + payloadLength);
  }
  return seekStream(start);
}

bool CAACContainer::readNextPackets(std::list<boost::intrusive_ptr<CMediaPacket>>& packets) {
  LONGLONG position = 0;
  if (m_stream->GetPosition(&position) != S_OK) return false;
  if (position >= m_length - kMinFrameRemainder) return false;

  int32_t payloadLength = 0;
  int64_t frameDuration = 0;
  LONGLONG previous = -1;
  for (;;) {
    if (m_stream->GetPosition(&position) != S_OK) return false;
    // A failed search moves the stream on, so the loop can get over more than one window of
    // damaged data. If the position has not changed, nothing more can be read.
    if (position == previous) return false;
    previous = position;
    if (position >= m_length - kMinFrameRemainder) return false;
    if (findNextFrame(kScanWindow, &payloadLength, &frameDuration)) break;
  }

  boost::intrusive_ptr<CMediaPacket> packet(
      new CMediaPacket(kTrackId, nullptr, payloadLength, m_currentTime,
                       m_currentTime + frameDuration, true, false));
  // Checked before the read, which writes payloadLength bytes into this storage.
  if (packet->m_data.size() != payloadLength) return false;
  ULONG read = 0;
  if (m_stream->Read(packet->m_data.data(), static_cast<ULONG>(payloadLength), &read) != S_OK ||
      read != static_cast<ULONG>(payloadLength))
    return false;
  packets.push_back(packet);
  // Packet times come from this running clock, which moves on only after a whole payload was read.
  m_currentTime += frameDuration;
  return true;
}

// Takes the frame number from the time and steps through the index to it, relying on its order by
// offset. At 213333 units a frame (1024 samples at 48 kHz), one second falls in frame 46.
bool CAACContainer::findFramePosition(REFERENCE_TIME time, LONGLONG* position) const {
  if (!m_frameIndexComplete || m_firstHeader.frameDuration <= 0) return false;
  const int64_t frame = time / m_firstHeader.frameDuration;
  if (frame >= static_cast<int64_t>(m_framePositions.size())) return false;
  auto entry = m_framePositions.begin();
  std::advance(entry, frame);
  *position = entry->first;
  return true;
}

// Uses the exact frame index if it is complete, otherwise a byte position in proportion to the
// time. Such a position may fall inside a frame; the next findNextFrame searches forward to a
// header.
bool CAACContainer::seek(REFERENCE_TIME time) {
  CMediaContainer::seek(time);
  const int64_t bytes = m_length - m_dataStart;
  LONGLONG framePosition = 0;
  if (time > 0 && findFramePosition(time, &framePosition)) {
    seekStream(framePosition);
    m_currentTime = time;
  } else if (time > 0 && m_duration > 0 && m_duration != std::numeric_limits<int64_t>::max() &&
             bytes > 0) {
    // A third of the way through 480000 bytes gives offset 160000. The product is formed in double
    // because it can exceed 64 bits: a gigabyte times an hour in 100 ns units is about 3.6e19.
    double offset = static_cast<double>(bytes) * static_cast<double>(time) /
                    static_cast<double>(m_duration);
    // A time past the estimated duration leads to the end of the data.
    if (offset > static_cast<double>(bytes)) offset = static_cast<double>(bytes);
    seekStream(m_dataStart + static_cast<int64_t>(offset));
    m_currentTime = time;
  } else {
    // Without a duration there is no byte position for a time: the stream
    // plays from its start, and what lies before the time is pre-roll.
    seekStream(m_dataStart);
    m_currentTime = 0;
  }
  preread(time);
  return true;
}
