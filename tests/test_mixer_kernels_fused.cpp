// The four-set mixer kernels: every form gives, to the bit, what the single-set
// scalar kernel gives for each set in turn, for lengths that do and do not fill
// a 16-wide step and for extreme values where the saturations and the 32-bit
// pair sums matter.
#include <gtest/gtest.h>

#include <vector>

#include "primitives/MixerKernels.h"

using namespace vokra;

namespace {

struct Lcg {
  uint32_t s;
  int16_t next() {
    s = s * 1664525u + 1013904223u;
    return int16_t(s >> 16);
  }
};

// Inputs and four weight vectors of n8 = n rounded up to 8, mixing random,
// extreme and small values.
struct Fixture {
  std::vector<int16_t> x;
  std::vector<int16_t> w[4];
  Fixture(int32_t n, uint32_t seed) {
    int32_t n8 = (n + 7) & ~7;
    Lcg r{seed};
    auto pick = [&r](int i) -> int16_t {
      switch (i % 5) {
        case 0:
          return -32768;
        case 1:
          return 32767;
        case 2:
          return int16_t(r.next() >> 6);
        default:
          return r.next();
      }
    };
    for (int32_t i = 0; i < n8; ++i) x.push_back(i < n ? pick(int(r.next() & 0xFF)) : 0);
    for (auto& v : w)
      for (int32_t i = 0; i < n8; ++i) v.push_back(pick(int(r.next() & 0xFF)));
  }
};

using Dot4 = void (*)(const int16_t*, const int16_t* const*, int32_t, int32_t*);
using Train4 = void (*)(const int16_t*, int16_t* const*, int32_t, const int32_t*);

std::vector<std::pair<const char*, std::pair<Dot4, Train4>>> forms() {
  std::vector<std::pair<const char*, std::pair<Dot4, Train4>>> f = {
      {"scalar", {dotProduct4Scalar, trainWeights4Scalar}},
      {"dispatched", {dotProduct4, trainWeights4}}};
#if defined(VOKRA_HAVE_X86_KERNELS)
  if (cpuHasAvx2()) f.push_back({"avx2", {dotProduct4Avx2, trainWeights4Avx2}});
#endif
  return f;
}

}  // namespace

TEST(FusedMixerKernels, AgreeWithSingleSetScalarKernels) {
  const int32_t lengths[] = {8, 16, 24, 40, 357, 416};
  const int32_t errors[][4] = {
      {0, 1, -1, 28665}, {-28672, 28672, 7 * 4095, -7 * 4095}, {12345, -54321, 65535, -65536}};
  for (auto& [name, fns] : forms()) {
    for (int32_t n : lengths) {
      for (uint32_t seed : {1u, 77u}) {
        Fixture f(n, seed + uint32_t(n));
        const int16_t* w[4] = {f.w[0].data(), f.w[1].data(), f.w[2].data(), f.w[3].data()};
        int32_t got[4];
        fns.first(f.x.data(), w, n, got);
        for (int k = 0; k < 4; ++k)
          EXPECT_EQ(got[k], dotProductScalar(f.x.data(), w[k], n)) << name << " n " << n;

        for (const auto& err : errors) {
          Fixture a(n, seed + uint32_t(n)), b(n, seed + uint32_t(n));
          int16_t* wa[4] = {a.w[0].data(), a.w[1].data(), a.w[2].data(), a.w[3].data()};
          fns.second(a.x.data(), wa, n, err);
          for (int k = 0; k < 4; ++k) {
            trainWeightsScalar(b.x.data(), b.w[k].data(), n, err[k]);
            EXPECT_EQ(a.w[k], b.w[k]) << name << " n " << n << " set " << k;
          }
        }
      }
    }
  }
}
