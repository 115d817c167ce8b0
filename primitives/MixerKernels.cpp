// Scalar and x86 SIMD forms of the mixer kernels, and their dispatch.
#include "primitives/MixerKernels.h"

#if defined(VOKRA_HAVE_X86_KERNELS)
#include <immintrin.h>
#endif

namespace vokra {

// Rounds n up to whole groups of 8, so n = 10 reads 16 elements of both x and w. With zero inputs
// in the padding, the extra products add nothing. An n of 0 reads nothing and returns 0.
int32_t dotProductScalar(const int16_t* x, const int16_t* w, int32_t n) {
  int32_t n8 = (n + 7) & ~7;
  uint32_t sum = 0;
  for (int32_t i = 0; i < n8; i += 2) {
    // The pair sum wraps only when all four values are -32768; do it unsigned.
    uint32_t pair = uint32_t(int32_t(x[i]) * w[i]) + uint32_t(int32_t(x[i + 1]) * w[i + 1]);
    // The cast back to signed makes this an arithmetic shift that rounds each pair toward minus
    // infinity, so a pair of -1 contributes -1 and a pair of 128 contributes 0. Shifting the total
    // instead would differ: two pairs of 128 give 0 here, but 256 >> 8 would give 1.
    sum += uint32_t(int32_t(pair) >> 8);
  }
  return int32_t(sum);
}

// Moves each weight along input times error. For x = 1000 and err = 500, a = 2000, the product
// 1000000 gives b = 15, and the weight grows by c = 8. Padding elements with x = 0 get c = 0, yet
// their weights are still read and written back, so w must be writable up to the rounded length.
void trainWeightsScalar(const int16_t* x, int16_t* w, int32_t n, int32_t err) {
  int32_t n8 = (n + 7) & ~7;
  // Keeps just the low 16 bits of err, as the 16-bit lanes of the vector forms do. An error
  // outside the int16 range wraps instead of saturating: 40000 acts as -25536.
  int32_t e = int16_t(uint16_t(err));
  for (int32_t i = 0; i < n8; ++i) {
    int32_t a = 2 * int32_t(x[i]);
    // Saturates the doubled input as a 16-bit saturating add would: x = 20000 becomes 32767, not
    // 40000. It also bounds the product below by 2^30 in magnitude, so it fits 32 bits.
    if (a > 32767) a = 32767;
    if (a < -32768) a = -32768;
    int32_t b = (a * e) >> 16;
    // Halves with rounding, ties upward: b = 3 gives 2, b = -3 gives -1. Both b = 0 and b = -1
    // give 0, so products from -65536 to 65535 leave the weight as it was.
    int32_t c = (b + 1) >> 1;
    int32_t v = w[i] + c;
    if (v > 32767) v = 32767;
    if (v < -32768) v = -32768;
    w[i] = int16_t(v);
  }
}

void dotProduct4Scalar(const int16_t* x, const int16_t* const w[4], int32_t n, int32_t out[4]) {
  for (int k = 0; k < 4; ++k) out[k] = dotProductScalar(x, w[k], n);
}

void trainWeights4Scalar(const int16_t* x, int16_t* const w[4], int32_t n, const int32_t err[4]) {
  for (int k = 0; k < 4; ++k) trainWeightsScalar(x, w[k], n, err[k]);
}

#if defined(VOKRA_HAVE_X86_KERNELS)

// SSE2 is part of every x86-64 CPU; on 32-bit x86 it is chosen only when present.
__attribute__((target("sse2"))) int32_t dotProductSse2(const int16_t* x, const int16_t* w,
                                                       int32_t n) {
  int32_t n8 = (n + 7) & ~7;
  __m128i sum = _mm_setzero_si128();
  for (int32_t i = 0; i < n8; i += 8) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + i));
    // The multiply-add yields four 32-bit sums of adjacent pairs, the same pairs as in the scalar
    // loop. Each must be shifted before it is accumulated to keep the scalar rounding.
    sum = _mm_add_epi32(sum, _mm_srai_epi32(_mm_madd_epi16(a, b), 8));
  }
  // Adds the four lanes into one: 0x4E swaps the 64-bit halves, 0xB1 then swaps neighbouring
  // lanes. Lanes 1, 2, 3, 4 become 4, 6, 4, 6 and then 10 throughout, and the lowest is returned.
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
  return _mm_cvtsi128_si32(sum);
}

__attribute__((target("sse2"))) void trainWeightsSse2(const int16_t* x, int16_t* w, int32_t n,
                                                      int32_t err) {
  int32_t n8 = (n + 7) & ~7;
  __m128i e = _mm_set1_epi16(int16_t(uint16_t(err)));
  __m128i one = _mm_set1_epi16(1);
  for (int32_t i = 0; i < n8; i += 8) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
    __m128i wt = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + i));
    // The saturating add of a to itself stands for the doubling and both clamps of the scalar
    // form.
    a = _mm_adds_epi16(a, a);
    __m128i b = _mm_mulhi_epi16(a, e);
    // A plain add is enough here: b is a high half of a 16-bit product, within -16384..16384, so b
    // + 1 cannot wrap.
    __m128i c = _mm_srai_epi16(_mm_add_epi16(b, one), 1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w + i), _mm_adds_epi16(wt, c));
  }
}

