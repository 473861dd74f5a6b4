// The APE container.
#include "splitters/ape/ape_container.h"

#include <new>

#include "platform/dshow/mmreg.h"

namespace {
// Decodes APE audio to PCM with the library's decompressor, which pulls its bytes through a source
// object wrapped around the input stream. open builds both objects and the track, and replaces the
// members only when the fallible steps are done. The decompressor's current block then serves as
// the playing position: readNextPackets derives its times from it and seek moves it.
constexpr int kTrackId = 1;
constexpr LONGLONG kMaxStreamBytes = 0x7FFFFFFF;
}  // namespace

CApeContainer::CApeContainer(const ContainerInput& input) : m_reader(input.reader), m_stream(input.stream) {}

CApeContainer::~CApeContainer() {
  // The decompressor reads through the source: it goes first.
  m_decompressor.reset();
  m_source.reset();
}

bool CApeContainer::open() {
  if (!m_stream) return false;
  LONGLONG length = 0;
  if (m_stream->GetLength(&length) != S_OK || length <= 0 || length > kMaxStreamBytes) return false;

  std::unique_ptr<CApeStreamSource> source(new (std::nothrow) CApeStreamSource(m_stream.get()));
  if (!source) return false;
  int error = 0;
  // The decompressor is declared after the source, so an early return destroys it first, while the
  // source it reads through still exists.
  std::unique_ptr<IAPEDecompress> decompressor(CreateIAPEDecompressEx(source.get(), &error));
  if (!decompressor || error != 0) return false;
  WAVEFORMATEX format = {};
  if (decompressor->GetInfo(APE_INFO_WAVEFORMATEX, reinterpret_cast<intptr_t>(&format)) != 0) return false;
  // Both values are needed later: the block size for the packet buffer and the rate as a divisor.
  if (format.nBlockAlign == 0 || format.nSamplesPerSec == 0) return false;

  scoped_refptr<CAudioTrack> track(new (std::nothrow) CAudioTrack(kTrackId));
  if (!track) return false;
  track->m_formatTag = format.wFormatTag;
  track->m_channels = format.nChannels;
  track->m_sampleRate = static_cast<int>(format.nSamplesPerSec);
  track->m_avgBytesPerSec = static_cast<int>(format.nAvgBytesPerSec);
  track->m_blockAlign = format.nBlockAlign;
  track->m_bitsPerSample = format.wBitsPerSample;
  track->createMediaTypes();
  try {
    m_buffer.assign(size_t(kBlocksPerPacket) * format.nBlockAlign, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }

  // An earlier decompressor must go before the assignment below destroys the source it reads
  // through.
  m_decompressor.reset();
  m_source = std::move(source);
  m_decompressor = std::move(decompressor);
  m_track = track;
  m_blockAlign = format.nBlockAlign;
  m_sampleRate = static_cast<int>(format.nSamplesPerSec);
  m_totalBlocks = m_decompressor->GetInfo(APE_DECOMPRESS_TOTAL_BLOCKS);
  m_totalTime = timeOfBlock(m_totalBlocks);
  // When no length is known the duration is left open-ended, and seek refuses every time.
  m_duration = m_totalTime > 0 ? m_totalTime : INT64_MAX;
  return true;
}

bool CApeContainer::getTracks(std::vector<scoped_refptr<CTrack>>& tracks) {
  if (!m_track) return false;
  tracks.push_back(m_track);
  return true;
}

int CApeContainer::getBitrate() const {
  if (!m_decompressor) return 1;
  return static_cast<int>(m_decompressor->GetInfo(APE_DECOMPRESS_AVERAGE_BITRATE) * 1000);
}

REFERENCE_TIME CApeContainer::timeOfBlock(int64_t block) const {
  // Blocks fit 31 bits and rates 20, so the product stays far inside 64.
  return m_sampleRate > 0 ? block * 10000000 / m_sampleRate : 0;
}

bool CApeContainer::readNextPackets(std::list<boost::intrusive_ptr<CMediaPacket>>& packets) {
  if (!m_decompressor) return false;
  // A frame that cannot be read yields no blocks and the decoder moves on to
  // the next one, so the attempts always end.
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    // The block number is taken before GetData, which moves the decoder on; it gives the packet
    // its start time.
    const int64_t first = m_decompressor->GetInfo(APE_DECOMPRESS_CURRENT_BLOCK);
    int retrieved = 0;
    const int result = m_decompressor->GetData(m_buffer.data(), kBlocksPerPacket, &retrieved);
    // Blocks that were retrieved are delivered even when an error came with them. With none, a
    // result of 0 means the end and other results lead to another try.
    if (retrieved <= 0) {
      if (result == 0) return false;  // the end of the audio
      continue;
    }
    // Damaged frames come out as silence, which keeps the time running.
    boost::intrusive_ptr<CMediaPacket> packet(new CMediaPacket(
        m_track->m_id, m_buffer.data(), retrieved * m_blockAlign, timeOfBlock(first),
        timeOfBlock(first + retrieved), true, false));
    if (packet->m_data.size() != retrieved * m_blockAlign) return false;
    packets.push_back(packet);
    return true;
  }
  return false;
}

bool CApeContainer::seek(REFERENCE_TIME time) {
  CMediaContainer::seek(time);
  // The upper limit also keeps the product below within 64 bits. At 44,100 Hz a time of 15,000,000
  // (1.5 s) gives block 66,150.
  if (!m_decompressor || m_totalTime <= 0 || time < 0 || time > m_totalTime) return false;
  // The sample frame that holds `time`.
  int64_t block = time * m_sampleRate / 10000000;
  if (block > m_totalBlocks) block = m_totalBlocks;
  return m_decompressor->Seek(static_cast<int>(block)) == 0;
}
