// The mixer's two vector kernels: the values of the scalar definition, and
// bit-identical results of the SSE2 and AVX2 forms for every input count that is
// a multiple of 8, with guard values after the count that must stay untouched.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "primitives/MixerKernels.h"
#include "primitives/Primitives.h"

using namespace vokra;

namespace {

struct KernelForm {
  std::string name;
  DotProductFn dot;
  TrainWeightsFn train;
};

std::vector<KernelForm> kernelForms() {
  std::vector<KernelForm> forms = {{"scalar", dotProductScalar, trainWeightsScalar}};
#if defined(VOKRA_HAVE_X86_KERNELS)
  forms.push_back({"sse2", dotProductSse2, trainWeightsSse2});
  if (cpuHasAvx2()) forms.push_back({"avx2", dotProductAvx2, trainWeightsAvx2});
#endif
  forms.push_back({"dispatched", dotProduct, trainWeights});
  return forms;
}

// 64-byte aligned vectors, like the mixer's arrays, with room for guards.
struct Vectors {
  explicit Vectors(int32_t n) : x(n + 64), w(n + 64) {}
  AlignedArray<int16_t> x, w;
};

}  // namespace

TEST(MixerKernels, DotProductExamples) {
  for (const KernelForm& k : kernelForms()) {
    SCOPED_TRACE(k.name);
    Vectors v(16);
    for (int i = 0; i < 8; ++i) {
      v.x[i] = 2047;
      v.w[i] = 128;
    }
    EXPECT_EQ(k.dot(v.x.data(), v.w.data(), 8), 8188);

    // The shift applies to each sum of two adjacent products.
    Vectors p(8);
    p.x[0] = p.x[1] = 1;
    p.w[0] = p.w[1] = 128;
    EXPECT_EQ(k.dot(p.x.data(), p.w.data(), 8), 1);
    p.w[0] = 127;
    EXPECT_EQ(k.dot(p.x.data(), p.w.data(), 8), 0);
    // Pairs, not single products or larger groups: (1*128 + 0) >> 8 = 0 twice.
    p.x[1] = 0;
    p.x[2] = 1;
    p.w[0] = p.w[2] = 128;
    EXPECT_EQ(k.dot(p.x.data(), p.w.data(), 8), 0);
    // Negative pair sums shift arithmetically: (-1 * 1) >> 8 = -1.
    std::memset(p.x.data(), 0, 16);
    std::memset(p.w.data(), 0, 16);
    p.x[4] = -1;
    p.w[4] = 1;
    EXPECT_EQ(k.dot(p.x.data(), p.w.data(), 8), -1);
    // A pair of four -32768 wraps to -2^31 before the shift.
    p.x[4] = p.x[5] = p.w[4] = p.w[5] = -32768;
    EXPECT_EQ(k.dot(p.x.data(), p.w.data(), 8), -(1 << 23));
    // A count that is not a multiple of 8 is rounded up (the caller's zeros).
    EXPECT_EQ(k.dot(p.x.data(), p.w.data(), 5), -(1 << 23));
  }
}

