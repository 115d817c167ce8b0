// The two vector kernels of the neural mixer, in a portable scalar form (the
// definition) and SIMD forms that must give identical results to the bit.
//
// dotProduct: sum over pairs k of (x[2k]*w[2k] + x[2k+1]*w[2k+1]) >> 8, each pair
// sum in 32-bit wrap-around, the total modulo 2^32.  Because the total is modular
// and the shift applies per pair, a vector form may add lanes in any order.
// trainWeights: w[i] += ((sat16(2*x[i]) * e) >> 16 + 1) >> 1, saturated to 16 bits.
// Both process n rounded up to a multiple of 8 elements; callers pad with zeros.
#pragma once

#include <cstdint>

namespace vokra {

int32_t dotProductScalar(const int16_t* x, const int16_t* w, int32_t n);
void trainWeightsScalar(const int16_t* x, int16_t* w, int32_t n, int32_t err);

// The same over four weight vectors at once (the four weight sets a bit selects
// in the main mixer): out[k] = dotProduct(x, w[k], n), and trainWeights(x, w[k],
// n, err[k]) for k = 0..3 in turn.  The four vectors of a training call must not
// overlap; the fused forms read the inputs once for all four.
void dotProduct4Scalar(const int16_t* x, const int16_t* const w[4], int32_t n, int32_t out[4]);
void trainWeights4Scalar(const int16_t* x, int16_t* const w[4], int32_t n, const int32_t err[4]);

#if defined(__x86_64__) || defined(__i386__)
#define VOKRA_HAVE_X86_KERNELS 1
void dotProduct4Avx2(const int16_t* x, const int16_t* const w[4], int32_t n, int32_t out[4]);
void trainWeights4Avx2(const int16_t* x, int16_t* const w[4], int32_t n, const int32_t err[4]);
int32_t dotProductSse2(const int16_t* x, const int16_t* w, int32_t n);
void trainWeightsSse2(const int16_t* x, int16_t* w, int32_t n, int32_t err);
int32_t dotProductAvx2(const int16_t* x, const int16_t* w, int32_t n);
void trainWeightsAvx2(const int16_t* x, int16_t* w, int32_t n, int32_t err);
#endif

// The best form this CPU runs, chosen once at start-up.
using DotProductFn = int32_t (*)(const int16_t*, const int16_t*, int32_t);
using TrainWeightsFn = void (*)(const int16_t*, int16_t*, int32_t, int32_t);
extern DotProductFn dotProduct;
extern TrainWeightsFn trainWeights;
// The four-set forms that go with the kernels in use.
void dotProduct4(const int16_t* x, const int16_t* const w[4], int32_t n, int32_t out[4]);
void trainWeights4(const int16_t* x, int16_t* const w[4], int32_t n, const int32_t err[4]);

// Name of the kernel set in use ("avx2", "sse2" or "scalar"), for reports.
const char* mixerKernelName();
// True when the CPU can run the AVX2 forms.
bool cpuHasAvx2();

}  // namespace vokra
