// The compressor: head placeholder, frame buffering and coding, word
// packing of the frame data, and the head's rewrite at the end.
#include "platform/ape/ape_compress.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "platform/ape/checksums.h"
#include "platform/ape/frame_codec.h"
#include "platform/ape/stream_header.h"

namespace {
// The largest position a signed 32-bit seek can reach; it also serves as the audio length when the
// caller gives none.
constexpr int64_t kMaxStreamBytes = 0x7FFFFFFF;

// Longer frames need fewer seek entries for the same audio, but m_pending holds a whole frame, so
// its memory grows by the same factor of 4 or 16.
int blocksPerFrameForLevel(int level) {
  if (level == APE_COMPRESSION_LEVEL_EXTRA_HIGH) return ape::kBlocksPerFrame * 4;
  if (level == APE_COMPRESSION_LEVEL_INSANE) return ape::kBlocksPerFrame * 16;
  return ape::kBlocksPerFrame;
}
}  // namespace

// Codes one stream per object. start reserves the head and moves kIdle to kRunning; add collects
// PCM in m_pending and passes each full frame to encodeFrame, which notes its position, codes it
// into m_stream and lets flushWords write it out. finish codes the remainder, then seeks back to
// write the real head. No path leads back to kIdle once start has succeeded.
class CAPECompress::Impl {
 public:
  int start(CIO* output, const WAVEFORMATEX* format, int maxAudioBytes, int level, const void* headerData,
            int headerBytes);
  int add(const unsigned char* data, int bytes);
  int finish(const unsigned char* terminatingData, int terminatingBytes);

 private:
  // kFailed is final: later calls to add and finish answer APE_ERROR_IO_WRITE, whatever the first
  // error was.
  enum State { kIdle, kRunning, kFailed, kFinished };

  int write(const void* data, size_t bytes, bool hash = true);
  int encodeFrame(const uint8_t* pcm, int blocks);
  // Writes the whole 32-bit words of m_stream (byte-swapped to the file's
  // order), keeping the rest.
  int flushWords(bool padLast);

  State m_state = kIdle;
  // Borrowed: it is not deleted here, so it must outlive finish.
  CIO* m_io = nullptr;
  ape::PcmLayout m_layout;
  int m_level = 0;
  int m_blocksPerFrame = 0;
  uint32_t m_sampleRate = 0;
  int64_t m_start = 0;       // the descriptor's position
  int64_t m_headBytes = 0;   // descriptor, header, seek table, WAVE header
  // Seek entries reserved in the head. Audio data follows the table directly, so this cannot grow
  // after start.
  uint32_t m_maxFrames = 0;
  bool m_storedWavHeader = false;
  std::unique_ptr<ape::FrameEncoder> m_encoder;
  std::vector<uint8_t> m_pending;   // PCM of the frame being filled
  // Holds at most three bytes between frames, the start of a word that the next frame completes.
  std::vector<uint8_t> m_stream;    // coded bytes not yet written, stream order
  int64_t m_streamBytes = 0;        // coded bytes so far, stream order
  // Frame positions counted from the descriptor, not from the start of the output.
  std::vector<uint32_t> m_seekTable;
  uint32_t m_lastFrameBlocks = 0;
  ape::Md5 m_md5;
};

int CAPECompress::Impl::write(const void* data, size_t bytes, bool hash) {
  if (bytes == 0) return APE_ERROR_SUCCESS;
  unsigned int written = 0;
  // A short write counts as a failure, and only bytes that were written reach the checksum.
  if (m_io->Write(data, unsigned(bytes), &written) != 0 || written != bytes) return APE_ERROR_IO_WRITE;
  if (hash) m_md5.update(static_cast<const uint8_t*>(data), bytes);
  return APE_ERROR_SUCCESS;
}

