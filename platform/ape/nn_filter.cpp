// The adaptive neural-net filter stage, with SSE2 and AVX2 inner loops on
// x86 and a portable one elsewhere.
#include "platform/ape/nn_filter.h"

#include <algorithm>
#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#define APE_NN_X86 1
#include <immintrin.h>
#endif

namespace ape {

namespace {

// Applies `direction` (-1, 0 or 1) times the steps to the coefficients and
// returns the dot product of the old coefficients with the history, both
// modulo 2^32 / 2^16 as the format defines them.
typedef int32_t (*DotAdaptFn)(int16_t* coef, const int16_t* hist, const int16_t* adapt, int order,
                              int direction);
// The encoder learns the residual's sign from the dot product, so it needs the two steps apart.
// The decoder has the residual at the start and can do both in one pass.
typedef int32_t (*DotFn)(const int16_t* coef, const int16_t* hist, int order);
typedef void (*AdaptFn)(int16_t* coef, const int16_t* adapt, int order, int direction);

// Each product fits 32 bits, and the unsigned sum wraps just as the vector additions do, so the
// kernels agree bit for bit.
int32_t dotPortable(const int16_t* coef, const int16_t* hist, int order) {
  uint32_t sum = 0;
  for (int i = 0; i < order; ++i) sum += static_cast<uint32_t>(int32_t(coef[i]) * int32_t(hist[i]));
  return static_cast<int32_t>(sum);
}

// The casts wrap to 16 bits rather than saturate, matching the vector kernels. Direction 0 leaves
// the coefficients alone.
void adaptPortable(int16_t* coef, const int16_t* adapt, int order, int direction) {
  if (direction > 0) {
    for (int i = 0; i < order; ++i) coef[i] = static_cast<int16_t>(coef[i] + adapt[i]);
  } else if (direction < 0) {
    for (int i = 0; i < order; ++i) coef[i] = static_cast<int16_t>(coef[i] - adapt[i]);
  }
}

int32_t dotAdaptPortable(int16_t* coef, const int16_t* hist, const int16_t* adapt, int order,
                         int direction) {
  // The sum must be taken first, because the prediction uses the coefficients from before this
  // step.
  int32_t sum = dotPortable(coef, hist, order);
  adaptPortable(coef, adapt, order, direction);
  return sum;
}

#ifdef APE_NN_X86
// The target attribute lets this function use SSE2 whatever the build's baseline is. The order
// must be a multiple of 8, as there is no loop for a remainder.
__attribute__((target("sse2"))) int32_t dotSse2(const int16_t* coef, const int16_t* hist,
                                                int order) {
  __m128i sum = _mm_setzero_si128();
  for (int i = 0; i < order; i += 8) {
    // Unaligned loads are needed because the history window starts one element later with each
    // sample.
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coef + i));
    __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hist + i));
    // Eight products are added in neighbouring pairs, giving four 32-bit partial sums.
    sum = _mm_add_epi32(sum, _mm_madd_epi16(c, h));
  }
  // The first shuffle swaps the 64-bit halves and the second swaps neighbours. Lanes 1, 2, 3, 4
  // become 4, 6, 4, 6 and then 10 in the lowest lane.
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
  return _mm_cvtsi128_si32(sum);
}

__attribute__((target("sse2"))) void adaptSse2(int16_t* coef, const int16_t* adapt, int order,
                                               int direction) {
  if (direction == 0) return;
  for (int i = 0; i < order; i += 8) {
    __m128i* p = reinterpret_cast<__m128i*>(coef + i);
    __m128i c = _mm_loadu_si128(p);
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(adapt + i));
    _mm_storeu_si128(p, direction > 0 ? _mm_add_epi16(c, a) : _mm_sub_epi16(c, a));
  }
}

// Making the direction a template argument settles the inner branches at compile time, so the loop
// doesn't test it for each block.
template <int Direction>
__attribute__((target("sse2"))) int32_t dotAdaptSse2Dir(int16_t* coef, const int16_t* hist,
                                                        const int16_t* adapt, int order) {
  __m128i sum = _mm_setzero_si128();
  for (int i = 0; i < order; i += 8) {
    __m128i* p = reinterpret_cast<__m128i*>(coef + i);
    // The old coefficients are held in c before the store below, so the sum is not affected by the
    // adaptation.
    __m128i c = _mm_loadu_si128(p);
    __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hist + i));
    sum = _mm_add_epi32(sum, _mm_madd_epi16(c, h));
    if (Direction != 0) {
      __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(adapt + i));
      _mm_storeu_si128(p, Direction > 0 ? _mm_add_epi16(c, a) : _mm_sub_epi16(c, a));
    }
  }
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
  return _mm_cvtsi128_si32(sum);
}

