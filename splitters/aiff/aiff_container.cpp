// The AIFF/AIFC/.snd container.
#include "splitters/aiff/aiff_container.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "framework/media_time.h"
#include "platform/dshow/mmreg.h"
#include "platform/readers/endian.h"

namespace {

// Parses an AIFF, AIFC or .snd header into one audio track, then delivers the big-endian samples
// as little-endian PCM packets. open picks the header reader by the first four bytes; either
// reader sets the data range, the track's raw format and the sample converter, and open checks
// these before it derives the frame and packet sizes. readNextPackets keeps no counter of its own:
// it takes its place and the packet's times from the stream position, so seek moves the stream and
// clears the cut-short flag. Playback needs a successful open first, because the sizes and rate
// used as divisors are set there.
const int kTrackId = 1;
const int32_t kFramesPerPacket = 1024;
// The form's id, size and type take 4 bytes each, so the first chunk header stands at byte 12.
const int64_t kFirstChunk = 12;
const int64_t kChunkHeader = 8;
const uint32_t kMaxCommSize = 512;
const double kMinRate = 1000;
const double kMaxRate = 10000000;
const int kMaxChannels = 256;
// The .snd data size that means "up to the end of the file".
const uint32_t kSndUnknownSize = 0xFFFFFFFF;

// These are the widths swapSampleBytes has a case for, so a new width has to be added in both
// places.
bool isPcmWidth(int bits) { return bits == 8 || bits == 16 || bits == 24 || bits == 32; }

}  // namespace

CAiffContainer::CAiffContainer(const ContainerInput& input) : m_reader(input.reader) {
  m_stream = input.stream;
}

CAiffContainer::~CAiffContainer() { m_track = nullptr; }

bool CAiffContainer::getTracks(std::vector<scoped_refptr<CTrack>>& tracks) {
  if (!m_track) return false;
  tracks.push_back(m_track.get());
  return true;
}

// A short read counts as a failure here, which suits headers. readNextPackets calls Read itself
// because it can still use part of a packet.
bool CAiffContainer::readBytes(void* buffer, ULONG count) {
  ULONG read = 0;
  return m_stream->Read(buffer, count, &read) == S_OK && read == count;
}

CAudioTrack* CAiffContainer::makeTrack() {
  if (!m_track) m_track = new CAudioTrack(kTrackId);
  return m_track.get();
}

double CAiffContainer::convertFromIeeeExtended(const uint8_t bytes[10]) {
  const int exponent = ((bytes[0] & 0x7F) << 8) | bytes[1];
  const uint32_t high = readBE32(bytes + 2);
  const uint32_t low = readBE32(bytes + 6);
  double value;
  if (exponent == 0 && high == 0 && low == 0) {
    value = 0;
  } else if (exponent == 0x7FFF) {
    value = (high == 0 && low == 0) ? std::numeric_limits<double>::infinity()
                                     : std::numeric_limits<double>::quiet_NaN();
  } else {
    // The 64-bit mantissa has an explicit integer bit, so each half is scaled by its own power of
    // two. For 44,100 Hz the exponent is 0x400E and the high half 0xAC440000: 0x400E - 16383 - 31
    // is -16, which leaves 0xAC44, or 44,100.
    value = std::ldexp(static_cast<double>(high), exponent - 16383 - 31) +
            std::ldexp(static_cast<double>(low), exponent - 16383 - 63);
  }
  return (bytes[0] & 0x80) ? -value : value;
}

// Each call walks the chunks again from byte 12, so COMM and SSND may come in either order. A size
// with its top bit set, or a chunk to be skipped that runs past the end, stops the search with 0.
uint32_t CAiffContainer::findChunk(uint32_t id, int64_t fileSize) {
  if (fileSize <= kFirstChunk + kChunkHeader) return 0;
  if (m_stream->Seek(kFirstChunk) != S_OK) return 0;
  // The position is that of the chunk's data, 8 bytes ahead of the header about to be read. A
  // first chunk of 18 bytes has its data at 20, so the next header is at 38 and its data at 46.
  int64_t position = kFirstChunk + kChunkHeader;
  while (position < fileSize) {
    uint8_t header[8];
    if (!readBytes(header, sizeof header)) return 0;
    const uint32_t size = readBE32(header + 4);
    if (size & 0x80000000u) return 0;
    if (readBE32(header) == id)
      return static_cast<uint32_t>(std::min<int64_t>(size, fileSize - position));
    // Chunks are padded to an even size.
    const int64_t next = position + size + (size & 1);
    if (next > fileSize) return 0;
    if (m_stream->Seek(next) != S_OK) return 0;
    position = next + kChunkHeader;
  }
  return 0;
}