int CAPECompress::Impl::start(CIO* output, const WAVEFORMATEX* format, int maxAudioBytes, int level,
                              const void* headerData, int headerBytes) {
  if (m_state != kIdle) return APE_ERROR_UNDEFINED;
  if (!output || !format) return APE_ERROR_BAD_PARAMETER;
  if (format->wFormatTag != WAVE_FORMAT_PCM && format->wFormatTag != 0xFFFE) return APE_ERROR_BAD_PARAMETER;
  if (format->nChannels < 1 || format->nChannels > 2) return APE_ERROR_BAD_PARAMETER;
  if (format->wBitsPerSample != 8 && format->wBitsPerSample != 16 && format->wBitsPerSample != 24)
    return APE_ERROR_BAD_PARAMETER;
  if (format->nSamplesPerSec == 0 || format->nSamplesPerSec > (1u << 20)) return APE_ERROR_BAD_PARAMETER;
  if (!ape::nnFiltersForLevel(level)) return APE_ERROR_BAD_PARAMETER;
  // The one negative value let through stores no header; like a count of 0, it makes finish set
  // kFlagCreateWavHeader.
  if (headerBytes < 0 && headerBytes != APE_CREATE_WAV_HEADER_ON_DECOMPRESSION) return APE_ERROR_BAD_PARAMETER;
  if (headerBytes > 0 && !headerData) return APE_ERROR_BAD_PARAMETER;

  ape::PcmLayout layout{format->nChannels, format->wBitsPerSample};
  // A negative length means unknown, so the seek table is sized for the largest stream.
  const int64_t maxBytes = maxAudioBytes < 0 ? kMaxStreamBytes : maxAudioBytes;
  const int blocksPerFrame = blocksPerFrameForLevel(level);
  const int64_t maxBlocks = maxBytes / layout.blockAlign();
  // Rounded up, so that a partial last frame has an entry: 250 blocks at 100 per frame give (250 +
  // 99) / 100 = 3.
  int64_t maxFrames = (maxBlocks + blocksPerFrame - 1) / blocksPerFrame;
  if (maxFrames < 1) maxFrames = 1;
  const int storedHeader = headerBytes > 0 ? headerBytes : 0;

  try {
    // Allocated before anything is written. add never fills m_pending past one frame and
    // encodeFrame stops at m_maxFrames, so neither reserved vector has to grow later.
    m_encoder = std::make_unique<ape::FrameEncoder>(level, layout);
    m_pending.reserve(size_t(blocksPerFrame) * size_t(layout.blockAlign()));
    m_seekTable.reserve(size_t(maxFrames));
  } catch (const std::bad_alloc&) {
    m_encoder.reset();
    return APE_ERROR_INSUFFICIENT_MEMORY;
  }
  m_io = output;
  m_layout = layout;
  m_level = level;
  m_blocksPerFrame = blocksPerFrame;
  m_sampleRate = format->nSamplesPerSec;
  m_maxFrames = uint32_t(maxFrames);
  m_storedWavHeader = storedHeader > 0;
  const int position = output->GetPosition();
  m_start = position > 0 ? position : 0;
  m_headBytes = ape::kDescriptorBytes + ape::kHeaderBytes + int64_t(m_maxFrames) * 4 + storedHeader;

  // The head is a placeholder until Finish; only the stored WAVE header
  // belongs to the checksum now.
  std::vector<uint8_t> head(size_t(m_headBytes - storedHeader), 0);
  int result = write(head.data(), head.size(), false);
  if (result == APE_ERROR_SUCCESS) result = write(headerData, size_t(storedHeader));
  // The state is still kIdle here, so start may be called again.
  if (result != APE_ERROR_SUCCESS) {
    m_encoder.reset();
    m_io = nullptr;
    return result;
  }
  m_state = kRunning;
  return APE_ERROR_SUCCESS;
}

int CAPECompress::Impl::flushWords(bool padLast) {
  if (padLast)
    while (m_stream.size() % 4) m_stream.push_back(0);
  // Ten bytes give 8: two words are written and two bytes wait. With padLast the ten first become
  // 12 and nothing waits.
  const size_t whole = m_stream.size() & ~size_t(3);
  for (size_t i = 0; i < whole; i += 4) {
    // Reverses each word: bytes 1 2 3 4 are written as 4 3 2 1.
    std::swap(m_stream[i], m_stream[i + 3]);
    std::swap(m_stream[i + 1], m_stream[i + 2]);
  }
  const int result = write(m_stream.data(), whole);
  m_stream.erase(m_stream.begin(), m_stream.begin() + std::ptrdiff_t(whole));
  return result;
}

