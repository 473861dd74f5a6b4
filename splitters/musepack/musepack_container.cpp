// The Musepack container over libmpcdec.
#include "splitters/musepack/musepack_container.h"

#include <algorithm>
#include <cstring>

#include "framework/media_time.h"
#include "framework/media_types.h"
#include "platform/dshow/mmreg.h"
#include "platform/readers/byte_reader.h"

namespace {

const int kTrackId = 1;
const int kMaxDecodeCalls = 100;
const int kSamplesPerFrame = 1152;

// The head of an SV8 stream that is walked for its seek table.
const int64_t kMaxHeaderWalk = 1 << 20;
const int kMaxPackets = 64;
// A packet's key, size and first field: 2 + 9 + 9 bytes at most.
const size_t kPacketHeadBytes = 20;

// An SV8 variable-length size: 7 bits a byte, the top bit continuing.
bool readPacketSize(ByteReader* reader, uint64_t* size) {
  uint64_t value = 0;
  for (int i = 0; i < 9; ++i) {
    const uint8_t byte = reader->u8();
    if (!reader->ok()) return false;
    value = value << 7 | (byte & 0x7F);
    if (!(byte & 0x80)) {
      *size = value;
      return true;
    }
  }
  return false;
}

// Up to kPacketHeadBytes at `position`, cut at the end of the file: in one
// read, or a byte at a time from a reader that gives less at once (libmpcdec
// reads in pieces this small). False when a byte cannot be read.
bool readPacketHead(IAsyncReader* reader, int64_t position, int64_t length,
                    std::vector<uint8_t>* bytes) {
  bytes->clear();
  if (position < 0 || position >= length) return true;
  const size_t count = static_cast<size_t>(std::min<int64_t>(kPacketHeadBytes, length - position));
  bytes->resize(count);
  if (reader->SyncRead(position, static_cast<LONG>(count), bytes->data()) == S_OK) return true;
  for (size_t i = 0; i < count; ++i)
    if (reader->SyncRead(position + static_cast<int64_t>(i), 1, bytes->data() + i) != S_OK)
      return false;
  return true;
}

}  // namespace

// libmpcdec takes the entry count of an SV8 seek table ("ST", among the
// header packets or where an "SO" packet points) as it stands and indexes
// the table with count - 1 on every seek: a count of 0 reads far outside
// it. Such a stream cannot seek, and is refused, as is one whose header
// packets cannot be read.
bool CMusepackContainer::hasUnusableSeekTable(IAsyncReader* reader, int64_t length) {
  std::vector<uint8_t> head;
  if (!readPacketHead(reader, 0, length, &head)) return true;
  ByteReader magic(head.data(), head.size());
  if (magic.fourcc() != fourCC("MPCK") || !magic.ok()) return false;
  const int64_t end = std::min(length, kMaxHeaderWalk);
  int64_t start = 4;
  for (int i = 0; i < kMaxPackets && start < end; ++i) {
    if (!readPacketHead(reader, start, length, &head)) return true;
    ByteReader walk(head.data(), head.size());
    const uint16_t key = walk.be16();
    uint64_t size = 0;
    if (!readPacketSize(&walk, &size)) return false;
    if (key == ('A' << 8 | 'P') || key == ('S' << 8 | 'E')) return false;
    // libmpcdec takes a size smaller than the packet's own key and size
    // fields as the length of what follows them.
    const uint64_t fields = walk.tell();
    const uint64_t next = fields + (size >= fields ? size - fields : size);
    // A seek table among the header packets is read where it stands.
    if (key == ('S' << 8 | 'T')) {
      uint64_t entries = 0;
      return !readPacketSize(&walk, &entries) || static_cast<uint32_t>(entries) == 0;
    }
    if (key == ('S' << 8 | 'O')) {
      uint64_t offset = 0;
      if (!readPacketSize(&walk, &offset)) return false;
      if (offset > static_cast<uint64_t>(length - start)) return false;
      std::vector<uint8_t> table;
      if (!readPacketHead(reader, start + static_cast<int64_t>(offset), length, &table)) return true;
      ByteReader st(table.data(), table.size());
      if (st.be16() != ('S' << 8 | 'T')) return false;
      uint64_t stSize = 0, entries = 0;
      if (!readPacketSize(&st, &stSize) || !readPacketSize(&st, &entries)) return true;
      return static_cast<uint32_t>(entries) == 0;
    }
    if (next > static_cast<uint64_t>(end - start)) return false;
    start += static_cast<int64_t>(next);
  }
  return false;
}