int32_t dotAdaptSse2(int16_t* coef, const int16_t* hist, const int16_t* adapt, int order,
                     int direction) {
  if (direction > 0) return dotAdaptSse2Dir<1>(coef, hist, adapt, order);
  if (direction < 0) return dotAdaptSse2Dir<-1>(coef, hist, adapt, order);
  return dotAdaptSse2Dir<0>(coef, hist, adapt, order);
}

// Adds the upper 128-bit half to the lower one, then folds four lanes to one as the SSE2 code
// does.
__attribute__((target("avx2"))) int32_t reduceAvx2(__m256i sum) {
  __m128i s = _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
  return _mm_cvtsi128_si32(s);
}

// Takes 16 coefficients at a time, so the order must be a multiple of 16; the orders in
// kLevelFilters all are.
__attribute__((target("avx2"))) int32_t dotAvx2(const int16_t* coef, const int16_t* hist,
                                                int order) {
  __m256i sum = _mm256_setzero_si256();
  for (int i = 0; i < order; i += 16) {
    __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coef + i));
    __m256i h = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(hist + i));
    sum = _mm256_add_epi32(sum, _mm256_madd_epi16(c, h));
  }
  return reduceAvx2(sum);
}

__attribute__((target("avx2"))) void adaptAvx2(int16_t* coef, const int16_t* adapt, int order,
                                               int direction) {
  if (direction == 0) return;
  for (int i = 0; i < order; i += 16) {
    __m256i* p = reinterpret_cast<__m256i*>(coef + i);
    __m256i c = _mm256_loadu_si256(p);
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(adapt + i));
    _mm256_storeu_si256(p, direction > 0 ? _mm256_add_epi16(c, a) : _mm256_sub_epi16(c, a));
  }
}

// Same scheme as the SSE2 version in blocks of 16: the sum uses the coefficients loaded before the
// store.
template <int Direction>
__attribute__((target("avx2"))) int32_t dotAdaptAvx2Dir(int16_t* coef, const int16_t* hist,
                                                        const int16_t* adapt, int order) {
  __m256i sum = _mm256_setzero_si256();
  for (int i = 0; i < order; i += 16) {
    __m256i* p = reinterpret_cast<__m256i*>(coef + i);
    __m256i c = _mm256_loadu_si256(p);
    __m256i h = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(hist + i));
    sum = _mm256_add_epi32(sum, _mm256_madd_epi16(c, h));
    if (Direction != 0) {
      __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(adapt + i));
      _mm256_storeu_si256(p, Direction > 0 ? _mm256_add_epi16(c, a) : _mm256_sub_epi16(c, a));
    }
  }
  return reduceAvx2(sum);
}

int32_t dotAdaptAvx2(int16_t* coef, const int16_t* hist, const int16_t* adapt, int order,
                     int direction) {
  if (direction > 0) return dotAdaptAvx2Dir<1>(coef, hist, adapt, order);
  if (direction < 0) return dotAdaptAvx2Dir<-1>(coef, hist, adapt, order);
  return dotAdaptAvx2Dir<0>(coef, hist, adapt, order);
}
#endif

// One matching set of inner loops. The members must give identical results across sets, or a
// stream would decode differently from one CPU to another.
struct Kernels {
  DotAdaptFn dotAdapt;
  DotFn dot;
  AdaptFn adapt;
};

Kernels chooseKernels() {
#ifdef APE_NN_X86
  // Fills in the CPU data that the two checks below read. The wider set is tested first because a
  // CPU with AVX2 also has SSE2.
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return {dotAdaptAvx2, dotAvx2, adaptAvx2};
  if (__builtin_cpu_supports("sse2")) return {dotAdaptSse2, dotSse2, adaptSse2};
#endif
  return {dotAdaptPortable, dotPortable, adaptPortable};
}

// The choice is made on first use and kept; C++ makes the initialization of a local static safe
// between threads.
const Kernels& kernels() {
  static const Kernels chosen = chooseKernels();
  return chosen;
}

// The format's inverted sign: -1 for positive, 1 for negative, 0 for zero.
inline int invertedSign(int32_t v) { return (v < 0) - (v > 0); }

