// Values of the shared integer primitives.
#include <gtest/gtest.h>

#include <cstdint>

#include "primitives/Primitives.h"

using namespace vokra;

TEST(Primitives, LogisticExamples) {
  // The curve runs from 1 to 4094 inside -2047..2047, with 2047 in the middle; 0 and 4095 come
  // only from the clamps at -2048 and 2048.
  EXPECT_EQ(logistic(0), 2047);
  EXPECT_EQ(logistic(2047), 4094);
  EXPECT_EQ(logistic(-2047), 1);
  EXPECT_EQ(logistic(2048), 4095);
  EXPECT_EQ(logistic(-2048), 0);
  EXPECT_EQ(logistic(1), logistic(0) + 4);
  // The shift rounds down, so -1 gives 2047 + ((-501 + 64) >> 7) = 2043, a step of 4 just like the
  // one above zero.
  EXPECT_EQ(logistic(-1), logistic(0) - 4);
}

TEST(Primitives, LogisticCurve) {
  // At the stretch points (k - 16) * 128 the curve is the table itself.
  const int32_t table[33] = {1,    2,    3,    6,    10,   16,   27,   45,   73,   120,  194,
                             310,  488,  747,  1101, 1546, 2047, 2549, 2994, 3348, 3607, 3785,
                             3901, 3975, 4022, 4050, 4068, 4079, 4085, 4089, 4092, 4093, 4094};
  // The two end entries are left out: k = 0 and k = 32 mean -2048 and 2048, where the clamp
  // answers 0 and 4095 instead of the table's 1 and 4094.
  for (int k = 1; k < 32; ++k) EXPECT_EQ(logistic((k - 16) * 128), table[k]) << k;
  // Between points: rounded linear interpolation, (T[i]*(128-w) + T[i+1]*w + 64) >> 7.
  EXPECT_EQ(logistic(64), (2047 * 64 + 2549 * 64 + 64) >> 7);
  // -1 lies 127 steps past table point 15 (-128), so the weights are 1 and 127.
  EXPECT_EQ(logistic(-1), (1546 * 1 + 2047 * 127 + 64) >> 7);
  EXPECT_EQ(logistic(-2047), (1 * 127 + 2 * 1 + 64) >> 7);
  // Non-decreasing over the whole domain, and clamped outside it.
  for (int d = -2047; d <= 2047; ++d) ASSERT_LE(logistic(d - 1), logistic(d)) << d;
  EXPECT_EQ(logistic(100000), 4095);
  EXPECT_EQ(logistic(-100000), 0);
  // The lowest integer has no positive counterpart, so a clamp that negated its argument first
  // would overflow here.
  EXPECT_EQ(logistic(INT32_MIN), 0);
}

TEST(Primitives, LogitTable) {
  // The ends are pinned: no x in -2047..2047 gives 0 or 4095, so the answer stops at the range's
  // edge.
  EXPECT_EQ(logit(0), -2047);
  EXPECT_EQ(logit(1), -2047);
  EXPECT_EQ(logit(2046), 0);
  EXPECT_EQ(logit(2047), 0);
  EXPECT_EQ(logit(2048), 1);
  EXPECT_EQ(logit(4095), 2047);
  // 2 is first reached at -1984 and 4094 at 1984, where the interpolation weight gets to 64 and
  // rounds up.
  EXPECT_EQ(logit(4094), -logit(2));
  for (int p = 1; p < 4096; ++p) EXPECT_LE(logit(p - 1), logit(p)) << p;
  // Only an x at which the curve steps up can be recovered; within a flat run logit returns the
  // run's first x.
  for (int x = -2046; x <= 2047; ++x) {
    if (logistic(x - 1) < logistic(x)) {
      EXPECT_EQ(logit(logistic(x)), x) << x;
    }
  }
  // logit(p) is the smallest x with logistic(x) >= p.
  for (int p = 2; p < 4095; ++p) {
    int x = logit(p);
    EXPECT_GE(logistic(x), p);
    if (x > -2047) {
      EXPECT_LT(logistic(x - 1), p);
    }
  }
}

TEST(Primitives, ScaledLogExamples) {
  // Sixteen steps per doubling, rounded down: 256 gives 16 * 8 = 128, and 255 still gives 127.
  // Zero is treated like 1.
  const std::pair<int, int> cases[] = {{0, 0},      {1, 0},      {2, 16},    {3, 25},
                                       {4, 32},     {255, 127},  {256, 128}, {1000, 159},
                                       {2047, 175}, {65535, 255}};
  for (auto [x, v] : cases) EXPECT_EQ(scaledLog(x), v) << x;
  for (int x = 1; x < 65536; ++x) ASSERT_LE(scaledLog(x - 1), scaledLog(x)) << x;
}

TEST(Primitives, ContextHashFoldedForms) {
  const uint32_t vals[] = {0, 1, 0x12345678u, 0xFFFFFFFFu, 0x80000000u, 977};
  for (uint32_t a : vals)
    for (uint32_t b : vals) {
      // An argument left out counts as 0xFFFFFFFF, which is -1 modulo 2^32, so its multiplier is
      // simply subtracted; that is why this constant exceeds the one in h3 by 50004239, the
      // multiplier of c.
      uint32_t h2 = a * 200002979u + b * 30005491u - 230011545u;
      // The constant is what the three absent arguments add: 0x0FFFFFFF ^ 0x07FFFFFF ^ 0x03FFFFFF,
      // from shifts by 4, 5 and 6.
      EXPECT_EQ(contextHash(a, b), (h2 ^ (h2 >> 9) ^ (a >> 2) ^ (b >> 3)) ^ 0x0BFFFFFFu);
      EXPECT_EQ(contextHash(a, b), contextHash(a, b, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu));
      for (uint32_t c : vals) {
        uint32_t h3 = a * 200002979u + b * 30005491u + c * 50004239u - 180007306u;
        EXPECT_EQ(contextHash(a, b, c),
                  (h3 ^ (h3 >> 9) ^ (a >> 2) ^ (b >> 3) ^ (c >> 4)) ^ (0x07FFFFFFu ^ 0x03FFFFFFu));
      }
    }
}