CMusepackStream::CMusepackStream(IAsyncReader* reader) : m_reader(reader) {
  read = readCallback;
  seek = seekCallback;
  tell = tellCallback;
  get_size = sizeCallback;
  canseek = canSeekCallback;
  data = nullptr;
}

CMusepackStream::~CMusepackStream() {}

mpc_int32_t CMusepackStream::readCallback(mpc_reader* reader, void* buffer, mpc_int32_t size) {
  CMusepackStream* stream = self(reader);
  if (size <= 0) return 0;
  int64_t count = size;
  if (stream->m_position + count > stream->m_length) count = stream->m_length - stream->m_position;
  if (count <= 0) return 0;
  // A short read (S_FALSE) does not say how much arrived: none of it counts.
  if (stream->m_reader->SyncRead(stream->m_position, static_cast<LONG>(count),
                                 static_cast<BYTE*>(buffer)) != S_OK) {
    stream->m_readFailed = true;
    return 0;
  }
  stream->m_position += count;
  return static_cast<mpc_int32_t>(count);
}

mpc_bool_t CMusepackStream::seekCallback(mpc_reader* reader, mpc_int32_t offset) {
  CMusepackStream* stream = self(reader);
  if (offset < 0 || offset > stream->m_length) return MPC_FALSE;
  stream->m_position = offset;
  return MPC_TRUE;
}

mpc_int32_t CMusepackStream::tellCallback(mpc_reader* reader) {
  return static_cast<mpc_int32_t>(self(reader)->m_position);
}

mpc_int32_t CMusepackStream::sizeCallback(mpc_reader* reader) {
  return static_cast<mpc_int32_t>(self(reader)->m_length);
}

mpc_bool_t CMusepackStream::canSeekCallback(mpc_reader*) { return MPC_TRUE; }

void CMusepackTrack::createMediaTypes() {
  boost::shared_ptr<CMediaType> type(new CMediaType());
  type->SetType(&MEDIATYPE_Audio);
  type->SetSubtype(&MEDIASUBTYPE_PCM);
  type->SetFormatType(&FORMAT_WaveFormatEx);
  type->bFixedSizeSamples = TRUE;
  type->bTemporalCompression = FALSE;
  type->lSampleSize = static_cast<ULONG>(m_blockAlign) * kSamplesPerFrame;
  WAVEFORMATEX format = {};
  format.wFormatTag = static_cast<WORD>(m_formatTag);
  format.nChannels = static_cast<WORD>(m_channels);
  format.nSamplesPerSec = static_cast<DWORD>(m_sampleRate);
  format.nAvgBytesPerSec = static_cast<DWORD>(m_avgBytesPerSec);
  format.nBlockAlign = static_cast<WORD>(m_blockAlign);
  format.wBitsPerSample = static_cast<WORD>(m_bitsPerSample);
  format.cbSize = 0;
  if (!type->SetFormat(reinterpret_cast<BYTE*>(&format), sizeof(WAVEFORMATEX))) return;
  m_mediaTypes.push_back(type);
}

CMusepackContainer::CMusepackContainer(const ContainerInput& input) : m_reader(input.reader) {}

CMusepackContainer::~CMusepackContainer() {
  if (m_demux) mpc_demux_exit(m_demux);
}

bool CMusepackContainer::open() {
  if (m_demux) {
    mpc_demux_exit(m_demux);
    m_demux = nullptr;
  }
  if (!m_reader) return false;
  m_stream.reset(new CMusepackStream(m_reader));
  LONGLONG total = 0, available = 0;
  if (FAILED(m_reader->Length(&total, &available))) return false;
  if (total < 0 || total > kMaxLength) return false;
  m_stream->m_length = total;
  m_demux = mpc_demux_init(m_stream.get());
  if (!m_demux) return false;
  // libmpcdec reads the header packets, and a seek table they hold, at
  // init: one it could not read whole it took from stale bytes.
  if (m_stream->m_readFailed || hasUnusableSeekTable(m_reader, total)) return false;
  mpc_demux_get_info(m_demux, &m_info);
  if (m_info.sample_freq == 0 || m_info.channels == 0 || m_info.channels > 8) return false;
  const int64_t samples =
      m_info.samples > static_cast<mpc_uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(m_info.samples);
  m_duration = samplesToTime(samples, m_info.sample_freq);
  m_sampleBuffer.assign(MPC_DECODER_BUFFER_LENGTH, 0);
  std::memset(&m_frame, 0, sizeof m_frame);
  m_frame.buffer = m_sampleBuffer.data();
  return true;
}

