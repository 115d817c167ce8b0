// Bit-history state machine and the two probability maps: table values,
// initial entries, training rates, limits and context wrap.
#include <gtest/gtest.h>

#include "primitives/CodingState.h"
#include "primitives/StateMaps.h"

using namespace vokra;

namespace {

struct Transition {
  int state, bit, next, zeros, ones;
};

}  // namespace

TEST(StateTable, Transitions) {
  // next(state, bit) with the counts of the state reached.
  const Transition cases[] = {
      {0, 0, 1, 1, 0},      {0, 1, 2, 0, 1},      {1, 1, 5, 1, 1},      {1, 0, 3, 2, 0},
      {2, 1, 6, 0, 2},      {2, 0, 4, 1, 1},      {3, 0, 7, 3, 0},      {7, 1, 19, 3, 1},
      {30, 1, 40, 0, 5},    {41, 1, 43, 5, 1},    {52, 0, 50, 1, 5},    {96, 0, 106, 9, 2},
      {144, 1, 107, 9, 2},  {203, 1, 207, 1, 29}, {248, 1, 252, 0, 41}, {252, 1, 252, 0, 41},
      {249, 0, 249, 41, 0}, {250, 1, 69, 7, 1},   {251, 0, 80, 1, 7},
  };
  for (const Transition& t : cases) {
    EXPECT_EQ(StateTable::next(t.state, t.bit), t.next) << t.state << "," << t.bit;
    EXPECT_EQ(StateTable::zeroCount(t.next), t.zeros) << t.next;
    EXPECT_EQ(StateTable::oneCount(t.next), t.ones) << t.next;
  }
}

TEST(StateTable, StructuralProperties) {
  for (int s = 253; s < 256; ++s) {
    EXPECT_EQ(StateTable::next(s, 0), 0);
    EXPECT_EQ(StateTable::next(s, 1), 0);
    EXPECT_EQ(StateTable::zeroCount(s), 0);
    EXPECT_EQ(StateTable::oneCount(s), 0);
  }
  for (int s = 0; s < 253; ++s) {
    EXPECT_LE(StateTable::zeroCount(s), 41);
    EXPECT_LE(StateTable::oneCount(s), 41);
    for (int y = 0; y < 2; ++y) {
      int n = StateTable::next(s, y);
      EXPECT_GE(n, 1) << s;  // the empty history is never re-entered
      EXPECT_LE(n, 252) << s;
      // A deterministic history stays deterministic while the same bit repeats.
      if (StateTable::zeroCount(s) == 0 && y == 1) {
        EXPECT_EQ(StateTable::zeroCount(n), 0) << s;
      }
      if (StateTable::oneCount(s) == 0 && y == 0) {
        EXPECT_EQ(StateTable::oneCount(n), 0) << s;
      }
    }
  }
}

TEST(AdaptiveStateMap, InitialEntries) {
  EXPECT_EQ(AdaptiveStateMap::initialEntry(0), 32768);
  EXPECT_EQ(AdaptiveStateMap::initialEntry(1), 992);
  EXPECT_EQ(AdaptiveStateMap::initialEntry(2), 65536 - 992 - 1);
  EXPECT_EQ(AdaptiveStateMap::initialEntry(3), 504);
  EXPECT_EQ(AdaptiveStateMap::initialEntry(7), 337);
  for (int s = 253; s < 256; ++s) EXPECT_EQ(AdaptiveStateMap::initialEntry(s), 32768);
  // State 4 (one zero, one one): (1+1)*65536/(1+1+2).
  EXPECT_EQ(AdaptiveStateMap::initialEntry(4), 32768);
  // State 11 (one zero, two ones): 3*65536/5.
  EXPECT_EQ(AdaptiveStateMap::initialEntry(11), 39321);
  // State 252 (41 ones only): (41*64+1)*65536/(41*64+2).
  EXPECT_EQ(AdaptiveStateMap::initialEntry(252), (2625 * 65536) / 2626);

  CodingContext ctx(modelMemoryForLevel(0));
  AdaptiveStateMap map(ctx);
  for (int s = 0; s < 256; ++s) {
    EXPECT_GT(map.entry(s), 0) << s;
    EXPECT_LT(map.entry(s), 65535) << s;
    EXPECT_EQ(map.entry(s), AdaptiveStateMap::initialEntry(s)) << s;
  }
}