TEST(MixerKernels, TrainWeightsExamples) {
  for (const KernelForm& k : kernelForms()) {
    SCOPED_TRACE(k.name);
    Vectors v(8);
    const int16_t xs[8] = {1000, -1000, 32767, -32768, 0, 16384, -16384, 1};
    const int16_t ws[8] = {0, 5, -5, 100, 32767, 32767, -32768, -32768};
    std::memcpy(v.x.data(), xs, 16);
    std::memcpy(v.w.data(), ws, 16);
    // err = 0 changes nothing.
    k.train(v.x.data(), v.w.data(), 8, 0);
    EXPECT_EQ(std::memcmp(v.w.data(), ws, 16), 0);

    // a*e = -65536 gives b = -1 and c = 0: no change; one lower gives b = -2, c = -1.
    Vectors u(8);
    u.x[0] = 1;  // a = 2
    u.x[1] = 1;
    u.x[2] = 16384;   // a saturates to 32767
    u.x[3] = -32768;  // a saturates to -32768, not 0
    u.w[2] = 32767;   // stays at 32767 under a positive update
    u.w[3] = 0;
    k.train(u.x.data(), u.w.data(), 8, -32768);  // e = -32768: a*e = -65536 for a = 2
    EXPECT_EQ(u.w[0], 0);
    EXPECT_EQ(u.w[1], 0);
    // a = 32767, e = -32768: b = -16384 (floor of -16383.5), c = (-16383) >> 1 = -8192.
    EXPECT_EQ(u.w[2], 32767 - 8192);
    // a = -32768, e = -32768: b = 16384, c = 8192.
    EXPECT_EQ(u.w[3], 8192);

    Vectors t(8);
    t.x[0] = 3;  // a = 6; e = -10923: a*e = -65538, b = -2, c = -1
    t.x[1] = 3;
    t.w[1] = -32768;  // saturates at the bottom
    k.train(t.x.data(), t.w.data(), 8, -10923);
    EXPECT_EQ(t.w[0], -1);
    EXPECT_EQ(t.w[1], -32768);

    // Only the low 16 bits of err count: 65536 + 10000 acts as 10000.
    Vectors s1(8), s2(8);
    for (int i = 0; i < 8; ++i) s1.x[i] = s2.x[i] = int16_t(1000 * i - 3000);
    k.train(s1.x.data(), s1.w.data(), 8, 10000);
    k.train(s2.x.data(), s2.w.data(), 8, 65536 + 10000);
    EXPECT_EQ(std::memcmp(s1.w.data(), s2.w.data(), 16), 0);
    // A positive update at 32767 stays 32767.
    s1.x[0] = 30000;
    s1.w[0] = 32767;
    k.train(s1.x.data(), s1.w.data(), 8, 28672);
    EXPECT_EQ(s1.w[0], 32767);
  }
}

TEST(MixerKernels, AllFormsAgreeForEveryMultipleOf8) {
  std::vector<KernelForm> forms = kernelForms();
#if defined(VOKRA_HAVE_X86_KERNELS)
  if (!cpuHasAvx2()) std::printf("AVX2 not available: AVX2 forms skipped\n");
#endif
  std::mt19937 rng(12345);
  constexpr int16_t kGuard = 0x5A5A;
  auto value = [&](int mode) -> int16_t {
    uint32_t r = rng();
    switch (mode) {
      case 0:  // full 16-bit range
        return int16_t(r);
      case 1:  // extremes only
        return (r & 1) ? int16_t(32767) : int16_t(-32768);
      case 2:  // extremes and small values mixed
        return (r & 3) == 0   ? int16_t(-32768)
               : (r & 3) == 1 ? int16_t(32767)
                              : int16_t(int32_t(r >> 8) % 512);
      default:  // stretched-domain inputs
        return int16_t(int32_t(r % 4095) - 2047);
    }
  };
  for (int32_t n = 8; n <= 512; n += 8) {
    for (int mode = 0; mode < 4; ++mode) {
      for (int rep = 0; rep < 3; ++rep) {
        std::vector<int16_t> x(static_cast<size_t>(n)), w(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i) {
          x[size_t(i)] = value(mode);
          w[size_t(i)] = value(mode == 3 ? 0 : mode);
        }
        const int32_t errs[] = {int32_t(rng() % 57345) - 28672, 28672, -28672, 0, -32768, 32767};
        int32_t err = errs[rep == 0 ? 0 : (rng() % 6)];

        int32_t refDot = 0;
        std::vector<int16_t> refW;
        for (size_t f = 0; f < forms.size(); ++f) {
          SCOPED_TRACE(forms[f].name + " n=" + std::to_string(n) + " mode=" + std::to_string(mode));
          Vectors v(n);
          std::memcpy(v.x.data(), x.data(), size_t(n) * 2);
          std::memcpy(v.w.data(), w.data(), size_t(n) * 2);
          for (int32_t i = n; i < n + 64; ++i) v.x[i] = v.w[i] = kGuard;
          int32_t d = forms[f].dot(v.x.data(), v.w.data(), n);
          forms[f].train(v.x.data(), v.w.data(), n, err);
          for (int32_t i = n; i < n + 64; ++i) {
            ASSERT_EQ(v.x[i], kGuard) << "input guard " << i;
            ASSERT_EQ(v.w[i], kGuard) << "weight guard " << i;
          }
          ASSERT_EQ(std::memcmp(v.x.data(), x.data(), size_t(n) * 2), 0) << "inputs changed";
          std::vector<int16_t> trained(v.w.data(), v.w.data() + n);
          if (f == 0) {
            refDot = d;
            refW = trained;
          } else {
            ASSERT_EQ(d, refDot);
            ASSERT_EQ(trained, refW);
          }
        }
      }
    }
  }
}