int CAPECompress::Impl::encodeFrame(const uint8_t* pcm, int blocks) {
  // One more entry would run past the reserved table into the data behind it.
  if (m_seekTable.size() >= m_maxFrames) return APE_ERROR_BAD_PARAMETER;
  // Counted in coded order, before the swap, so a frame may start inside a word: coded byte 10 is
  // found at byte 9 of the frame data.
  const int64_t position = m_headBytes + m_streamBytes;
  // The frame's worst case must still be addressable through 32-bit positions.
  const int64_t worst = int64_t(blocks) * m_layout.blockAlign() * 3 + 65536;
  // For 1,000 blocks of 4 bytes the allowance is 12,000 + 65,536 = 77,536 bytes. Checked before
  // the entry is added, so a refused frame leaves none.
  if (m_start + position + worst > kMaxStreamBytes) return APE_ERROR_IO_WRITE;
  m_seekTable.push_back(uint32_t(position));
  // m_stream may still hold bytes of the previous frame, so only the growth is counted.
  const size_t before = m_stream.size();
  m_encoder->encode(pcm, blocks, &m_stream);
  m_streamBytes += int64_t(m_stream.size() - before);
  m_lastFrameBlocks = uint32_t(blocks);
  return flushWords(false);
}

int CAPECompress::Impl::add(const unsigned char* data, int bytes) {
  if (m_state != kRunning) return m_state == kFailed ? APE_ERROR_IO_WRITE : APE_ERROR_UNDEFINED;
  if (bytes < 0 || (bytes > 0 && !data)) return APE_ERROR_BAD_PARAMETER;
  const size_t frameBytes = size_t(m_blocksPerFrame) * size_t(m_layout.blockAlign());
  try {
    while (bytes > 0) {
      // With frames of 400 bytes, 300 pending and 250 new, 100 complete the frame and the loop
      // keeps the other 150 for the next one.
      const size_t take = std::min(size_t(bytes), frameBytes - m_pending.size());
      m_pending.insert(m_pending.end(), data, data + take);
      data += take;
      bytes -= int(take);
      if (m_pending.size() == frameBytes) {
        const int result = encodeFrame(m_pending.data(), m_blocksPerFrame);
        m_pending.clear();
        if (result != APE_ERROR_SUCCESS) {
          m_state = kFailed;
          return result;
        }
      }
    }
  } catch (const std::bad_alloc&) {
    m_state = kFailed;
    return APE_ERROR_INSUFFICIENT_MEMORY;
  }
  return APE_ERROR_SUCCESS;
}

