// The decompressor: frame reading through the seek table, frame decoding
// with the PCM check, and block positioning.
#include "platform/ape/ape_decompress.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "platform/ape/frame_codec.h"
#include "platform/ape/stream_header.h"
#include "platform/dshow/mmreg.h"

namespace {

using ape::FrameDecoder;
using ape::PredictorArithmetic;

// Combinations load() tries, in this order, after the variant in use has failed a frame's check.
// The first that passes becomes m_variant for the frames that follow.
const ape::DecodeVariant kVariants[] = {
    {PredictorArithmetic::Wrap32, ape::NNRounding::Wide},
    {PredictorArithmetic::Wrap32, ape::NNRounding::Wrap32},
    {PredictorArithmetic::Wide64, ape::NNRounding::Wide},
    {PredictorArithmetic::Wide64, ape::NNRounding::Wrap32},
};

// Keeps one decoded frame at a time. GetData turns m_position into a frame and an offset within
// it, load() decodes that frame into m_pcm unless it is the one already held, and the blocks are
// copied out from there. What load() found is left in m_available, m_silenced and m_loadedError,
// from which GetData forms its return code.
class CAPEDecompress : public IAPEDecompress {
 public:
  CAPEDecompress(CIO* io, const ape::StreamInfo& info)
      : m_io(io),
        m_info(info),
        m_layout{info.header.channels, info.header.bitsPerSample},
        m_decoder(info.header.compressionLevel, m_layout) {}

  int GetData(char* buffer, int blocks, int* blocksRetrieved) override;
  int Seek(int block) override;
  intptr_t GetInfo(APE_DECOMPRESS_FIELDS field, intptr_t param1, intptr_t param2) override;

 private:
  int64_t blocksPerFrame() const { return m_info.header.blocksPerFrame; }
  int frameBlocks(int64_t frame) const {
    return frame + 1 == int64_t(m_info.header.totalFrames) ? int(m_info.header.finalFrameBlocks)
                                                           : int(m_info.header.blocksPerFrame);
  }
  // Decodes `frame` into m_pcm and sets the fields that describe it. Damage is recorded in those
  // fields rather than returned, while std::bad_alloc passes through to GetData.
  void load(int64_t frame);
  // Reads frame's bytes in stream order; false when none could be read.
  // *cut is set when fewer than all of them were there.
  bool readFrame(int64_t frame, bool* cut);
  int64_t lengthMs() const { return m_info.totalBlocks * 1000 / m_info.header.sampleRate; }

  CIO* m_io;
  ape::StreamInfo m_info;
  // Must stay declared before m_decoder: members are initialised in declaration order, and the
  // decoder is built from this layout.
  ape::PcmLayout m_layout;
  FrameDecoder m_decoder;
  ape::DecodeVariant m_variant;  // the variant the last good frame needed