__attribute__((target("avx2"))) int32_t dotProductAvx2(const int16_t* x, const int16_t* w,
                                                       int32_t n) {
  int32_t n8 = (n + 7) & ~7;
  __m256i sum = _mm256_setzero_si256();
  int32_t i = 0;
  for (; i + 16 <= n8; i += 16) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + i));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + i));
    sum = _mm256_add_epi32(sum, _mm256_srai_epi32(_mm256_madd_epi16(a, b), 8));
  }
  // Folds the eight lanes to four, so that the last group of 8 can be added in the same 128-bit
  // form before the final reduction.
  __m128i s = _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
  if (i < n8) {  // a last group of 8 that a 16-wide step would overrun
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + i));
    s = _mm_add_epi32(s, _mm_srai_epi32(_mm_madd_epi16(a, b), 8));
  }
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
  return _mm_cvtsi128_si32(s);
}

__attribute__((target("avx2"))) void trainWeightsAvx2(const int16_t* x, int16_t* w, int32_t n,
                                                      int32_t err) {
  int32_t n8 = (n + 7) & ~7;
  __m256i e = _mm256_set1_epi16(int16_t(uint16_t(err)));
  __m256i one = _mm256_set1_epi16(1);
  int32_t i = 0;
  for (; i + 16 <= n8; i += 16) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + i));
    __m256i wt = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + i));
    a = _mm256_adds_epi16(a, a);
    __m256i b = _mm256_mulhi_epi16(a, e);
    __m256i c = _mm256_srai_epi16(_mm256_add_epi16(b, one), 1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(w + i), _mm256_adds_epi16(wt, c));
  }
  // Both i and n8 are multiples of 8, so what remains is either nothing or exactly 8 elements: n =
  // 20 rounds to 24, one wide step covers 16 and this covers the rest.
  if (i < n8) {
    // Every lane of e holds the same value, so its low half is already the 128-bit broadcast.
    __m128i e1 = _mm256_castsi256_si128(e);
    __m128i one1 = _mm256_castsi256_si128(one);
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
    __m128i wt = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + i));
    a = _mm_adds_epi16(a, a);
    __m128i b = _mm_mulhi_epi16(a, e1);
    __m128i c = _mm_srai_epi16(_mm_add_epi16(b, one1), 1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w + i), _mm_adds_epi16(wt, c));
  }
}

// One 16-wide step of dotProductAvx2 and of trainWeightsAvx2 (a already doubled).
__attribute__((target("avx2"))) static inline __m256i dotTerm(__m256i a, const int16_t* w) {
  return _mm256_srai_epi32(
      _mm256_madd_epi16(a, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w))), 8);
}
// Reads and rewrites 16 weights at w, so the caller passes the pointer already advanced to its
// step.
__attribute__((target("avx2"))) static inline void trainStep(__m256i a, __m256i e, __m256i one,
                                                             int16_t* w) {
  __m256i* p = reinterpret_cast<__m256i*>(w);
  const __m256i c = _mm256_srai_epi16(_mm256_add_epi16(_mm256_mulhi_epi16(a, e), one), 1);
  _mm256_storeu_si256(p, _mm256_adds_epi16(_mm256_loadu_si256(p), c));
}

__attribute__((target("avx2"))) static inline int32_t horizontalSum(__m128i s) {
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
  return _mm_cvtsi128_si32(s);
}

__attribute__((target("avx2"))) void dotProduct4Avx2(const int16_t* x, const int16_t* const w[4],
                                                     int32_t n, int32_t out[4]) {
  const int32_t n8 = (n + 7) & ~7;
  const int16_t *w0 = w[0], *w1 = w[1], *w2 = w[2], *w3 = w[3];
  // One accumulator per weight set keeps the four totals apart while each block of x is loaded
  // once.
  __m256i s0 = _mm256_setzero_si256(), s1 = s0, s2 = s0, s3 = s0;
  int32_t i = 0;
  for (; i + 16 <= n8; i += 16) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + i));
    s0 = _mm256_add_epi32(s0, dotTerm(a, w0 + i));
    s1 = _mm256_add_epi32(s1, dotTerm(a, w1 + i));
    s2 = _mm256_add_epi32(s2, dotTerm(a, w2 + i));
    s3 = _mm256_add_epi32(s3, dotTerm(a, w3 + i));
  }
  __m128i t[4] = {_mm_add_epi32(_mm256_castsi256_si128(s0), _mm256_extracti128_si256(s0, 1)),
                  _mm_add_epi32(_mm256_castsi256_si128(s1), _mm256_extracti128_si256(s1, 1)),
                  _mm_add_epi32(_mm256_castsi256_si128(s2), _mm256_extracti128_si256(s2, 1)),
                  _mm_add_epi32(_mm256_castsi256_si128(s3), _mm256_extracti128_si256(s3, 1))};
  if (i < n8) {  // a last group of 8
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
    for (int k = 0; k < 4; ++k)
      t[k] = _mm_add_epi32(
          t[k],
          _mm_srai_epi32(
              _mm_madd_epi16(a, _mm_loadu_si128(reinterpret_cast<const __m128i*>(w[k] + i))), 8));
  }
  for (int k = 0; k < 4; ++k) out[k] = horizontalSum(t[k]);
}

