// Probability refiners and the predictor's chain of four: initial rows,
// interpolation, training limits and the value of an untrained chain.
#include <gtest/gtest.h>

#include "primitives/ProbabilityRefiner.h"

using namespace vokra;

TEST(Refiners, InitialRows) {
  ProbabilityRefiner r(3);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(r.entry(c * 33 + 0), 0);
    EXPECT_EQ(r.entry(c * 33 + 32), 65520);
    EXPECT_EQ(r.entry(c * 33 + 16), 16 * 2047);
    EXPECT_EQ(r.entry(c * 33 + 1), 16 * 2);
    EXPECT_EQ(r.entry(c * 33 + 31), 16 * 4093);
    for (int j = 1; j < 32; ++j) EXPECT_EQ(r.entry(c * 33 + j), 16 * logistic((j - 16) * 128));
  }
}

TEST(Refiners, RefineEdgeCases) {
  ProbabilityRefiner r(4);
  EXPECT_EQ(r.refine(2047, 2), 2047);
  EXPECT_EQ(r.lastIndex(), 2 * 33 + 16);
  EXPECT_EQ(r.refine(2048, 2), 2050);  // s = 1, w = 1: 3 above
  // p = 0: s = -2047, entries 0 and 1 with w = 1: (0*127 + 32*1) >> 11 = 0.
  EXPECT_EQ(r.refine(0, 1), 0);
  EXPECT_EQ(r.lastIndex(), 33 + 0);
  // p = 4095: s = 2047, entries 31 and 32 with w = 127.
  EXPECT_EQ(r.refine(4095, 3), (16 * 4093 * 1 + 65520 * 127) >> 11);
  EXPECT_EQ(r.lastIndex(), 3 * 33 + 31);
  // No rounding constant: a value just below an integer is truncated.
  int32_t s = logit(1000);
  int32_t w = s & 127, lo = (s + 2048) >> 7;
  EXPECT_EQ(
      r.refine(1000, 0),
      (16 * logistic((lo - 16) * 128) * (128 - w) + 16 * logistic((lo - 15) * 128) * w) >> 11);
}

TEST(Refiners, TrainingMovesBothEntriesAndSaturates) {
  ProbabilityRefiner r(2);
  // The very first training (before any refine) trains entries 0 and 1 of row 0.
  r.train(1);
  EXPECT_EQ(r.entry(0), (65790 - 0) >> 8);
  EXPECT_EQ(r.entry(1), 32 + ((65790 - 32) >> 8));
  EXPECT_EQ(r.entry(2), 16 * 3);
  // Both entries move by the same rule whatever the weights were.
  r.refine(2047, 1);  // w = 0: entry 17 had no weight
  r.train(0);
  EXPECT_EQ(r.entry(33 + 16), 16 * 2047 + ((0 - 16 * 2047) >> 8));
  EXPECT_EQ(r.entry(33 + 17), 16 * 2549 + ((0 - 16 * 2549) >> 8));
  // Ones only: stops at 65535; zeros only: decays to 0.
  for (int i = 0; i < 4000; ++i) {
    r.refine(2047, 0);
    r.train(1);
  }
  EXPECT_EQ(r.entry(16), 65535);
  EXPECT_EQ(r.entry(17), 65535);
  for (int i = 0; i < 4000; ++i) {
    r.refine(2047, 0);
    r.train(0);
  }
  EXPECT_EQ(r.entry(16), 0);
  EXPECT_EQ(r.entry(17), 0);
}

TEST(Refiners, UntrainedChainGives2047Plus3) {
  RefinementChain chain;
  // The first training of every stage touches row 0 only; contexts here avoid it.
  const uint32_t c1 = 'e', c2 = 'h', c3 = 't';
  const int32_t c0 = 0x5B;
  ASSERT_NE(c0 + 256 * int32_t(c1), 0);
  ASSERT_NE((contextHash(c1, c2) & 0xFFFF) ^ uint32_t(c0), 0u);
  ASSERT_NE((contextHash(c1, c2, c3) & 0xFFFF) ^ uint32_t(c0), 0u);
  EXPECT_EQ(chain.refine(2048, 1, c0, RefinementChain::rowsOf(c0, c1, c2, c3)), 2047 + 3);
  EXPECT_EQ(chain.stage(1).lastIndex(), (c0 + 256 * int32_t(c1)) * 33 + 16);
  EXPECT_EQ(chain.stage(2).lastIndex(),
            int32_t((contextHash(c1, c2) & 0xFFFF) ^ uint32_t(c0)) * 33 + 16);
  EXPECT_EQ(chain.stage(3).lastIndex(),
            int32_t((contextHash(c1, c2, c3) & 0xFFFF) ^ uint32_t(c0)) * 33 + 16);
}

TEST(Refiners, ChainMatchesItsStagesRunAlone) {
  // The chain against four separate refiners fed the same way: the last three
  // refine p1, not each other's output, and are weighted 1:2:1.
  RefinementChain chain;
  ProbabilityRefiner a(256), b(65536), c(65536), d(65536);
  const int32_t c0 = 3;
  const uint32_t c1 = 0, c2 = 0, c3 = 0;
  const int32_t p0s[] = {100, 2048, 3000, 4095, 0, 1234};
  int y = 0;
  for (int32_t p0 : p0s) {
    a.train(y);
    int32_t p1 = (p0 + 3 * a.refine(p0, c0)) >> 2;
    b.train(y);
    int32_t q2 = b.refine(p1, c0 + 256 * int32_t(c1));
    c.train(y);
    int32_t q3 = c.refine(p1, int32_t((contextHash(c1, c2) & 0xFFFF) ^ uint32_t(c0)));
    d.train(y);
    int32_t q4 = d.refine(p1, int32_t((contextHash(c1, c2, c3) & 0xFFFF) ^ uint32_t(c0)));
    EXPECT_EQ(chain.refine(p0, y, c0, RefinementChain::rowsOf(c0, c1, c2, c3)),
              (q2 + 2 * q3 + q4 + 2) >> 2)
        << p0;
    y ^= 1;
  }
}