  std::vector<uint8_t> m_coded;  // the loaded frame's bytes, in stream order
  size_t m_codedOffset = 0;      // where the frame starts in m_coded
  std::vector<uint8_t> m_pcm;    // the loaded frame's PCM
  int64_t m_loaded = -1;         // frame in m_pcm
  int m_available = 0;           // its blocks that can be handed out
  int m_loadedError = 0;         // APE_ERROR_* of the loaded frame
  bool m_silenced = false;       // its blocks are silence standing for damage
  int64_t m_position = 0;        // next block to hand out
  int m_damagedFrames = 0;
};

bool CAPEDecompress::readFrame(int64_t frame, bool* cut) {
  *cut = false;
  const auto& positions = m_info.framePositions;
  const int64_t first = positions[0];
  const int64_t start = positions[size_t(frame)];
  const int64_t end = frame + 1 < int64_t(positions.size()) ? positions[size_t(frame + 1)] : m_info.frameDataEnd;
  // Frames are stored as 32-bit little-endian words counted from the first
  // frame; a frame begins `skip` bytes into its first word.
  const int64_t skip = (start - first) & 3;
  // With first 100, start 207 and end 310, skip is 3, alignedStart 204 and alignedEnd 312, so 108
  // bytes, or 27 whole words, are read. The words at either end can also hold bytes of the
  // neighbouring frames.
  const int64_t alignedStart = start - skip;
  const int64_t alignedEnd = first + ((end - first + 3) & ~int64_t(3));
  const int64_t bytes = alignedEnd - alignedStart;
  // No frame of the format needs more than a few times its PCM.
  const int64_t limit = int64_t(frameBlocks(frame)) * m_layout.blockAlign() * 3 + 65536;
  // The positions come from the stream, so the size is checked before memory is allocated for it.
  // For 73728 blocks of 16-bit stereo the limit is 884736 + 65536 = 950272 bytes.
  if (bytes <= 0 || bytes > limit) return false;
  m_coded.resize(size_t(bytes));
  int64_t got = ape::readUpTo(m_io, alignedStart, m_coded.data(), uint32_t(bytes));
  if (got <= 0) {
    *cut = true;
    return false;
  }
  if (got < bytes) *cut = true;
  // An incomplete last word cannot be put in stream order, so its bytes are dropped: 107 bytes
  // read leave 104.
  got &= ~int64_t(3);
  m_coded.resize(size_t(got));
  // Bytes 0 1 2 3 of each word become 3 2 1 0. Only after this does `skip` count bytes in stream
  // order, from the word's most significant byte.
  for (size_t i = 0; i + 4 <= m_coded.size(); i += 4) {
    std::swap(m_coded[i], m_coded[i + 3]);
    std::swap(m_coded[i + 1], m_coded[i + 2]);
  }
  if (got <= skip) return false;
  m_codedOffset = size_t(skip);
  return true;
}

void CAPEDecompress::load(int64_t frame) {
  const int blocks = frameBlocks(frame);
  m_pcm.resize(size_t(blocks) * size_t(m_layout.blockAlign()));
  // Set before the frame is read, so GetData has to clear it again when an allocation further down
  // throws.
  m_loaded = frame;
  m_silenced = false;
  m_loadedError = 0;

  bool cut = false;
  int good = 0;
  FrameDecoder::Result result = FrameDecoder::kDamaged;
  if (readFrame(frame, &cut)) {
    const uint8_t* data = m_coded.data() + m_codedOffset;
    const size_t size = m_coded.size() - m_codedOffset;
    result = m_decoder.decode(data, size, blocks, m_variant, m_pcm.data(), &good);
    if (result == FrameDecoder::kChecksumMismatch) {
      // Encoders differ in how wide they form predictions and round the NN
      // filters' sums; the check tells which way made this stream.
      for (const ape::DecodeVariant& variant : kVariants) {
        // Passes over the variant that has just failed and the combinations not tried for this
        // kind of stream: mono at level 1000 leaves only Wrap32 arithmetic with Wide rounding.
        if ((variant.arithmetic == m_variant.arithmetic && variant.rounding == m_variant.rounding) ||
            (variant.arithmetic == PredictorArithmetic::Wide64 && m_layout.channels != 2) ||
            (variant.rounding == ape::NNRounding::Wrap32 && m_info.header.compressionLevel == 1000))
          continue;
        if (m_decoder.decode(data, size, blocks, variant, m_pcm.data(), &good) == FrameDecoder::kOk) {
          m_variant = variant;
          result = FrameDecoder::kOk;
          break;
        }
      }
    }
  } else {
    std::fill(m_pcm.begin(), m_pcm.end(), uint8_t(m_layout.bits == 8 ? 128 : 0));
  }

  // Tested before `cut`, so a frame that passes its check counts as good even when the read came
  // up short.
  if (result == FrameDecoder::kOk) {
    m_available = blocks;
    return;
  }
  ++m_damagedFrames;
  if (cut) {
    // What was there plays; the rest of the frame is not the stream's.
    m_available = good;
    m_loadedError = APE_ERROR_DECOMPRESSING_FRAME;
    return;
  }
  // Overwrites whatever a failed decode left behind. Silence is 128 in unsigned 8-bit PCM and 0 in
  // the signed wider formats. All blocks of the frame stay available, so later frames keep their
  // place in time.
  std::fill(m_pcm.begin(), m_pcm.end(), uint8_t(m_layout.bits == 8 ? 128 : 0));
  m_available = blocks;
  m_silenced = true;
  m_loadedError =
      result == FrameDecoder::kChecksumMismatch ? APE_ERROR_INVALID_CHECKSUM : APE_ERROR_DECOMPRESSING_FRAME;
}

int CAPEDecompress::GetData(char* buffer, int blocks, int* blocksRetrieved) {
  if (blocksRetrieved) *blocksRetrieved = 0;
  if (!buffer || !blocksRetrieved || blocks < 0) return APE_ERROR_BAD_PARAMETER;
  const int align = m_layout.blockAlign();
  int written = 0;
  int result = APE_ERROR_SUCCESS;
  while (written < blocks && m_position < m_info.totalBlocks) {
    const int64_t frame = m_position / blocksPerFrame();
    const int within = int(m_position - frame * blocksPerFrame());
    if (frame != m_loaded) {
      try {
        load(frame);
      } catch (const std::bad_alloc&) {
        // load() may have marked the frame as held before it threw. Clearing the mark makes the
        // next call load it again, since m_position still points into it.
        m_loaded = -1;
        result = APE_ERROR_INSUFFICIENT_MEMORY;
        break;
      }
    }
    if (within >= m_available) {
      // A cut frame's audio is spent: report the cut, then go on after it.
      if (written > 0) break;
      result = m_loadedError;
      // Clamped because the last frame can be short: with 1000 blocks a frame and 2300 in all, a
      // cut in frame 2 moves on to 2300, not 3000.
      m_position = std::min<int64_t>((frame + 1) * blocksPerFrame(), m_info.totalBlocks);
      break;
    }
    // Good blocks gathered so far are returned on their own. With 1000-block frames, position 900
    // and frame 1 silenced, a request for 500 yields 100 good blocks, and the next one 500 silent
    // blocks with the error code.
    if (m_silenced && written > 0) break;
    const int count = std::min(blocks - written, m_available - within);
    std::memcpy(buffer + size_t(written) * size_t(align), m_pcm.data() + size_t(within) * size_t(align),
                size_t(count) * size_t(align));
    written += count;
    m_position += count;
    if (m_silenced) {
      result = m_loadedError;
      break;
    }
  }
  *blocksRetrieved = written;
  return result;
}

int CAPEDecompress::Seek(int block) {
  if (block < 0 || block > m_info.totalBlocks) return APE_ERROR_BAD_PARAMETER;
  // Nothing is read here. The next GetData loads the frame if it is not the one held, so a seek
  // within the held frame costs no decoding.
  m_position = block;
  return APE_ERROR_SUCCESS;
}

intptr_t CAPEDecompress::GetInfo(APE_DECOMPRESS_FIELDS field, intptr_t param1, intptr_t) {
  const ape::Header& h = m_info.header;
  switch (field) {
    case APE_INFO_FILE_VERSION:
      return m_info.descriptor.version;
    case APE_INFO_COMPRESSION_LEVEL:
      return h.compressionLevel;
    case APE_INFO_FORMAT_FLAGS:
      return h.formatFlags;
    case APE_INFO_SAMPLE_RATE:
      return intptr_t(h.sampleRate);
    case APE_INFO_BITS_PER_SAMPLE:
      return h.bitsPerSample;
    case APE_INFO_BYTES_PER_SAMPLE:
      return h.bitsPerSample / 8;
    case APE_INFO_CHANNELS:
      return h.channels;
    case APE_INFO_BLOCK_ALIGN:
      return m_layout.blockAlign();
    case APE_INFO_BLOCKS_PER_FRAME:
      return intptr_t(h.blocksPerFrame);
    case APE_INFO_FINAL_FRAME_BLOCKS:
      return intptr_t(h.finalFrameBlocks);
    case APE_INFO_TOTAL_FRAMES:
      return intptr_t(h.totalFrames);
    case APE_INFO_TOTAL_BLOCKS:
    case APE_DECOMPRESS_TOTAL_BLOCKS:
      return intptr_t(m_info.totalBlocks);
    case APE_INFO_LENGTH_MS:
    case APE_DECOMPRESS_LENGTH_MS:
      return intptr_t(lengthMs());
    case APE_INFO_AVERAGE_BITRATE:
    case APE_DECOMPRESS_AVERAGE_BITRATE: {
      const int size = m_io->GetSize();
      const int64_t bytes = size > 0 ? size : m_info.frameDataEnd;
      const int64_t ms = lengthMs();
      // Bits per millisecond are kbit/s: 4000000 bytes over 200000 ms give 160. A stream shorter
      // than 1 ms gives 0 instead of a division by zero.
      return ms > 0 ? intptr_t(bytes * 8 / ms) : 0;
    }
    case APE_INFO_SEEK_BYTE:
      if (param1 < 0 || param1 >= intptr_t(h.totalFrames)) return 0;
      return intptr_t(m_info.framePositions[size_t(param1)]);
    case APE_INFO_FRAME_BLOCKS:
      if (param1 < 0 || param1 >= intptr_t(h.totalFrames)) return -1;
      return frameBlocks(param1);
    case APE_INFO_WAVEFORMATEX: {
      WAVEFORMATEX* format = reinterpret_cast<WAVEFORMATEX*>(param1);
      if (!format) return APE_ERROR_BAD_PARAMETER;
      std::memset(format, 0, sizeof(*format));
      format->wFormatTag = WAVE_FORMAT_PCM;
      format->nChannels = h.channels;
      format->nSamplesPerSec = h.sampleRate;
      format->wBitsPerSample = h.bitsPerSample;
      format->nBlockAlign = WORD(m_layout.blockAlign());
      format->nAvgBytesPerSec = h.sampleRate * DWORD(m_layout.blockAlign());
      return APE_ERROR_SUCCESS;
    }
    case APE_DECOMPRESS_CURRENT_BLOCK:
      return intptr_t(m_position);
    case APE_DECOMPRESS_CURRENT_MS:
      return intptr_t(m_position * 1000 / h.sampleRate);
    case APE_DECOMPRESS_DAMAGED_FRAMES:
      return m_damagedFrames;
  }
  return -1;
}

}  // namespace

IAPEDecompress* CreateIAPEDecompressEx(CIO* io, int* errorCode) {
  int error = APE_ERROR_BAD_PARAMETER;
  IAPEDecompress* decompressor = nullptr;
  if (io) {
    try {
      ape::StreamInfo info;
      error = ape::readStreamInfo(io, &info);
      // The object is made only once the stream has been accepted. Nothing here keeps the pointer,
      // so the caller has to delete it.
      if (error == APE_ERROR_SUCCESS) decompressor = new CAPEDecompress(io, info);
    } catch (const std::bad_alloc&) {
      error = APE_ERROR_INSUFFICIENT_MEMORY;
    }
  }
  if (errorCode) *errorCode = decompressor ? APE_ERROR_SUCCESS : error;
  return decompressor;
}