bool CAiffContainer::readAiffHeader(bool isAifc, int64_t fileSize) {
  const uint32_t commSize = findChunk(fourCC("COMM"), fileSize);
  if (commSize < (isAifc ? 22u : 18u) || commSize >= kMaxCommSize) return false;
  uint8_t comm[22];
  if (!readBytes(comm, isAifc ? 22 : 18)) return false;
  // The compression id follows the 18 bytes that AIFF and AIFC have in common.
  if (isAifc && readBE32(comm + 18) != fourCC("NONE")) return false;

  CAudioTrack* track = makeTrack();
  track->m_channels = readBE16(comm);
  // The frame count in bytes 2 to 5 is not used; the length comes from the SSND chunk's size.
  track->m_bitsPerSample = readBE16(comm + 6);
  // The rate is range-checked before it becomes an integer; one outside
  // the range becomes 0, which open refuses.
  const double rate = convertFromIeeeExtended(comm + 8);
  // A NaN fails both comparisons and so becomes 0 too.
  track->m_sampleRate = rate >= kMinRate && rate <= kMaxRate ? static_cast<int>(rate) : 0;

  const uint32_t soundSize = findChunk(fourCC("SSND"), fileSize);
  if (soundSize <= 8) return false;
  uint8_t ssnd[8];
  if (!readBytes(ssnd, sizeof ssnd)) return false;
  const uint32_t offset = readBE32(ssnd);
  // The sum is taken in 64 bits, so a huge offset cannot wrap around and pass the test.
  if (static_cast<uint64_t>(offset) + 8 > soundSize) return false;
  LONGLONG position = 0;
  if (m_stream->GetPosition(&position) != S_OK) return false;
  if (offset != 0 && m_stream->Seek(position + offset) != S_OK) return false;
  m_dataStart = position + offset;
  // The chunk's size includes the 8 bytes just read and the offset gap. A size of 4,104 with
  // offset 0 leaves 4,096 bytes of samples.
  m_dataLength = static_cast<int64_t>(soundSize) - offset - 8;
  m_sampleConverter = &CAiffContainer::swapSampleBytes;
  return true;
}

bool CAiffContainer::readSndHeader(int64_t fileSize) {
  uint8_t fields[20];
  if (!readBytes(fields, sizeof fields)) return false;
  m_dataStart = readBE32(fields);
  const uint32_t size = readBE32(fields + 4);
  // This keeps the subtraction below from going negative.
  if (m_dataStart > fileSize) return false;
  // An unknown size, or one larger than the file, runs to the end of it.
  m_dataLength = size == kSndUnknownSize || size > fileSize - m_dataStart
                     ? fileSize - m_dataStart
                     : static_cast<int64_t>(size);
  const uint32_t encoding = readBE32(fields + 8);
  const uint32_t rate = readBE32(fields + 12);
  const uint32_t channels = readBE32(fields + 16);

  int bits;
  switch (encoding) {
    case 2: bits = 8; break;
    case 3: bits = 16; break;
    case 4: bits = 24; break;
    case 5: bits = 32; break;
    // mu-law, A-law and float samples cannot be delivered as PCM: the
    // file is refused, so that another filter may take it.
    default: return false;
  }
  CAudioTrack* track = makeTrack();
  // A rate or channel count out of range becomes 0 rather than being narrowed to int, and open
  // then refuses it.
  track->m_sampleRate = rate <= kMaxRate ? static_cast<int>(rate) : 0;
  track->m_channels = channels <= static_cast<uint32_t>(kMaxChannels) ? static_cast<int>(channels) : 0;
  track->m_bitsPerSample = bits;
  m_sampleConverter = &CAiffContainer::swapSampleBytes;
  return true;
}

bool CAiffContainer::open() {
  if (!m_stream) return false;
  LONGLONG fileSize = 0;
  if (FAILED(m_stream->GetLength(&fileSize)) || fileSize <= 0) return false;
  if (m_stream->Seek(0) != S_OK) return false;
  uint8_t magic[4];
  if (!readBytes(magic, sizeof magic)) return false;

  bool parsed = false;
  if (readBE32(magic) == fourCC("FORM")) {
    uint8_t form[8];
    if (!readBytes(form, sizeof form)) return false;
    // The form size does not count the id and the size field, hence the 8: a form of 1,000 bytes
    // in a file of 1,200 ends the search at 1,008. A size of 0 leaves the file's length as the
    // limit.
    const uint32_t formSize = readBE32(form);
    // Nothing behind the form is searched.
    if (formSize != 0 && fileSize - 8 > formSize) fileSize = static_cast<int64_t>(formSize) + 8;
    const uint32_t formType = readBE32(form + 4);
    if (formType == fourCC("AIFF"))
      parsed = readAiffHeader(false, fileSize);
    else if (formType == fourCC("AIFC"))
      parsed = readAiffHeader(true, fileSize);
  } else if (readBE32(magic) == fourCC(".snd")) {
    parsed = readSndHeader(fileSize);
  }
  if (!parsed || !m_track) return false;

  CAudioTrack* track = m_track.get();
  if (track->m_sampleRate < kMinRate || track->m_sampleRate > kMaxRate) return false;
  if (!isPcmWidth(track->m_bitsPerSample)) return false;
  if (track->m_channels < 1 || track->m_channels > kMaxChannels) return false;

  // The checks above make this at least 1, so it can serve as a divisor. Its maximum is 4 * 256 =
  // 1,024 bytes, which keeps a packet within 1 MiB.
  m_frameBytes = track->m_bitsPerSample / 8 * track->m_channels;
  // A partial frame at the end is dropped: with 4-byte frames, 4,099 bytes become 4,096.
  m_dataLength -= m_dataLength % m_frameBytes;
  if (m_dataLength <= 0) return false;
  m_sampleRate = track->m_sampleRate;
  m_framesPerPacket = kFramesPerPacket;
  m_packetBytes = kFramesPerPacket * m_frameBytes;
  m_dataDuration = samplesToTime(m_dataLength / m_frameBytes, m_sampleRate);
  m_duration = m_dataDuration;

  // 1,024-byte frames at 10,000,000 Hz exceed 32 bits, so the product is made in 64 and capped.
  const int64_t byteRate = static_cast<int64_t>(m_frameBytes) * m_sampleRate;
  track->m_avgBytesPerSec =
      static_cast<int>(std::min<int64_t>(byteRate, std::numeric_limits<int>::max()));
  track->m_formatTag = WAVE_FORMAT_PCM;
  track->m_blockAlign = m_frameBytes;
  track->createMediaTypes();

  m_packetBuffer.assign(static_cast<size_t>(m_packetBytes), 0);
  m_cutShort = false;
  return m_stream->Seek(m_dataStart) == S_OK;
}