__attribute__((target("avx2"))) void trainWeights4Avx2(const int16_t* x, int16_t* const w[4],
                                                       int32_t n, const int32_t err[4]) {
  const int32_t n8 = (n + 7) & ~7;
  // Each step updates all four sets before moving on, whereas the scalar form finishes one set
  // first. The results agree because the sets are disjoint.
  int16_t *w0 = w[0], *w1 = w[1], *w2 = w[2], *w3 = w[3];
  const __m256i e0 = _mm256_set1_epi16(int16_t(uint16_t(err[0])));
  const __m256i e1 = _mm256_set1_epi16(int16_t(uint16_t(err[1])));
  const __m256i e2 = _mm256_set1_epi16(int16_t(uint16_t(err[2])));
  const __m256i e3 = _mm256_set1_epi16(int16_t(uint16_t(err[3])));
  const __m256i one = _mm256_set1_epi16(1);
  int32_t i = 0;
  for (; i + 16 <= n8; i += 16) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + i));
    // The doubled inputs do not depend on the error, so one doubling serves all four sets.
    a = _mm256_adds_epi16(a, a);
    trainStep(a, e0, one, w0 + i);
    trainStep(a, e1, one, w1 + i);
    trainStep(a, e2, one, w2 + i);
    trainStep(a, e3, one, w3 + i);
  }
  if (i < n8)
    for (int k = 0; k < 4; ++k) {
      const __m128i e = _mm_set1_epi16(int16_t(uint16_t(err[k])));
      __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
      a = _mm_adds_epi16(a, a);
      __m128i* p = reinterpret_cast<__m128i*>(w[k] + i);
      const __m128i c = _mm_srai_epi16(_mm_add_epi16(_mm_mulhi_epi16(a, e), _mm_set1_epi16(1)), 1);
      _mm_storeu_si128(p, _mm_adds_epi16(_mm_loadu_si128(p), c));
    }
}

bool cpuHasAvx2() { return __builtin_cpu_supports("avx2"); }

namespace {
struct KernelChoice {
  DotProductFn dot;
  TrainWeightsFn train;
  const char* name;
};
// Tries the widest form first. The dot and training kernels are picked as a pair, along with the
// name that reports them.
KernelChoice chooseKernels() {
  if (cpuHasAvx2()) return {dotProductAvx2, trainWeightsAvx2, "avx2"};
  if (__builtin_cpu_supports("sse2")) return {dotProductSse2, trainWeightsSse2, "sse2"};
  return {dotProductScalar, trainWeightsScalar, "scalar"};
}
// Set during dynamic initialization and must stay above the two pointers below, which copy from
// it: within a file, such variables are initialized in order of definition. Static initializers in
// other files may run earlier and must not call through those pointers.
const KernelChoice kChoice = chooseKernels();
}  // namespace

DotProductFn dotProduct = kChoice.dot;
TrainWeightsFn trainWeights = kChoice.train;
const char* mixerKernelName() { return kChoice.name; }

#else

bool cpuHasAvx2() { return false; }
// Without x86 kernels both pointers start from constant addresses, so they are valid before any
// dynamic initialization.
DotProductFn dotProduct = dotProductScalar;
TrainWeightsFn trainWeights = trainWeightsScalar;
const char* mixerKernelName() { return "scalar"; }

#endif

// The fused AVX2 forms when the single-set kernels in use are the AVX2 ones;
// otherwise the four sets one after the other through the kernels in use (so a
// caller that switches the kernels switches these too).
void dotProduct4(const int16_t* x, const int16_t* const w[4], int32_t n, int32_t out[4]) {
#if defined(VOKRA_HAVE_X86_KERNELS)
  // Compares the current pointer on each call, not the start-up choice. Training makes its own
  // test on trainWeights, so the two can be switched independently.
  if (dotProduct == dotProductAvx2) return dotProduct4Avx2(x, w, n, out);
#endif
  for (int k = 0; k < 4; ++k) out[k] = dotProduct(x, w[k], n);
}

void trainWeights4(const int16_t* x, int16_t* const w[4], int32_t n, const int32_t err[4]) {
#if defined(VOKRA_HAVE_X86_KERNELS)
  if (trainWeights == trainWeightsAvx2) return trainWeights4Avx2(x, w, n, err);
#endif
  for (int k = 0; k < 4; ++k) trainWeights(x, w[k], n, err[k]);
}

}  // namespace vokra