inline int16_t saturate16(int32_t v) {
  return static_cast<int16_t>(std::min<int32_t>(32767, std::max<int32_t>(-32768, v)));
}

// Rows are levels 1000 to 5000, and a zero order ends a row. Level 4000, for example, runs order
// 256 and then order 32 when compressing.
const NNFilterSpec kLevelFilters[5][3] = {
    {{0, 0}, {0, 0}, {0, 0}},
    {{16, 11}, {0, 0}, {0, 0}},
    {{64, 11}, {0, 0}, {0, 0}},
    {{256, 13}, {32, 10}, {0, 0}},
    {{1280, 15}, {256, 13}, {16, 11}},
};

}  // namespace

const NNFilterSpec* nnFiltersForLevel(int level) {
  // These tests keep the index within 0 to 4; other levels give null, which NNFilterChain takes as
  // no filters.
  if (level < 1000 || level > 5000 || level % 1000 != 0) return nullptr;
  return kLevelFilters[level / 1000 - 1];
}

// The rounding offset is half of the divisor: 11 fraction bits divide by 2048, so it is 1024. The
// extra kWindow entries let the window slide without moving data on every sample.
NNFilter::NNFilter(int order, int fracBits)
    : m_order(order),
      m_fracBits(fracBits),
      m_roundOffset(1 << (fracBits - 1)),
      m_coefficients(static_cast<size_t>(order)),
      m_history(static_cast<size_t>(order + kWindow)),
      m_adapt(static_cast<size_t>(order + kWindow)) {
  reset();
}

void NNFilter::reset() {
  std::fill(m_coefficients.begin(), m_coefficients.end(), int16_t(0));
  std::fill(m_history.begin(), m_history.end(), int16_t(0));
  std::fill(m_adapt.begin(), m_adapt.end(), int16_t(0));
  // Starting at m_order puts a full window of zeros behind the first sample.
  m_position = m_order;
  m_average = 0;
}

// Stores a sample and its adaptation step for later predictions. Encoder and decoder must both
// call it after the coefficients were adapted, with the same input value.
inline void NNFilter::record(int32_t input) {
  int16_t* adapt = m_adapt.data() + m_position;
  m_history[static_cast<size_t>(m_position)] = saturate16(input);

  // Negating as unsigned gives INT32_MIN its magnitude of 2^31 without signed overflow.
  const uint32_t magnitude = input < 0 ? 0u - static_cast<uint32_t>(input) : static_cast<uint32_t>(input);
  if (magnitude == 0) {
    adapt[0] = 0;
  } else {
    const int64_t average = m_average;
    // The step grows with loudness relative to the average. For an average of 300, magnitudes up
    // to 400 give 8, up to 900 give 16, and larger ones 32.
    int shift = (int64_t(magnitude) > average * 3) + (int64_t(magnitude) > average + average / 3);
    adapt[0] = static_cast<int16_t>(invertedSign(input) * (8 << shift));
  }
  // The average moves a sixteenth of the way: from 100, a magnitude of 260 takes it to 110. The
  // division truncates, so a difference below 16 changes nothing.
  m_average += static_cast<int32_t>(magnitude - static_cast<uint32_t>(m_average)) / 16;
  // Steps fade as they age: 32 becomes 16 after one sample, 8 after two and 4 after eight. These
  // offsets need at least eight entries before m_position.
  adapt[-1] = static_cast<int16_t>(adapt[-1] >> 1);
  adapt[-2] = static_cast<int16_t>(adapt[-2] >> 1);
  adapt[-8] = static_cast<int16_t>(adapt[-8] >> 1);

  // At the end of the buffer the latest m_order entries move to the front, where they form the
  // next window. memmove is needed because the two ranges can overlap.
  if (++m_position == m_order + kWindow) {
    std::memmove(m_history.data(), m_history.data() + kWindow, sizeof(int16_t) * size_t(m_order));
    std::memmove(m_adapt.data(), m_adapt.data() + kWindow, sizeof(int16_t) * size_t(m_order));
    m_position = m_order;
  }
}

