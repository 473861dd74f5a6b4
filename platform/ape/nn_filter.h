// The adaptive neural-net filter stage of the higher compression levels:
// an order-N sign-LMS predictor over 16-bit saturated history with 16-bit
// wrapping coefficients. One object filters one channel of one frame at a
// time; reset() starts a frame.
#pragma once

#include <cstdint>
#include <vector>

namespace ape {

// How the rounding offset joins the 32-bit dot product: in 64 bits, as the
// reference decoder has it and this library's compressor writes, or
// wrapping in 32 bits, as some encoders do. They differ only where the sum
// leaves the 32-bit range, which long filters on loud 24-bit audio reach.
enum class NNRounding { Wide, Wrap32 };

class NNFilter {
 public:
  // `order` is a multiple of 16; `fracBits` the fixed-point shift.
  NNFilter(int order, int fracBits);

  void reset();
  // Compression: the input samples become residuals, in place.
  void compress(int32_t* data, int count);
  // Decompression: residuals become the filter's input samples, in place.
  void decompress(int32_t* data, int count, NNRounding rounding = NNRounding::Wide);

 private:
  // History is kept in a window that rolls back to its start when full.
  static constexpr int kWindow = 512;

  void record(int32_t input);

  int m_order;
  int m_fracBits;
  int32_t m_roundOffset;
  std::vector<int16_t> m_coefficients;
  std::vector<int16_t> m_history;  // saturated inputs
  std::vector<int16_t> m_adapt;    // adaptation steps
  int m_position = 0;              // next slot in both windows
  int32_t m_average = 0;           // running mean of the inputs' magnitudes
};

// The filters of a compression level, in the order compression applies
// them: (order, fraction bits); order 0 ends the list.
struct NNFilterSpec {
  int order;
  int fracBits;
};
// Three entries for levels 1000..5000; NULL for any other level.
const NNFilterSpec* nnFiltersForLevel(int level);

}  // namespace ape
