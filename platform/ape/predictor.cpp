// Stages 1 and 2 of the stream's predictor; one body serves the wrapping
// 32-bit and the 64-bit variant.
#include "platform/ape/predictor.h"

#include <type_traits>

namespace ape {

namespace {

// Undoes or applies, one sample at a time, a fixed first-order filter followed by filters whose
// weights adapt. predict shifts the histories and yields a term, which decodeOne adds to the
// residual and encodeOne takes from the filtered value; adapt then nudges the weights by the
// residual's sign. Both directions must change the state identically and in the same order, or the
// decoder drifts from the encoder. That state carries over from call to call until reset.
const int32_t kInitialCoefA[4] = {360, 317, -109, 98};

// Both factors in adapt are inverted, so the inversions cancel: input 5 and residual 3 give -1 *
// -1 = 1 and the weight rises; input -5 gives -1 and it falls.
inline int32_t invertedSign(int64_t v) { return (v < 0) - (v > 0); }

// Integer arithmetic of width S (int32_t wraps modulo 2^32).
template <typename S>
struct Arith {
  typedef typename std::make_unsigned<S>::type U;
  // Worked out in the unsigned type because signed overflow is undefined, while unsigned wraps.
  static S add(S a, S b) { return static_cast<S>(static_cast<U>(a) + static_cast<U>(b)); }
  static S sub(S a, S b) { return static_cast<S>(static_cast<U>(a) - static_cast<U>(b)); }
  static S mul(S a, S b) { return static_cast<S>(static_cast<U>(a) * static_cast<U>(b)); }
  // (v * 31) >> 5, the first-order filter's scaled term.
  static S scaled31(S v) { return static_cast<S>(mul(v, 31) >> 5); }
};

// Shifts the A (and B) histories and returns the prediction term that the
// stage adds to (decode) or takes from (encode) the stage-1 value.
template <typename S, bool Stereo>
inline S predict(Predictor::Channel<S>& c, S other) {
  typedef Arith<S> A;
  c.a[3] = c.a[2];
  c.a[2] = c.a[1];
  // Must come before a[0] is replaced: with lastA 10 and a[0] 7 the new difference is 3, and only
  // then does a[0] become 10.
  c.a[1] = A::sub(S(c.lastA), S(c.a[0]));
  c.a[0] = S(c.lastA);
  S predA = 0;
  for (int i = 0; i < 4; ++i) predA = A::add(predA, A::mul(S(c.a[i]), S(c.coefA[i])));
  if (!Stereo) return static_cast<S>(predA >> 10);

  // Needs the old filterB, so it precedes the update below. With other 100 and filterB 64, (64 *
  // 31) >> 5 is 62 and b0 is 38.
  const S b0 = A::sub(S(other), A::scaled31(S(c.filterB)));
  c.filterB = S(other);
  c.b[4] = c.b[3];
  c.b[3] = c.b[2];
  c.b[2] = c.b[1];
  c.b[1] = A::sub(b0, S(c.b[0]));
  c.b[0] = b0;
  S predB = 0;
  for (int i = 0; i < 5; ++i) predB = A::add(predB, A::mul(S(c.b[i]), S(c.coefB[i])));
  // The B sum counts half: predA 2048 and predB 2048 give (2048 + 1024) >> 10 = 3.
  return static_cast<S>(A::add(predA, static_cast<S>(predB >> 1)) >> 10);
}

template <typename S, bool Stereo>
inline void adapt(Predictor::Channel<S>& c, int32_t residual) {
  typedef Arith<S> A;
  const int32_t sign = invertedSign(residual);
  // A zero residual leaves the weights as they are.
  if (sign == 0) return;
  // The steps follow the signs of the inputs the prediction used.
  for (int i = 0; i < 4; ++i) c.coefA[i] = A::add(c.coefA[i], S(invertedSign(c.a[i]) * sign));
  if (Stereo)
    for (int i = 0; i < 5; ++i) c.coefB[i] = A::add(c.coefB[i], S(invertedSign(c.b[i]) * sign));
}

template <typename S, bool Stereo>
inline int32_t decodeOne(Predictor::Channel<S>& c, int32_t residual, S other) {
  typedef Arith<S> A;
  const S prediction = predict<S, Stereo>(c, other);
  c.lastA = A::add(S(residual), prediction);
  // Reverses the stage-1 step of encodeOne: filterA still holds the previous value here, so lastA
  // 38 with filterA 64 gives back 38 + 62 = 100.
  c.filterA = A::add(S(c.lastA), A::scaled31(S(c.filterA)));
  adapt<S, Stereo>(c, residual);
  // Only the returned sample is cut to 32 bits; a 64-bit state keeps the full value for the next
  // prediction.
  return static_cast<int32_t>(c.filterA);
}

template <bool Stereo>
inline int32_t encodeOne(Predictor::Channel<int32_t>& c, int32_t value, int32_t other) {
  typedef Arith<int32_t> A;
  const int32_t stage1 = A::sub(value, A::scaled31(int32_t(c.filterA)));
  const int32_t prediction = predict<int32_t, Stereo>(c, other);
  const int32_t residual = A::sub(stage1, prediction);
  c.lastA = stage1;
  c.filterA = value;
  adapt<int32_t, Stereo>(c, residual);
  return residual;
}

template <typename S>
void decodeStereoAs(Predictor::Channel<S>* ch, int32_t* y, int32_t* x, int count) {
  for (int n = 0; n < count; ++n) {
    y[n] = decodeOne<S, true>(ch[0], y[n], ch[1].filterA);
    x[n] = decodeOne<S, true>(ch[1], x[n], ch[0].filterA);
  }
}

}  // namespace

void Predictor::reset() {
  for (Channel<int32_t>& c : m_narrow) {
    // Zeroes the histories and the B weights; only the A weights start from non-zero values.
    c = Channel<int32_t>();
    for (int i = 0; i < 4; ++i) c.coefA[i] = kInitialCoefA[i];
  }
  for (Channel<int64_t>& c : m_wide) {
    c = Channel<int64_t>();
    for (int i = 0; i < 4; ++i) c.coefA[i] = kInitialCoefA[i];
  }
}

void Predictor::decodeStereo(int32_t* y, int32_t* x, int count) {
  if (m_arithmetic == PredictorArithmetic::Wide64)
    decodeStereoAs<int64_t>(m_wide, y, x, count);
  else
    decodeStereoAs<int32_t>(m_narrow, y, x, count);
}

void Predictor::decodeMono(int32_t* a, int count) {
  for (int n = 0; n < count; ++n) a[n] = decodeOne<int32_t, false>(m_narrow[0], a[n], 0);
}

void Predictor::encodeStereo(int32_t* y, int32_t* x, int count) {
  for (int n = 0; n < count; ++n) {
    // Kept aside because y[n] turns into a residual before X's prediction needs the Y value.
    const int32_t valueY = y[n];
    y[n] = encodeOne<true>(m_narrow[0], valueY, m_narrow[1].filterA);
    x[n] = encodeOne<true>(m_narrow[1], x[n], valueY);
  }
}

void Predictor::encodeMono(int32_t* a, int count) {
  for (int n = 0; n < count; ++n) a[n] = encodeOne<false>(m_narrow[0], a[n], 0);
}

}  // namespace ape
