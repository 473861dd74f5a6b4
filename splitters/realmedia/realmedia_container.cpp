// The RealMedia container.
#include "splitters/realmedia/realmedia_container.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "framework/codecs/aac_config.h"
#include "framework/codecs/realaudio_header.h"
#include "framework/media_types.h"

namespace {

// Walks the chunks of a RealMedia file, offers its RealAudio streams as tracks and reads its
// packets one by one. open() must come first: it gathers properties, stream headers and index
// entries until it parses a "DATA" chunk, which gives the first packet's position and the time
// origin. The position of m_in is shared state: readNextPackets() goes on from it, seek() moves it
// to a key frame, and buildIndex() restores it after scanning. Key frames come from an "INDX"
// chunk met on the way or from that scan, which extends the same list.
constexpr uint32_t chunkId(const char (&id)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(id[0])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(id[1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(id[2])) << 8 | static_cast<uint8_t>(id[3]);
}

const uint32_t kFileHeader = chunkId(".RMF");
const uint32_t kProperties = chunkId("PROP");
const uint32_t kStreamHeader = chunkId("MDPR");
const uint32_t kContent = chunkId("CONT");
const uint32_t kData = chunkId("DATA");
const uint32_t kIndex = chunkId("INDX");
// A bare RealAudio file, which this container does not read.
const uint32_t kRealAudioSignature = 0x2E7261FD;

// Four bytes of id, four of size and two of version. A chunk's size counts them, so a smaller size
// cannot be right.
const LONGLONG kChunkHeadSize = 10;
// A two-byte version and three four-byte fields.
const uint32_t kIndexEntrySize = 14;
// Header chunks are read whole up to this size; their fields lie at the
// start.
const size_t kMaxHeaderBody = 1 << 20;
// The bytes a scan wants to find downloaded ahead of it when the properties give no maximum packet
// size.
const uint32_t kDefaultScanMinimum = 1024;
const int64_t kUnitsPerMillisecond = 10000;

const char kRealAudio[] = "audio/x-pn-realaudio";
const char kMultirateRealAudio[] = "audio/x-pn-multirate-realaudio";
const char kMultirateRealAudioLive[] = "audio/x-pn-multirate-realaudio-live";
const char kRealVideo[] = "video/x-pn-realvideo";

struct CodecMapping {
  char code[5];
  int formatTag;
  const GUID* subtype;
};

const CodecMapping kCodecs[] = {
    {"14_4", 0x2002, &MEDIASUBTYPE_14_4},     {"28_8", 0x2003, &MEDIASUBTYPE_28_8},
    {"ATRC", 0x0270, &MEDIASUBTYPE_ATRC},     {"COOK", 0x2004, &MEDIASUBTYPE_COOK},
    {"SIPR", 0x0130, &MEDIASUBTYPE_SIPR},     {"DNET", 0x2000, &MEDIASUBTYPE_WAVE_AC3},
    {"RAAC", 0x00FF, &MEDIASUBTYPE_RAW_AAC1}, {"RACP", 0x00FF, &MEDIASUBTYPE_RAW_AAC1},
};

const CodecMapping* findCodec(uint32_t code) {
  // The table's codes pass through the same upper-casing as the caller's, so `code` must already
  // have been through upperCaseCodecCode().
  for (const CodecMapping& mapping : kCodecs)
    if (upperCaseCodecCode(mapping.code) == code) return &mapping;
  return nullptr;
}

// Both AAC codes, "RAAC" and "RACP", share this tag, so one test covers them.
bool isAac(const CodecMapping& mapping) { return mapping.formatTag == 0x00FF; }

// A string of `length` bytes kept up to its first zero byte.
std::string readString(ByteReader& in, size_t length) {
  // Takes all `length` bytes even when the text ends sooner, so that the next field is read from
  // its right place.
  ByteReader text = in.sub(length);
  const char* begin = reinterpret_cast<const char*>(text.data());
  if (!text.ok()) return std::string();
  return std::string(begin, strnlen(begin, length));
}

// The codec private of an AAC track: the codec data's AudioSpecificConfig
// when it announces one (a first byte of 2), else one built for AAC LC.
void setAacConfig(const RealAudioHeader& header, const uint8_t* data, CAudioTrack* track) {
  const uint8_t* codecData = data + header.codecDataOffset;
  // At least 3 bytes: the marker and a configuration of two. With a length of 5, the 4 bytes
  // behind the marker are passed on.
  if (header.codecDataLength >= 3 && codecData[0] == 2) {
    track->setCodecPrivate(codecData + 1, static_cast<int>(header.codecDataLength - 1));
    return;
  }
  BYTE config[kMaxAudioSpecificConfigLength];
  const int profileLc = 1;
  // Uses the track's rate and channels, which getTracks() must therefore have set before the call.
  const int length =
      makeAudioSpecificConfig(track->m_sampleRate, profileLc, track->m_channels, config);
  track->setCodecPrivate(config, length);
}

}  // namespace

CRealMediaContainer::CRealMediaContainer(const ContainerInput& input)
    : m_reader(input.reader),
      m_byteStream(input.stream),
      m_download(input.download),
      m_length(input.length) {}

CRealMediaContainer::~CRealMediaContainer() {}

int CRealMediaContainer::getBitrate() const {
  // The file's rate is unsigned 32 bits; without the limit, a value above 2,147,483,647 would come
  // out negative.
  const uint32_t most = static_cast<uint32_t>(std::numeric_limits<int>::max());
  return static_cast<int>(std::min(m_averageBitRate, most));
}

bool CRealMediaContainer::open() {
  if (!m_byteStream) return false;
  m_in.reset(new (std::nothrow) StreamReader(m_byteStream.get(), m_download.get(), m_length));
  if (!m_in || !m_in->seek(0)) return false;
  bool first = true;
  while (!m_in->atEnd()) {
    const LONGLONG chunkStart = m_in->tell();
    const uint32_t id = m_in->be32();
    LONGLONG size = m_in->be32();
    const uint16_t version = m_in->be16();
    if (!m_in->ok()) break;
    if (first && id != kFileHeader) return false;
    first = false;
    // Only "DATA" may reach past the end; a size below the head is damage,
    // and the walk ends there as it does at the end of the file.
    if (id != kData && (size < kChunkHeadSize || chunkStart + size > m_length)) break;
    if (id == kRealAudioSignature) return false;
    bool endWalk = false;
    // Bodies of other versions are not parsed, and the walk goes on behind them by their size.
    if (version == 0 && !parseBody(id, chunkStart, static_cast<uint32_t>(size), &endWalk))
      return false;
    if (endWalk) break;
    if (id == kContent) {
      // A wrong "CONT" size is passed over when "DATA" follows its strings.
      const LONGLONG here = m_in->tell();
      // A look ahead at the next chunk's id; the position is put back before anything else is
      // read.
      const uint32_t next = m_in->be32();
      if (!m_in->ok() || !m_in->seek(here)) return false;
      // Makes the computed end equal to the current position, so that no seek follows.
      if (next == kData) size = here - chunkStart;
    }
    // The stated size leads to the next chunk, however much of the body was parsed. The walk never
    // goes backwards: a parser that has already passed this point leaves the position where it is.
    const LONGLONG nextChunk = chunkStart + size;
    if (nextChunk > m_in->tell() && !m_in->seek(nextChunk)) {
      if (id == kData) break;
      return false;
    }
  }
  // The walk may have ended on a failed read, and later reads need a clear state.
  m_in->clearFailure();
  // Widened first: the largest 32-bit count of milliseconds times 10,000 needs more than 32 bits.
  const int64_t duration = static_cast<int64_t>(m_durationMs) * kUnitsPerMillisecond;
  // A duration of 0 means that the file gives none, so the largest time stands for no known end.
  m_duration = duration == 0 ? std::numeric_limits<REFERENCE_TIME>::max() : duration;
  // parseData() has read past the first packet; this goes back to it.
  seek(0);
  return true;
}

bool CRealMediaContainer::parseBody(uint32_t id, LONGLONG chunkStart, uint32_t chunkSize,
                                    bool* endWalk) {
  // A "DATA" chunk may claim more than the file holds, so its end is held to the file's length.
  const LONGLONG bodyEnd = std::min<LONGLONG>(chunkStart + chunkSize, m_length);
  const LONGLONG bodyLength = bodyEnd - m_in->tell();
  if (id == kFileHeader || id == kProperties || id == kStreamHeader) {
    ByteReader body;
    if (bodyLength < 0 ||
        !m_in->view(static_cast<size_t>(std::min<LONGLONG>(bodyLength, kMaxHeaderBody)), &body))
      return false;
    if (id == kFileHeader) return parseFileHeader(body, chunkSize);
    if (id == kProperties) return parseProperties(body);
    return parseStreamHeader(body);
  }
  if (id == kContent) return skipContentDescription();
  if (id == kIndex) return parseIndex(bodyEnd);
  if (id == kData) {
    *endWalk = true;
    return parseData();
  }
  // ".SUB" and unknown chunks are passed over unread.
  return true;
}

bool CRealMediaContainer::parseFileHeader(ByteReader& body, uint32_t chunkSize) {
  body.be32();  // file version
  // A size of 16 leaves 6 bytes after the 10-byte head: four of version and a count of just two.
  if (chunkSize == 16)
    body.be16();
  else
    body.be32();  // number of headers
  return body.ok();
}

bool CRealMediaContainer::parseProperties(ByteReader& body) {
  body.be32();  // maximum bit rate
  m_averageBitRate = body.be32();
  m_maxPacketSize = body.be32();
  body.skip(8);  // average packet size, number of packets
  m_durationMs = body.be32();
  body.skip(14);  // preroll, index and data offsets, streams, flags
  return body.ok();
}

bool CRealMediaContainer::parseStreamHeader(ByteReader& body) {
  RealMediaStreamHeader header;
  header.streamNumber = body.be16();
  body.skip(28);                // bit and packet rates and sizes, start, preroll, duration
  // The result is not needed; the call moves past the name.
  readString(body, body.u8());  // stream name
  header.mimeType = readString(body, body.u8());
  const uint32_t length = body.be32();
  ByteReader data = body.sub(length);
  if (!body.ok()) return false;
  // Copied because getTracks() parses these bytes later, when the body is no longer at hand.
  header.typeSpecificData.assign(data.data(), data.data() + data.size());
  m_streamHeaders.push_back(std::move(header));
  return true;
}

bool CRealMediaContainer::skipContentDescription() {
  // Title, author, copyright and comment; their lengths are not held to the
  // chunk's size.
  for (int i = 0; i < 4; ++i) {
    const uint16_t length = m_in->be16();
    if (!m_in->ok() || !m_in->skip(length)) return false;
  }
  return true;
}

bool CRealMediaContainer::parseIndex(LONGLONG bodyEnd) {
  const uint32_t count = m_in->be32();
  const uint16_t stream = m_in->be16();
  m_in->be32();  // next index chunk
  if (!m_in->ok() || m_in->tell() > bodyEnd) return false;
  const int indexStream = chooseIndexStream();
  // Ends at the count or at the end of the chunk, whichever comes first, so an overstated count
  // reads nothing beyond the chunk.
  for (uint32_t n = 0; n < count && bodyEnd - m_in->tell() >= 2; ++n) {
    if (m_in->be16() != 0) continue;
    // The version is already read, so the 12 bytes of the three fields must still fit.
    if (bodyEnd - m_in->tell() < kIndexEntrySize - 2) break;
    RealMediaIndexEntry entry;
    entry.timestamp = m_in->be32();
    entry.offset = m_in->be32();
    entry.packetNumber = m_in->be32();
    if (!m_in->ok()) return false;
    // Entries of another stream are read all the same, to keep the position in step, and then
    // dropped.
    if (stream == indexStream) m_index.push_back(entry);
  }
  // A later scan must follow the same stream, or the list would mix the key frames of two.
  if (!m_index.empty()) m_scanStream = indexStream;
  return m_in->ok();
}

bool CRealMediaContainer::parseData() {
  m_in->be32();  // number of packets
  m_in->be32();  // next data chunk
  if (!m_in->ok()) return false;
  // The first packet header starts right after the two fields. Elsewhere a negative position means
  // that there are no packets.
  m_firstPacketPosition = m_in->tell();
  RealMediaPacketHeader header;
  // The first packet must be there whole, payload included, or the file is refused.
  if (!readPacketHeader(&header) || !m_in->skip(header.payloadSize())) return false;
  // Times are measured from here: with a first timestamp of 500, a packet at 1500 starts at 1,000
  // ms, or 10,000,000 units.
  m_origin = header.timestamp;
  return true;
}

bool CRealMediaContainer::readPacketHeader(RealMediaPacketHeader* header) {
  header->version = m_in->be16();
  header->length = m_in->be16();
  header->streamNumber = m_in->be16();
  header->timestamp = m_in->be32();
  m_in->u8();  // packet group
  header->flags = m_in->u8();
  // On success the position is at the payload, which the caller must read or skip. An unknown
  // version counts as a failed read, since the length could not be relied on to find the next
  // packet.
  return m_in->ok() && header->version <= 1;
}

int CRealMediaContainer::chooseIndexStream() const {
  // The outer loop sets the preference: a video stream wins over an audio stream that comes before
  // it.
  for (const char* mime : {kRealVideo, kRealAudio})
    for (const RealMediaStreamHeader& header : m_streamHeaders)
      if (header.mimeType == mime) return header.streamNumber;
  // No 16-bit stream number equals -1, so parseIndex() then keeps no entry.
  return -1;
}

bool CRealMediaContainer::getTracks(std::vector<scoped_refptr<CTrack>>& tracks) {
  // Tracks are appended to what the caller's list holds, so success is judged by its growth.
  const size_t before = tracks.size();
  for (const RealMediaStreamHeader& stream : m_streamHeaders) {
    if (stream.mimeType != kRealAudio && stream.mimeType != kMultirateRealAudio &&
        stream.mimeType != kMultirateRealAudioLive)
      continue;
    const std::vector<uint8_t>& data = stream.typeSpecificData;
    RealAudioHeader header;
    if (findRealAudioHeader(data.data(), data.size(), 0, &header) !=
            RealAudioHeaderStatus::kFound ||
        !header.hasCodecCode)
      continue;
    const CodecMapping* codec = findCodec(upperCaseCodecCode(header.codecCode));
    if (!codec) continue;

    // The same stream number plus 1 that readNextPackets() gives its packets, which ties them to
    // this track.
    scoped_refptr<CAudioTrack> track = new (std::nothrow) CAudioTrack(stream.streamNumber + 1);
    if (!track) return false;
    track->setCodecId("Real");
    track->m_sampleRate = header.sampleRate;
    track->m_bitsPerSample = header.bitsPerSample;
    track->m_channels = header.channels;
    track->m_blockAlign = header.frameSize;
    track->m_formatTag = codec->formatTag;
    track->m_subtype = *codec->subtype;
    // AAC decoders need a bare AudioSpecificConfig; the other codecs get the whole type-specific
    // data, header included.
    if (isAac(*codec))
      setAacConfig(header, data.data(), track.get());
    else
      track->setCodecPrivate(data.data(), static_cast<int>(data.size()));
    track->createMediaTypes();
    if (track->m_mediaTypes.empty()) continue;
    tracks.push_back(track.get());
  }
  return tracks.size() > before;
}

bool CRealMediaContainer::readNextPackets(std::list<boost::intrusive_ptr<CMediaPacket>>& packets) {
  // True with nothing added stands for the end of the stream; false is kept for a packet that
  // could not be allocated.
  if (!m_in || m_firstPacketPosition < 0) return true;
  RealMediaPacketHeader header;
  if (!readPacketHeader(&header)) return true;
  const uint32_t size = header.payloadSize();
  // Both values are widened before subtracting, so a timestamp below the origin gives a negative
  // time instead of wrapping. Packets carry no duration, so the stop is set one unit after the
  // start.
  const REFERENCE_TIME start =
      (static_cast<int64_t>(header.timestamp) - static_cast<int64_t>(m_origin)) *
      kUnitsPerMillisecond;
  boost::intrusive_ptr<CMediaPacket> packet(new (std::nothrow) CMediaPacket(
      header.streamNumber + 1, nullptr, static_cast<int>(size), start, start + 1,
      (header.flags & kKeyFrameFlag) != 0, false));
  if (!packet || packet->m_data.m_size != static_cast<int>(size)) return false;
  // A packet cut short by the end of the file ends the stream.
  if (size > 0 && !m_in->read(packet->m_data.m_data, size)) return true;
  packets.push_back(packet);
  return true;
}

bool CRealMediaContainer::seek(REFERENCE_TIME t) {
  // Packets queued before the seek belong to the old position.
  clearPreread();
  if (!m_in) return false;
  m_in->clearFailure();
  if (t <= 0) {
    if (m_firstPacketPosition >= 0) m_in->seek(m_firstPacketPosition);
    return true;
  }
  // Index times are the file's own; the target is measured from the first
  // packet.
  const int64_t target = static_cast<int64_t>(m_origin) + t / kUnitsPerMillisecond;
  // The scan is costly, so it runs only when the known entries end before the target and there may
  // be more to find.
  if (!m_scanComplete && (m_index.empty() || m_index.back().timestamp < target)) buildIndex();
  if (m_index.empty() || m_firstPacketPosition < 0) return false;
  const RealMediaIndexEntry* entry = findKeyFrame(target);
  // Before the first key frame the stream starts at its first packet.
  if (!entry) return m_in->seek(m_firstPacketPosition);
  if (!m_in->seek(entry->offset)) return false;
  // Passes the time of the key frame, not the requested one, since reading resumes at that frame.
  preread((static_cast<int64_t>(entry->timestamp) - static_cast<int64_t>(m_origin)) *
          kUnitsPerMillisecond);
  return true;
}

const RealMediaIndexEntry* CRealMediaContainer::findKeyFrame(int64_t target) const {
  // Searched from the back because the latest entry not after the target is wanted: among 0, 1000
  // and 2000, a target of 1500 finds 1000.
  for (auto entry = m_index.rbegin(); entry != m_index.rend(); ++entry) {
    // An entry that points before the packets or past the file is unusable.
    if (entry->timestamp <= target && entry->offset >= m_firstPacketPosition &&
        entry->offset < m_length)
      return &*entry;
  }
  return nullptr;
}

void CRealMediaContainer::buildIndex() {
  const LONGLONG saved = m_in->tell();
  const LONGLONG minimum = m_maxPacketSize ? m_maxPacketSize : kDefaultScanMinimum;
  // Goes on where the last scan stopped, or starts at the first packet.
  const LONGLONG from = m_scanPosition >= 0 ? m_scanPosition : m_firstPacketPosition;
  if (from < 0 || !m_in->seek(from)) {
    m_scanComplete = true;
  } else {
    for (;;) {
      const LONGLONG position = m_in->tell();
      // During a download the scan stops short of data that has not arrived. It is not marked
      // complete, so a later seek can carry it on.
      if (m_download) {
        LONGLONG available = 0;
        if (FAILED(m_download->GetAvailableLength(position, &available)) || available < minimum)
          break;
      }
      RealMediaPacketHeader header;
      if (!readPacketHeader(&header) || !m_in->skip(header.payloadSize())) {
        // The end of the file or an unreadable packet ends scanning for good, and later seeks use
        // what was found.
        m_scanComplete = true;
        break;
      }
      // Without usable index entries, the stream of the first packet scanned is the one followed.
      if (m_scanStream < 0) m_scanStream = header.streamNumber;
      // Entries stay in increasing time, so a later scan adds none twice.
      if (header.streamNumber == m_scanStream && (header.flags & kKeyFrameFlag) &&
          (m_index.empty() || header.timestamp > m_index.back().timestamp))
        m_index.push_back({header.timestamp, position, 0});
      // Moved only after a whole packet, so that a resumed scan starts at a packet header.
      m_scanPosition = m_in->tell();
    }
  }
  // The scan may have ended on a failed read. Clearing that and restoring the position leaves m_in
  // as the caller had it.
  m_in->clearFailure();
  m_in->seek(saved);
}