// Converts in place. The count must be a whole number of samples, which readNextPackets ensures by
// passing whole frames.
bool CAiffContainer::swapSampleBytes(uint8_t* bytes, int32_t count) {
  const int width = m_track->m_bitsPerSample / 8;
  const int32_t samples = count / width;
  switch (width) {
    case 1:
      // Two's complement to the unsigned form of 8-bit PCM.
      for (int32_t i = 0; i < samples; ++i) bytes[i] ^= 0x80;
      break;
    case 2:
      for (int32_t i = 0; i < samples; ++i, bytes += 2) std::swap(bytes[0], bytes[1]);
      break;
    case 3:
      // The middle byte of a 24-bit sample is already in its place.
      for (int32_t i = 0; i < samples; ++i, bytes += 3) std::swap(bytes[0], bytes[2]);
      break;
    case 4:
      for (int32_t i = 0; i < samples; ++i, bytes += 4) {
        std::swap(bytes[0], bytes[3]);
        std::swap(bytes[1], bytes[2]);
      }
      break;
    default:
      return false;
  }
  return true;
}

bool CAiffContainer::readNextPackets(std::list<boost::intrusive_ptr<CMediaPacket>>& packets) {
  if (!m_stream || !m_sampleConverter || !m_track) return false;
  LONGLONG position = 0;
  if (m_stream->GetPosition(&position) != S_OK) return false;
  const int64_t dataEnd = m_dataStart + m_dataLength;
  // Returning true without a packet reports the end of the data, while false reports an error.
  if (m_cutShort || position < m_dataStart || position >= dataEnd) return true;

  const int32_t wanted = static_cast<int32_t>(std::min<int64_t>(m_packetBytes, dataEnd - position));
  ULONG read = 0;
  // A failed read at the end of the stream still counts as a normal end.
  if (m_stream->Read(m_packetBuffer.data(), static_cast<ULONG>(wanted), &read) != S_OK) {
    bool end = false;
    m_stream->IsEndOfStream(&end);
    return end;
  }
  int32_t bytes = wanted;
  if (read < static_cast<ULONG>(wanted)) {
    // A file cut short: the whole frames read still play, then the data ends.
    m_cutShort = true;
    // With 4-byte frames, 1,003 bytes read give 1,000 to play.
    bytes = static_cast<int32_t>(read) - static_cast<int32_t>(read) % m_frameBytes;
    if (bytes <= 0) return true;
  }
  if (!(this->*m_sampleConverter)(m_packetBuffer.data(), bytes)) return false;

  // The second packet of 16-bit stereo starts 4,096 bytes into the data, which is frame 1,024.
  const REFERENCE_TIME start = samplesToTime((position - m_dataStart) / m_frameBytes, m_sampleRate);
  const REFERENCE_TIME stop = start + samplesToTime(bytes / m_frameBytes, m_sampleRate);
  boost::intrusive_ptr<CMediaPacket> packet(
      new CMediaPacket(kTrackId, m_packetBuffer.data(), bytes, start, stop, true, false));
  if (packet->m_data.size() != bytes) return false;
  packets.push_back(packet);
  return true;
}

bool CAiffContainer::seek(REFERENCE_TIME time) {
  CMediaContainer::seek(time);
  // The cut-short flag stays as it was when the time is refused.
  if (time > m_dataDuration) return false;
  m_cutShort = false;
  // A time a second or more before the start stands before the data, where
  // reading ends.
  const int64_t seconds = time / kUnitsPerSecond;
  int64_t target = 0;
  if (seconds >= 0) {
    // Both divisions round down, so playback may restart earlier than asked. At 44,100 Hz, 10.9 s
    // becomes 10 s, frame 441,000 and packet 430, which starts at frame 440,320.
    const int64_t packet = seconds * m_sampleRate / kFramesPerPacket;
    target = m_dataStart + packet * m_packetBytes;
  }
  m_stream->Seek(target);
  preread(time);
  return true;
}