bool CMusepackContainer::getTracks(std::vector<scoped_refptr<CTrack>>& tracks) {
  scoped_refptr<CMusepackTrack> track = new CMusepackTrack(kTrackId);
  track->m_codecId = "musepack";
  track->m_formatTag = WAVE_FORMAT_PCM;
  track->m_sampleRate = static_cast<int>(m_info.sample_freq);
  track->m_channels = static_cast<int>(m_info.channels);
  track->m_bitsPerSample = 16;
  track->m_blockAlign = track->m_channels * 2;
  track->m_avgBytesPerSec = track->m_blockAlign * track->m_sampleRate;
  track->createMediaTypes();
  tracks.push_back(track.get());
  return true;
}

bool CMusepackContainer::prepareSeeking() {
  return m_demux && mpc_demux_seek_second(m_demux, 0.0) == MPC_STATUS_OK;
}

// libmpcdec walks an SV7 stream to a seek target frame by frame, reading
// each frame's 20-bit length, and does not stop at the end of the file: a
// header whose frame count the file cannot hold makes it walk that whole
// count. No frame is shorter than its length field, so a target beyond
// (bytes x 8 / 20) frames lies past the data, and the seek fails instead.
bool CMusepackContainer::seeksPastTheData(REFERENCE_TIME t) const {
  if (m_info.stream_version != 7) return false;
  const int64_t bytes = m_stream->m_length - std::max<int64_t>(m_info.header_position, 0);
  const uint64_t frames = static_cast<uint64_t>(std::max<int64_t>(bytes, 0)) * 8 / 20 + 1;
  // The target as libmpcdec forms it from the seconds seek() passes: a
  // negative sample wraps, the start silence is added, the total bounds it.
  // |t| / 10^7 x the rate fits 64 bits for any rate below 10^6.
  const double seconds = static_cast<double>(t) / kUnitsPerSecond;
  const int64_t sample = static_cast<int64_t>(seconds * static_cast<double>(m_info.sample_freq) + 0.5);
  uint64_t target = static_cast<uint64_t>(sample) + m_info.beg_silence;
  target = std::min<uint64_t>(target, m_info.samples);
  return target / kSamplesPerFrame > frames;
}

bool CMusepackContainer::seek(REFERENCE_TIME t) {
  if (!m_demux) return false;
  if (seeksPastTheData(t)) return false;
  const double seconds = static_cast<double>(t) / kUnitsPerSecond;
  if (mpc_demux_seek_second(m_demux, seconds) != MPC_STATUS_OK) return false;
  m_clock = t;
  return true;
}

void CMusepackContainer::convertSamples(const float* in, int64_t count, int16_t* out) {
  for (int64_t i = 0; i < count; ++i) {
    float x = in[i];
    if (x > 1.0f) x = 1.0f;
    if (x < -1.0f) x = -1.0f;
    out[i] = static_cast<int16_t>(static_cast<double>(x) * 32767.0);
  }
}

bool CMusepackContainer::readNextPackets(std::list<boost::intrusive_ptr<CMediaPacket>>& packets) {
  if (!m_demux) return false;
  int calls = 0;
  do {
    if (mpc_demux_decode(m_demux, &m_frame) != MPC_STATUS_OK) return false;
    ++calls;
  } while ((m_frame.bits == -1 || m_frame.samples == 0) && calls < kMaxDecodeCalls);

  const int64_t samples = m_frame.samples;
  const int64_t total = samples * m_info.channels;
  if (total < 1) return true;
  if (total > static_cast<int64_t>(m_sampleBuffer.size())) return false;
  const REFERENCE_TIME duration = samplesToTime(samples, m_info.sample_freq);
  const bool key = m_frame.is_key_frame == 1;

  boost::intrusive_ptr<CMediaPacket> packet(new CMediaPacket(
      kTrackId, nullptr, static_cast<int>(total * 2), m_clock, m_clock + duration, key, !key));
  if (packet->m_data.size() != total * 2) return false;
  convertSamples(m_sampleBuffer.data(), total, reinterpret_cast<int16_t*>(packet->m_data.data()));
  packets.push_back(packet);
  m_clock += duration;
  return true;
}
