// One frame of the stream: decorrelation, prediction, NN filters, range
// coding and the PCM check, both ways.
#include "platform/ape/frame_codec.h"

#include <algorithm>
#include <cstring>

#include "platform/ape/checksums.h"
#include "platform/ape/entropy_coder.h"

namespace ape {

namespace {

// The 24-bit case loads the bytes at the top of the word so that the shift back extends the sign:
// FF FF FF becomes -1.
inline int32_t readSample(const uint8_t* p, int bits) {
  switch (bits) {
    case 8:
      return int32_t(p[0]) - 128;
    case 16:
      return int16_t(uint16_t(p[0] | (p[1] << 8)));
    default:
      return int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24) >> 8;
  }
}

// Inverse of readSample(); it keeps just the low bits of the value and returns the position after
// the sample.
inline uint8_t* writeSample(uint8_t* p, int32_t v, int bits) {
  const uint32_t u = static_cast<uint32_t>(v);
  switch (bits) {
    case 8:
      *p++ = uint8_t(u + 128);
      return p;
    case 16:
      *p++ = uint8_t(u);
      *p++ = uint8_t(u >> 8);
      return p;
    default:
      *p++ = uint8_t(u);
      *p++ = uint8_t(u >> 8);
      *p++ = uint8_t(u >> 16);
      return p;
  }
}

inline void putBigEndian32(std::vector<uint8_t>* out, uint32_t v) {
  out->push_back(uint8_t(v >> 24));
  out->push_back(uint8_t(v >> 16));
  out->push_back(uint8_t(v >> 8));
  out->push_back(uint8_t(v));
}

}  // namespace

// A null spec list or a zero order in the first slot leaves the chain empty, and the data then
// passes through unchanged.
NNFilterChain::NNFilterChain(int level) {
  const NNFilterSpec* specs = nnFiltersForLevel(level);
  for (int i = 0; specs && i < 3 && specs[i].order; ++i)
    m_filters.push_back(std::make_unique<NNFilter>(specs[i].order, specs[i].fracBits));
}

void NNFilterChain::reset() {
  for (auto& f : m_filters) f->reset();
}

void NNFilterChain::compress(int32_t* data, int count) {
  for (auto& f : m_filters) f->compress(data, count);
}

// The filters are undone last to first, since each one's input was the output of the one before it
// in compress().
void NNFilterChain::decompress(int32_t* data, int count, NNRounding rounding) {
  for (auto it = m_filters.rbegin(); it != m_filters.rend(); ++it) (*it)->decompress(data, count, rounding);
}

FrameEncoder::FrameEncoder(int level, PcmLayout layout)
    : m_layout(layout), m_filtersY(level), m_filtersX(level) {}

void FrameEncoder::encode(const uint8_t* pcm, int blocks, std::vector<uint8_t>* out) {
  const int bits = m_layout.bits;
  const int bytes = bits / 8;
  const bool stereo = m_layout.channels == 2;
  m_y.resize(size_t(blocks));
  m_x.resize(stereo ? size_t(blocks) : 0);
  const uint8_t* p = pcm;
  for (int n = 0; n < blocks; ++n) {
    const int32_t a = readSample(p, bits);
    p += bytes;
    if (stereo) {
      const int32_t b = readSample(p, bits);
      p += bytes;
      m_y[size_t(n)] = b - a;
      // The halving truncates, but the decoder gets the same y and repeats it. For a = 5 and b =
      // 2, y is -3 and x is 4; back again, a = 4 - (-1) = 5 and b = 5 - 3 = 2.
      m_x[size_t(n)] = a + (b - a) / 2;
    } else {
      m_y[size_t(n)] = a;
    }
  }
  const uint32_t crc = ~crc32Update(kCrcInit, pcm, size_t(blocks) * size_t(m_layout.blockAlign()));

  // Starting from cleared state lets a frame decode without the frames before it.
  m_predictor.reset();
  m_filtersY.reset();
  m_filtersX.reset();
  if (stereo) {
    // Prediction runs before the filters, so the decoder must run the filters first.
    m_predictor.encodeStereo(m_y.data(), m_x.data(), blocks);
    m_filtersY.compress(m_y.data(), blocks);
    m_filtersX.compress(m_x.data(), blocks);
  } else {
    m_predictor.encodeMono(m_y.data(), blocks);
    m_filtersY.compress(m_y.data(), blocks);
  }

  // The shift leaves the top bit clear, which tells the decoder that no flags word follows.
  putBigEndian32(out, crc >> 1);
  RangeEncoder coder(out);
  coder.start();
  // Both channels share one range coder but adapt separately, with Y coded before X in each sample
  // frame.
  ValueState stateY, stateX;
  for (int n = 0; n < blocks; ++n) {
    coder.encodeValue(m_y[size_t(n)], stateY);
    if (stereo) coder.encodeValue(m_x[size_t(n)], stateX);
  }
  coder.finish();
}

