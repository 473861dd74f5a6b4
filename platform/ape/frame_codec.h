// One frame of the stream (version 3.99 layout), in stream byte order: the
// PCM's CRC (top bit: frame flags follow), optional frame flags, then the
// range-coded residuals of Y and X (or the one channel) per sample frame.
// The residuals come from the channel decorrelation, the predictor and the
// level's NN filters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/ape/nn_filter.h"
#include "platform/ape/predictor.h"

namespace ape {

// Frame flags.
constexpr uint32_t kFrameMonoSilence = 1;
constexpr uint32_t kFrameStereoSilence = 3;
constexpr uint32_t kFramePseudoStereo = 4;

// PCM layout of a stream: 1 or 2 channels of 8 (unsigned), 16 or 24 bits.
struct PcmLayout {
  int channels = 0;
  int bits = 0;
  int blockAlign() const { return channels * (bits / 8); }
};

// The filters of one channel for a level, in compression order.
class NNFilterChain {
 public:
  explicit NNFilterChain(int level);
  void reset();
  void compress(int32_t* data, int count);
  void decompress(int32_t* data, int count, NNRounding rounding);

 private:
  std::vector<std::unique_ptr<NNFilter>> m_filters;
};

class FrameEncoder {
 public:
  FrameEncoder(int level, PcmLayout layout);
  // Appends the coded frame of `blocks` sample frames of interleaved PCM.
  void encode(const uint8_t* pcm, int blocks, std::vector<uint8_t>* out);

 private:
  PcmLayout m_layout;
  Predictor m_predictor;
  NNFilterChain m_filtersY, m_filtersX;
  std::vector<int32_t> m_y, m_x;
};

// The arithmetic a stream's encoder used where encoders differ.
struct DecodeVariant {
  PredictorArithmetic arithmetic = PredictorArithmetic::Wrap32;
  NNRounding rounding = NNRounding::Wide;
};

class FrameDecoder {
 public:
  enum Result {
    kOk,
    kChecksumMismatch,  // decoded in full, but the CRC disagrees
    kDamaged,           // the coded data ended or broke before the last sample frame
  };

  FrameDecoder(int level, PcmLayout layout);
  // Decodes `blocks` sample frames of interleaved PCM into `pcm` from the
  // frame's bytes. *goodBlocks counts the leading sample frames decoded from
  // data that was there (all of them unless kDamaged); the rest are zero.
  Result decode(const uint8_t* data, size_t size, int blocks, DecodeVariant variant, uint8_t* pcm,
                int* goodBlocks);

 private:
  static constexpr int kChunk = 4096;
  PcmLayout m_layout;
  NNFilterChain m_filtersY, m_filtersX;
  std::vector<int32_t> m_y, m_x;
};

}  // namespace ape