// Replaces each sample with its residual in place. The input is read before it is overwritten,
// since the history needs it.
void NNFilter::compress(int32_t* data, int count) {
  const Kernels& k = kernels();
  for (int n = 0; n < count; ++n) {
    const int start = m_position - m_order;
    const int32_t dot = k.dot(m_coefficients.data(), m_history.data() + start, m_order);
    // The 64-bit sum keeps the offset from overflowing, and the shift rounds to nearest: with 11
    // fraction bits, a dot of 3000 gives 4024 >> 11 = 1.
    const int32_t prediction = static_cast<int32_t>((int64_t(dot) + m_roundOffset) >> m_fracBits);
    const int32_t input = data[n];
    const int32_t output = static_cast<int32_t>(static_cast<uint32_t>(input) - static_cast<uint32_t>(prediction));
    // The steps carry the inverted sign of their samples, so the two inversions cancel: a positive
    // residual subtracts the negative step of a positive sample, which raises that coefficient.
    k.adapt(m_coefficients.data(), m_adapt.data() + start, m_order, invertedSign(output));
    // The history takes the input and not the residual; the decoder has the same value once it has
    // added the prediction back.
    record(input);
    data[n] = output;
  }
}

#ifdef __SSE2__
// Short filters (orders 16 and 32) inline: a call per sample would cost
// more than the sums.
template <int Order>
inline int32_t dotAdaptInline(int16_t* coef, const int16_t* hist, const int16_t* adapt, int direction) {
  // The fixed order gives the compiler a constant loop count. The result must equal that of the
  // dotAdapt kernels.
  __m128i sum = _mm_setzero_si128();
  for (int i = 0; i < Order; i += 8) {
    __m128i* p = reinterpret_cast<__m128i*>(coef + i);
    const __m128i c = _mm_loadu_si128(p);
    sum = _mm_add_epi32(sum, _mm_madd_epi16(c, _mm_loadu_si128(reinterpret_cast<const __m128i*>(hist + i))));
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(adapt + i));
    if (direction > 0)
      _mm_storeu_si128(p, _mm_add_epi16(c, a));
    else if (direction < 0)
      _mm_storeu_si128(p, _mm_sub_epi16(c, a));
  }
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
  return _mm_cvtsi128_si32(sum);
}
#endif

// Mirrors compress(): each residual already gives the adaptation sign, and the restored sample
// feeds the next prediction. Samples must therefore be handled strictly in order.
void NNFilter::decompress(int32_t* data, int count, NNRounding rounding) {
#ifdef __SSE2__
  if (m_order == 16 || m_order == 32) {
    for (int n = 0; n < count; ++n) {
      const int start = m_position - m_order;
      const int32_t residual = data[n];
      const int32_t dot =
          m_order == 16
              ? dotAdaptInline<16>(m_coefficients.data(), m_history.data() + start, m_adapt.data() + start,
                                   invertedSign(residual))
              : dotAdaptInline<32>(m_coefficients.data(), m_history.data() + start, m_adapt.data() + start,
                                   invertedSign(residual));
      // The two roundings differ when adding the offset passes 2^31. With 11 fraction bits, a dot
      // of 2147483000 gives 1048576 in 64 bits but -1048576 when the sum wraps.
      const int32_t prediction =
          rounding == NNRounding::Wide
              ? static_cast<int32_t>((int64_t(dot) + m_roundOffset) >> m_fracBits)
              : static_cast<int32_t>(static_cast<uint32_t>(dot) + static_cast<uint32_t>(m_roundOffset)) >> m_fracBits;
      // The wrapping addition exactly undoes the wrapping subtraction in compress(), even where
      // the residual itself overflowed.
      const int32_t input = static_cast<int32_t>(static_cast<uint32_t>(residual) + static_cast<uint32_t>(prediction));
      record(input);
      data[n] = input;
    }
    return;
  }
#endif
  const Kernels& k = kernels();
  for (int n = 0; n < count; ++n) {
    const int start = m_position - m_order;
    const int32_t residual = data[n];
    // One call returns the sum over the old coefficients and adapts them for the next sample. This
    // path serves the longer filters, and every order in builds without baseline SSE2.
    const int32_t dot = k.dotAdapt(m_coefficients.data(), m_history.data() + start,
                                   m_adapt.data() + start, m_order, invertedSign(residual));
    const int32_t prediction =
        rounding == NNRounding::Wide
            ? static_cast<int32_t>((int64_t(dot) + m_roundOffset) >> m_fracBits)
            : static_cast<int32_t>(static_cast<uint32_t>(dot) + static_cast<uint32_t>(m_roundOffset)) >> m_fracBits;
    const int32_t input = static_cast<int32_t>(static_cast<uint32_t>(residual) + static_cast<uint32_t>(prediction));
    // Must follow dotAdapt, which works on the window before this sample, and precede the next
    // turn, which needs the moved m_position.
    record(input);
    data[n] = input;
  }
}

}  // namespace ape