FrameDecoder::FrameDecoder(int level, PcmLayout layout)
    : m_layout(layout), m_filtersY(level), m_filtersX(level), m_y(kChunk), m_x(kChunk) {}

FrameDecoder::Result FrameDecoder::decode(const uint8_t* data, size_t size, int blocks,
                                          DecodeVariant variant, uint8_t* pcm,
                                          int* goodBlocks) {
  const size_t frameBytes = size_t(blocks) * size_t(m_layout.blockAlign());
  // Filling the buffer first gives it defined contents on the early returns and after a damaged
  // point.
  std::memset(pcm, 0, frameBytes);
  *goodBlocks = 0;
  if (size < 4) return kDamaged;
  uint32_t stored = uint32_t(data[0]) << 24 | uint32_t(data[1]) << 16 | uint32_t(data[2]) << 8 | data[3];
  size_t offset = 4;
  uint32_t flags = 0;
  // The top bit is a marker and not part of the CRC, so it is removed before the comparison at the
  // end.
  if (stored & 0x80000000u) {
    if (size < 8) return kDamaged;
    stored &= 0x7FFFFFFFu;
    flags = uint32_t(data[4]) << 24 | uint32_t(data[5]) << 16 | uint32_t(data[6]) << 8 | data[7];
    offset = 8;
  }

  const int bits = m_layout.bits;
  const bool stereoOut = m_layout.channels == 2;
  const bool pseudoStereo = stereoOut && (flags & kFramePseudoStereo);
  // With two coded streams both silence bits must be set; with one stream either bit is enough.
  const bool silent = (stereoOut && !pseudoStereo) ? (flags & kFrameStereoSilence) == kFrameStereoSilence
                                                   : (flags & kFrameStereoSilence) != 0;
  const bool twoStreams = stereoOut && !pseudoStereo;
  if (silent) {
    // Silence is zero samples; 8-bit zero is the byte 128.
    if (bits == 8) std::memset(pcm, 128, frameBytes);
  } else {
    RangeDecoder coder(data + offset, size - offset);
    coder.start();
    Predictor predictor(variant.arithmetic);
    m_filtersY.reset();
    m_filtersX.reset();
    ValueState stateY, stateX;
    uint8_t* out = pcm;
    // Chunks bound the work buffers at kChunk values. Coder, filter and predictor state carries
    // over from chunk to chunk, so the boundaries don't affect the result.
    for (int done = 0; done < blocks;) {
      const int count = std::min(kChunk, blocks - done);
      int good = count;
      for (int n = 0; n < count; ++n) {
        m_y[size_t(n)] = coder.decodeValue(stateY);
        if (twoStreams) m_x[size_t(n)] = coder.decodeValue(stateX);
        // The failure flag stays set once raised. Checking it after the whole sample frame drops a
        // frame whose Y was read but whose X was not.
        if (coder.failed()) {
          good = n;
          break;
        }
      }
      if (twoStreams) {
        m_filtersY.decompress(m_y.data(), good, variant.rounding);
        m_filtersX.decompress(m_x.data(), good, variant.rounding);
        predictor.decodeStereo(m_y.data(), m_x.data(), good);
        for (int n = 0; n < good; ++n) {
          const int32_t y = m_y[size_t(n)];
          // Unsigned arithmetic wraps where signed overflow would be undefined, as damaged
          // residuals can produce extreme values.
          const int32_t a = static_cast<int32_t>(static_cast<uint32_t>(m_x[size_t(n)]) - static_cast<uint32_t>(y / 2));
          out = writeSample(out, a, bits);
          out = writeSample(out, static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(y)), bits);
        }
      } else {
        m_filtersY.decompress(m_y.data(), good, variant.rounding);
        predictor.decodeMono(m_y.data(), good);
        for (int n = 0; n < good; ++n) {
          out = writeSample(out, m_y[size_t(n)], bits);
          // Pseudo-stereo codes one stream and writes it to both channels.
          if (stereoOut) out = writeSample(out, m_y[size_t(n)], bits);
        }
      }
      done += good;
      *goodBlocks = done;
      if (good < count) {
        // Whatever follows the damage stays silent.
        if (bits == 8) std::memset(out, 128, frameBytes - size_t(out - pcm));
        return kDamaged;
      }
    }
  }
  *goodBlocks = blocks;
  // Silent frames reach this check too, so their stored CRC must match the silence just written.
  const uint32_t crc = ~crc32Update(kCrcInit, pcm, frameBytes);
  return (crc >> 1) == stored ? kOk : kChecksumMismatch;
}

}  // namespace ape