TEST(Primitives, SpreadContext) {
  EXPECT_EQ(spreadContext(0, 0), 0u);
  // The sum is 1, and swapping its 16-bit halves makes it 0x00010000 before the second
  // multiplication.
  EXPECT_EQ(spreadContext(0, 1), 0x00010000u * 123456791u + 1u);
  uint32_t v = 5u * 987654323u + 3u;
  v = (v << 16) | (v >> 16);
  EXPECT_EQ(spreadContext(5, 3), v * 123456791u + 3u);
  EXPECT_NE(spreadContext(77, 1), spreadContext(77, 2));
}

TEST(Primitives, LaggedRandomFirstValues) {
  LaggedRandom r;
  uint32_t w[64];
  w[0] = 123456789u;
  w[1] = 987654321u;
  // The seeding recurrence works modulo 2^32; the shift applies to the product after it has
  // wrapped.
  for (int k = 2; k < 64; ++k) w[k] = w[k - 1] * 11u + ((w[k - 2] * 23u) >> 4);
  for (int k = 0; k < 64; ++k) ASSERT_EQ(r.word(k), w[k]);
  uint32_t first = r.next();
  // The first draw is number 1, not 0: (1 - 24) & 63 = 41 and (1 - 55) & 63 = 10.
  EXPECT_EQ(first, w[41] ^ w[10]);
  EXPECT_EQ(r.word(1), first);
  // Further values follow the lag rule exactly.
  w[1] = first;
  for (uint32_t j = 2; j < 300; ++j) {
    // The unsigned subtraction wraps below zero and the mask brings it back into the 64 words, so
    // j = 2 reads slots 42 and 11.
    w[j & 63] = w[(j - 24) & 63] ^ w[(j - 55) & 63];
    ASSERT_EQ(r.next(), w[j & 63]) << j;
  }
}

// The draw without a branch: taken, it is next(); not taken, the sequence goes
// on as if it had not been called, across many wraps of the 64 words.
TEST(Primitives, LaggedRandomNextIfSkipsUntakenDraws) {
  LaggedRandom drawn, reference;
  uint32_t pattern = 12345;
  for (int k = 0; k < 5000; ++k) {
    pattern = pattern * 1103515245u + 12345u;
    // The top four bits are below 5 in about 5 of 16 rounds, so taken and untaken draws mix
    // irregularly.
    const bool taken = (pattern >> 28) < 5;
    const uint32_t w = drawn.nextIf(taken);
    if (taken) {
      ASSERT_EQ(w, reference.next()) << k;
    }
  }
  // Untaken draws must leave no trace in the state either, so both generators have to agree from
  // here on.
  for (int k = 0; k < 200; ++k) ASSERT_EQ(drawn.next(), reference.next()) << k;
}

TEST(Primitives, AlignedArrayAlignmentAndAccounting) {
  const MemoryAccount& account = MemoryAccount::current();
  int64_t before = account.allocated();
  {
    AlignedArray<uint16_t> a(1000);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a.data()) % 64, 0u);
    // The data starts 1 to 64 bytes into the block, which is why 64 extra bytes are always enough
    // and always booked.
    EXPECT_GE(a.alignmentOffset(), 1u);
    EXPECT_LE(a.alignmentOffset(), 64u);
    EXPECT_EQ(account.allocated(), before + 1000 * 2 + 64);
    EXPECT_GE(account.peak(), account.allocated());
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(a[i], 0);
  }
  EXPECT_EQ(account.allocated(), before);
  // calloc returns 16-byte aligned blocks; across many sizes some start on a
  // 64-byte boundary, and those must still place their data 64 bytes in.
  bool sawAligned = false;
  for (int n = 1; n < 400 && !sawAligned; ++n) {
    AlignedArray<uint8_t> b(n * 16);
    if (b.alignmentOffset() == 64) sawAligned = true;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b.data()) % 64, 0u);
  }
}

TEST(Primitives, AlignedArrayReleasesIntoTheAccountItBookedInto) {
  MemoryAccount session, other;
  // Declared outside the binding's scope, so the array outlives the binding it was allocated
  // under.
  AlignedArray<uint32_t> a;
  {
    MemoryAccount::Binding booking(session);
    a.allocate(100);
  }
  EXPECT_EQ(session.allocated(), 100 * 4 + 64);
  {
    // Freed while another account is bound: still returned to the first.
    MemoryAccount::Binding booking(other);
    a = AlignedArray<uint32_t>();
  }
  EXPECT_EQ(session.allocated(), 0);
  // Releasing lowers the current figure only; the peak keeps the highest one.
  EXPECT_EQ(session.peak(), 100 * 4 + 64);
  EXPECT_EQ(other.allocated(), 0);
  EXPECT_EQ(other.peak(), 0);
}

TEST(Primitives, AccountLimitRefusesATableAsOutOfMemory) {
  MemoryAccount account;
  account.setLimit(1000);
  MemoryAccount::Binding booking(account);
  AlignedArray<uint8_t> fits(900);
  EXPECT_EQ(account.allocated(), 900 + 64);
  // 964 bytes are booked, and 100 + 64 more would make 1128, over the limit of 1000. A refused
  // request must book nothing, as the next line checks.
  EXPECT_THROW(AlignedArray<uint8_t>(100), OutOfMemory);
  EXPECT_EQ(account.allocated(), 900 + 64);
}
