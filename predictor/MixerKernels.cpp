// Scalar and x86 SIMD forms of the mixer kernels, and their dispatch.
#include "predictor/MixerKernels.h"

#if defined(VOKRA_HAVE_X86_KERNELS)
#include <immintrin.h>
#endif

namespace vokra {

// Computes the mixer's two inner loops, a scaled dot product and a saturating weight update, in
// scalar, SSE2 and AVX2 forms. The forms agree bit for bit, so the processor affects speed but not
// predictions. Each rounds n up to a multiple of 8, so both arrays must extend that far: 357
// inputs touch 360 entries. Zero inputs in the padding add nothing to the sum and leave their
// weights unchanged. Callers go through two function pointers, set once at start-up.
int32_t dotProductScalar(const int16_t* x, const int16_t* w, int32_t n) {
  int32_t n8 = (n + 7) & ~7;
  uint32_t sum = 0;
  for (int32_t i = 0; i < n8; i += 2) {
    // The pair sum wraps only when all four values are -32768; do it unsigned.
    uint32_t pair = uint32_t(int32_t(x[i]) * w[i]) + uint32_t(int32_t(x[i + 1]) * w[i + 1]);
    // Each pair is shifted before it is added, and the result depends on that: pair sums of 255
    // and 1 give 0 + 0, while shifting their total would give 1. The unsigned sum wraps as the
    // vector additions do.
    sum += uint32_t(int32_t(pair) >> 8);
  }
  return int32_t(sum);
}

// Moves each weight by about x * err / 65536, rounded. With x = 1000 and err = 500, a is 2000, b
// is 1000000 >> 16 = 15 and c is 8, so the weight grows by 8.
void trainWeightsScalar(const int16_t* x, int16_t* w, int32_t n, int32_t err) {
  int32_t n8 = (n + 7) & ~7;
  // Only the low 16 bits of err count, as in the vector forms; an err outside the int16_t range
  // would change value here.
  int32_t e = int16_t(uint16_t(err));
  for (int32_t i = 0; i < n8; ++i) {
    int32_t a = 2 * int32_t(x[i]);
    // Doubling saturates as _mm_adds_epi16 does: an input of 20000 counts as 32767, not 40000.
    if (a > 32767) a = 32767;
    if (a < -32768) a = -32768;
    int32_t b = (a * e) >> 16;
    // The halving rounds to nearest with ties upward, so b = 1 gives 1 but b = -1 gives 0.
    int32_t c = (b + 1) >> 1;
    int32_t v = w[i] + c;
    if (v > 32767) v = 32767;
    if (v < -32768) v = -32768;
    w[i] = int16_t(v);
  }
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
    // madd forms the same neighbouring pair sums as the scalar loop, and the shift has to stay
    // inside the loop for equal rounding.
    sum = _mm_add_epi32(sum, _mm_srai_epi32(_mm_madd_epi16(a, b), 8));
  }
  // 0x4E swaps the two halves and 0xB1 swaps neighbouring lanes, so after both additions the
  // lowest lane holds the total of all four.
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
  return _mm_cvtsi128_si32(sum);
}

__attribute__((target("sse2"))) void trainWeightsSse2(const int16_t* x, int16_t* w,
                                                      int32_t n, int32_t err) {
  int32_t n8 = (n + 7) & ~7;
  __m128i e = _mm_set1_epi16(int16_t(uint16_t(err)));
  __m128i one = _mm_set1_epi16(1);
  for (int32_t i = 0; i < n8; i += 8) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
    __m128i wt = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + i));
    a = _mm_adds_epi16(a, a);
    __m128i b = _mm_mulhi_epi16(a, e);
    // The plain addition cannot overflow, because the high half of a 16 by 16 bit product lies
    // within -16384..16384.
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
  // Wrapping addition gives the same total in any order, so folding eight lanes into four keeps
  // the scalar result.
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

__attribute__((target("avx2"))) void trainWeightsAvx2(const int16_t* x, int16_t* w,
                                                      int32_t n, int32_t err) {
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
  // n8 is a multiple of 8, so at most one group of 8 is left: for 40 entries two wide steps cover
  // 32 and this covers the rest.
  if (i < n8) {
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

bool cpuHasAvx2() { return __builtin_cpu_supports("avx2"); }

namespace {
struct KernelChoice {
  DotProductFn dot;
  TrainWeightsFn train;
  const char* name;
};
// Tries the widest form first and returns dot, train and name together, so the reported name
// matches both kernels.
KernelChoice chooseKernels() {
  if (cpuHasAvx2()) return {dotProductAvx2, trainWeightsAvx2, "avx2"};
  if (__builtin_cpu_supports("sse2")) return {dotProductSse2, trainWeightsSse2, "sse2"};
  return {dotProductScalar, trainWeightsScalar, "scalar"};
}
// Has to stay above the two pointers: variables in one source file are initialised in order of
// definition, and they copy from it.
const KernelChoice kChoice = chooseKernels();
}  // namespace

DotProductFn dotProduct = kChoice.dot;
TrainWeightsFn trainWeights = kChoice.train;
const char* mixerKernelName() { return kChoice.name; }

#else

bool cpuHasAvx2() { return false; }
// These are constant-initialised, so they are valid even during other static initialisation.
DotProductFn dotProduct = dotProductScalar;
TrainWeightsFn trainWeights = trainWeightsScalar;
const char* mixerKernelName() { return "scalar"; }

#endif

}  // namespace vokra
