// Stages 1 and 2 of the stream's predictor (format version 3.95 and later):
// a fixed first-order filter, then adaptive filters over the channel's own
// past (A) and, in stereo, the other channel's (B). Each frame starts from
// reset(). Stereo runs Y then X for every sample frame: Y's B stage sees X
// of the previous sample frame, X's sees Y of the same one.
#pragma once

#include <cstdint>

namespace ape {

// How a decoder forms predictions: in wrapping 32-bit arithmetic, as most
// encoders do, or in 64-bit arithmetic, as some encoders of 24-bit stereo
// do. Both agree unless a prediction leaves the 32-bit range.
enum class PredictorArithmetic { Wrap32, Wide64 };

class Predictor {
 public:
  explicit Predictor(PredictorArithmetic arithmetic = PredictorArithmetic::Wrap32)
      : m_arithmetic(arithmetic) {
    reset();
  }

  void reset();

  // In place: residuals to X/Y values (decode) or X/Y values to residuals
  // (encode). Encoding always uses wrapping 32-bit arithmetic.
  void decodeStereo(int32_t* y, int32_t* x, int count);
  void decodeMono(int32_t* a, int count);
  void encodeStereo(int32_t* y, int32_t* x, int count);
  void encodeMono(int32_t* a, int count);

  // One channel's state in the width S its arithmetic runs in.
  template <typename S>
  struct Channel {
    S lastA;    // stage-1 output of the previous sample
    S filterA;  // the channel's previous value
    S filterB;  // the other channel's value the B stage saw last
    S a[4];     // A stage inputs: last output, then its differences
    S b[5];     // B stage inputs: filtered other channel, then differences
    S coefA[4];
    S coefB[5];
  };

 private:
  PredictorArithmetic m_arithmetic;
  Channel<int32_t> m_narrow[2];  // Y, X (mono uses Y)
  Channel<int64_t> m_wide[2];
};

}  // namespace ape