// The order matters: last frame, padding, terminating data, checksum, then the head. An early
// return leaves the zero placeholder in the output.
int CAPECompress::Impl::finish(const unsigned char* terminatingData, int terminatingBytes) {
  if (m_state != kRunning) return m_state == kFailed ? APE_ERROR_IO_WRITE : APE_ERROR_UNDEFINED;
  m_state = kFailed;  // until everything below has succeeded
  if (terminatingBytes < 0 || (terminatingBytes > 0 && !terminatingData)) return APE_ERROR_BAD_PARAMETER;
  int result = APE_ERROR_SUCCESS;
  try {
    // Whole blocks only: 10 pending bytes at 4 per block code 2 blocks and drop the last 2 bytes.
    const int blocks = int(m_pending.size() / size_t(m_layout.blockAlign()));
    if (blocks > 0) result = encodeFrame(m_pending.data(), blocks);
  } catch (const std::bad_alloc&) {
    result = APE_ERROR_INSUFFICIENT_MEMORY;
  }
  m_pending.clear();
  if (result != APE_ERROR_SUCCESS) return result;
  if (m_seekTable.empty()) return APE_ERROR_NO_AUDIO;
  // Padded before the terminating data, which is written as it stands and must not share a word
  // with coded bytes.
  if ((result = flushWords(true)) != APE_ERROR_SUCCESS) return result;
  if ((result = write(terminatingData, size_t(terminatingBytes))) != APE_ERROR_SUCCESS) return result;

  ape::Descriptor descriptor;
  // The size of the reserved table, not of the part in use; totalFrames tells how many entries
  // count, and the rest stay zero.
  descriptor.seekTableBytes = m_maxFrames * 4;
  descriptor.wavHeaderBytes = uint32_t(m_headBytes - ape::kDescriptorBytes - ape::kHeaderBytes - int64_t(m_maxFrames) * 4);
  // Rounded up to match the padding just written: 10 coded bytes become (10 + 3) & ~3 = 12.
  descriptor.frameDataBytes = uint64_t(m_streamBytes + 3) & ~uint64_t(3);
  descriptor.terminatingBytes = uint32_t(terminatingBytes);
  ape::Header header;
  header.compressionLevel = uint16_t(m_level);
  header.formatFlags = uint16_t((m_layout.bits == 8 ? ape::kFlag8Bit : 0) | (m_layout.bits == 24 ? ape::kFlag24Bit : 0) |
                                (m_storedWavHeader ? 0 : ape::kFlagCreateWavHeader));
  header.blocksPerFrame = uint32_t(m_blocksPerFrame);
  // Equals blocksPerFrame when the audio ended on a frame boundary.
  header.finalFrameBlocks = m_lastFrameBlocks;
  header.totalFrames = uint32_t(m_seekTable.size());
  header.bitsPerSample = uint16_t(m_layout.bits);
  header.channels = uint16_t(m_layout.channels);
  header.sampleRate = m_sampleRate;

  uint8_t headerBytes[ape::kHeaderBytes];
  ape::serializeHeader(header, headerBytes);
  std::vector<uint8_t> table(size_t(m_maxFrames) * 4, 0);
  // Least significant byte first, whatever the host's order: 0x01020304 is stored as 04 03 02 01.
  for (size_t i = 0; i < m_seekTable.size(); ++i)
    for (int k = 0; k < 4; ++k) table[i * 4 + size_t(k)] = uint8_t(m_seekTable[i] >> (8 * k));
  // Header and table are hashed last although they come first in the file, since their contents
  // are known only now. The descriptor stays out, as it carries the digest.
  m_md5.update(headerBytes, sizeof(headerBytes));
  m_md5.update(table.data(), table.size());
  m_md5.finish(descriptor.md5);
  uint8_t descriptorBytes[ape::kDescriptorBytes];
  ape::serializeDescriptor(descriptor, descriptorBytes);

  // Back to the start: the placeholder must still be there (a sink that
  // cannot read back or seek fails here), then the real head replaces it.
  uint8_t placeholder[ape::kDescriptorBytes + ape::kHeaderBytes];
  if (!ape::readAt(m_io, m_start, placeholder, sizeof(placeholder))) return APE_ERROR_IO_READ;
  for (uint8_t b : placeholder)
    if (b != 0) return APE_ERROR_IO_READ;
  if (m_io->Seek(int(m_start), APE_FILE_BEGIN) != 0) return APE_ERROR_IO_WRITE;
  // Exactly the placeholder's length, so the stored WAVE header behind it is untouched. These
  // writes skip the checksum, which is already finished.
  if ((result = write(descriptorBytes, sizeof(descriptorBytes), false)) != APE_ERROR_SUCCESS ||
      (result = write(headerBytes, sizeof(headerBytes), false)) != APE_ERROR_SUCCESS ||
      (result = write(table.data(), table.size(), false)) != APE_ERROR_SUCCESS)
    return result;
  m_state = kFinished;
  return APE_ERROR_SUCCESS;
}

CAPECompress::CAPECompress() : m_impl(new Impl) {}
CAPECompress::~CAPECompress() = default;

int CAPECompress::StartEx(CIO* output, const WAVEFORMATEX* format, int maxAudioBytes, int compressionLevel,
                          const void* headerData, int headerBytes) {
  return m_impl->start(output, format, maxAudioBytes, compressionLevel, headerData, headerBytes);
}

int CAPECompress::AddData(unsigned char* data, int bytes) { return m_impl->add(data, bytes); }

// The last argument is ignored.
int CAPECompress::Finish(unsigned char* terminatingData, int terminatingBytes, int) {
  return m_impl->finish(terminatingData, terminatingBytes);
}