TEST(AdaptiveStateMap, TrainsLastEntryAtRate256) {
  CodingContext ctx(modelMemoryForLevel(0));
  AdaptiveStateMap map(ctx);
  // The first call trains entry 0 (the initial last index) toward the bit.
  ctx.state.bit = 1;
  EXPECT_EQ(map.predict(3), 504);
  EXPECT_EQ(map.entry(0), 32768 + ((65536 - 32768 + 128) >> 8));
  ctx.state.bit = 0;
  EXPECT_EQ(map.predict(7), 337);
  EXPECT_EQ(map.entry(3), 504 + ((0 - 504 + 128) >> 8));  // 504 - 2 (arithmetic shift)
  EXPECT_EQ(map.entry(3), 502);
}

TEST(AdaptiveStateMap, TrainingLimits) {
  CodingContext ctx(modelMemoryForLevel(0));
  AdaptiveStateMap map(ctx);
  // Ones only: rises to the first value within 128 of 65536 and stays.
  ctx.state.bit = 1;
  map.predict(0);
  for (int i = 0; i < 5000; ++i) map.predict(0);
  EXPECT_EQ(map.entry(0), 65409);
  map.predict(0);
  EXPECT_EQ(map.entry(0), 65409);
  // Zeros only: falls to 128 and stays.
  ctx.state.bit = 0;
  for (int i = 0; i < 5000; ++i) map.predict(0);
  EXPECT_EQ(map.entry(0), 128);
  // An entry that starts below 128 keeps its value under zeros: state 83 (nine
  // zeros) starts at 65536 / (9*64 + 2) = 113.
  AdaptiveStateMap other(ctx);
  EXPECT_EQ(other.entry(83), 113);
  for (int i = 0; i < 100; ++i) other.predict(83);
  EXPECT_EQ(other.entry(83), 113);
}

TEST(DirectProbabilityMap, RateLimitsAndContext) {
  CodingContext ctx(modelMemoryForLevel(0));
  DirectProbabilityMap map(ctx, 1024);
  for (uint32_t i = 0; i < 1024; ++i) ASSERT_EQ(map.entry(i), 32768);

  // setContext: base = (v * 256) & (N - 256).
  map.setContext(1);
  EXPECT_EQ(map.base(), 256u);
  map.setContext(1024 / 256);
  EXPECT_EQ(map.base(), 0u);
  map.setContext(7);
  EXPECT_EQ(map.base(), 768u);
  map.setContext(0x01000003u);  // 32-bit product wraps
  EXPECT_EQ(map.base(), 768u);

  // The first predict trains entry 0 toward the bit and moves to base + c0.
  ctx.state.partialByte = 5;
  ctx.state.bit = 1;
  EXPECT_EQ(map.predict(), 32768);
  EXPECT_EQ(map.entry(0), 32768 + ((65536 - 32768 + 64) >> 7));
  // Ones only at entry 768 + 5: stops at the first value within 64 of 65536.
  for (int i = 0; i < 3000; ++i) map.predict();
  EXPECT_EQ(map.entry(768 + 5), 65473);
  // Zeros only: stops at 64.
  ctx.state.bit = 0;
  for (int i = 0; i < 3000; ++i) map.predict();
  EXPECT_EQ(map.entry(768 + 5), 64);
  // Entry base + 0 is never selected: the partial byte is at least 1.
  EXPECT_EQ(map.entry(768), 32768);
}
