// The hashed context map: initial references, the inputs of a fresh map, the
// slot phase cycle over a byte, slot choice and replacement in a bucket, run
// records and the run input along a byte, the damped state update and the
// count of known contexts.
#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "primitives/CodingState.h"
#include "primitives/HashedContextMap.h"

using namespace vokra;

namespace {

constexpr uint32_t kTableBytes = 64 * 1024;  // 1024 buckets

class ContextMap : public ::testing::Test {
 protected:
  // A fresh coding context (coding state and random sequence) for each test.
  void SetUp() override { ctx_ = std::make_unique<CodingContext>(modelMemoryForLevel(0)); }

  CodingContext& ctx() { return *ctx_; }

  // One bit as the map sees it: the bit just coded, then mix.
  int32_t mixBit(HashedContextMap& map, NeuralMixer& m, int y) {
    ctx_->state.bit = y;
    m.train();
    return map.mix(m);
  }

 private:
  std::unique_ptr<CodingContext> ctx_;
};

// Bytes of the bucket table around a slot.
struct Slot {
  uint32_t bucket, index;
};
Slot slotOf(uint32_t offset) { return {offset >> 6, ((offset & 63) - 15) / 7}; }

void writeCheck(uint8_t* bucket, int j, uint32_t check) {
  bucket[2 * j] = uint8_t(check);
  bucket[2 * j + 1] = uint8_t(check >> 8);
}
uint32_t readCheck(const uint8_t* bucket, int j) {
  return uint32_t(bucket[2 * j] | (bucket[2 * j + 1] << 8));
}

}  // namespace

TEST_F(ContextMap, InitialReferences) {
  HashedContextMap map(ctx(), kTableBytes, 3);
  EXPECT_EQ(map.bucketCount(), 1024u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(map.currentHistory(i), 15u);
    EXPECT_EQ(map.slotStart(i), 15u);
    EXPECT_EQ(map.runRecord(i), 18u);
    EXPECT_EQ(map.contextValue(i), 0u);
  }
  EXPECT_EQ(map.ownPartialByte(), 1);
  EXPECT_EQ(map.ownLastByte(), 0);
  map.setContext(2, 0xDEADBEEFu);
  EXPECT_EQ(map.contextValue(2), spreadContext(0xDEADBEEFu, 2));
}

TEST_F(ContextMap, FreshMapInputs) {
  // The first mix: each context's state map trains its entry 0 toward the bit
  // before returning it, so p is 32768 moved by one step, not 32768 itself.
  for (int y = 0; y < 2; ++y) {
    SCOPED_TRACE(y);
    SetUp();
    HashedContextMap map(ctx(), kTableBytes, 4);
    NeuralMixer m(ctx(), 24, 1, 1, 0);
    EXPECT_EQ(mixBit(map, m, y), 0);  // no context known
    ASSERT_EQ(m.inputCount(), 24);
    const int32_t p = 32768 + (((y << 16) - 32768 + 128) >> 8);  // 32896 or 32640
    const int32_t st = logit(p >> 4) >> 2;
    const int32_t hi = p >> 8, lo = 255 - hi;
    const int32_t expected[6] = {0, st, hi - lo, 0, hi - lo, hi - lo};
    for (int i = 0; i < 4; ++i)
      for (int k = 0; k < 6; ++k) EXPECT_EQ(m.input(6 * i + k), expected[k]) << i << "," << k;
    // Untrained p = 32768 would give st = 0, hi - lo = 1 and deterministic inputs 0, 1, 1.
    EXPECT_EQ(logit(32768 >> 4) >> 2, 0);
    // All four contexts updated the shared initial history byte 15 in turn.
    int s = 0;
    for (int i = 0; i < 4; ++i) s = StateTable::next(s, y);
    EXPECT_EQ(map.table()[15], s);
    // Every context then looked up context value 0 in bucket (partial byte + 0):
    // check 0 matches slot 0 of that fresh bucket.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(map.slotStart(i), uint32_t((2 + y) * 64 + 15));
  }
}

TEST_F(ContextMap, SlotPhaseCycleOverAByte) {
  HashedContextMap map(ctx(), kTableBytes, 2);
  NeuralMixer m(ctx(), 16, 1, 1, 0);
  const uint8_t data[] = {0x00, 0xA5, 0x3C, 0xFF, 0x5A, 0x81};
  // The first byte's bits 0..6 reach the map before any setContext.
  for (int b = 7; b >= 1; --b) mixBit(map, m, (data[0] >> b) & 1);
  for (size_t n = 1; n < sizeof data; ++n) {
    const uint32_t cx[2] = {uint32_t(n * 1000003), uint32_t(n * 7 + 1)};
    for (int i = 0; i < 2; ++i) map.setContext(i, cx[i]);
    // Mix k consumes bit 7 of the previous byte (k = 0) or bit k - 1 of this one.
    int32_t phases[8];
    for (int k = 0; k < 8; ++k) {
      int y = k == 0 ? data[n - 1] & 1 : (data[n] >> (8 - k)) & 1;
      mixBit(map, m, y);
      const int32_t pb = map.ownPartialByte();
      for (int i = 0; i < 2; ++i) {
        const uint32_t off = map.currentHistory(i) - map.slotStart(i);
        const uint32_t h = spreadContext(cx[i], uint32_t(i));
        if (off == 0) {
          phases[k] = 0;
          EXPECT_EQ(map.slotStart(i) >> 6, (uint32_t(pb) + h) & 1023u) << k;
          const bool groupStart = (k == 0 && pb == 1) || (k == 2 && pb >= 4 && pb <= 7) ||
                                  (k == 5 && pb >= 32 && pb <= 63);
          EXPECT_TRUE(groupStart) << k << " " << pb;
          EXPECT_EQ(readCheck(map.table() + (map.slotStart(i) & ~63u),
                              int(slotOf(map.slotStart(i)).index)),
                    h >> 16);
        } else if (off <= 2) {
          phases[k] = 1;
          EXPECT_EQ(off, 1u + uint32_t(pb & 1));
        } else {
          phases[k] = 2;
          EXPECT_EQ(off, 3u + uint32_t(pb & 3));
        }
      }
    }
    const int32_t cycle[8] = {0, 1, 0, 1, 2, 0, 1, 2};
    for (int k = 0; k < 8; ++k) EXPECT_EQ(phases[k], cycle[k]) << "byte " << n << " bit " << k;
    EXPECT_EQ(map.ownLastByte(), data[n - 1]);
  }
}

TEST_F(ContextMap, FirstTwoMixesBothLookUp) {
  HashedContextMap map(ctx(), kTableBytes, 1);
  NeuralMixer m(ctx(), 8, 1, 1, 0);
  mixBit(map, m, 1);
  EXPECT_EQ(map.currentHistory(0), map.slotStart(0));
  EXPECT_EQ(map.slotStart(0) >> 6, 3u);  // partial byte 3, context value 0
  mixBit(map, m, 0);
  EXPECT_EQ(map.currentHistory(0), map.slotStart(0));
  EXPECT_EQ(map.slotStart(0) >> 6, 6u);
  mixBit(map, m, 1);  // then the normal cycle: second bit of a group
  EXPECT_EQ(map.currentHistory(0), map.slotStart(0) + 1 + 1);
}

TEST_F(ContextMap, SlotChoiceAndReplacement) {
  HashedContextMap map(ctx(), kTableBytes, 1);
  uint8_t* b = map.table() + 5 * 64;
  auto slotOffset = [](int j) { return 5u * 64u + 15u + 7u * uint32_t(j); };

  // A fresh bucket: check 0 is found in slot 0, the most recent one.
  EXPECT_EQ(map.lookupSlot(5, 0), slotOffset(0));
  EXPECT_EQ(b[14], 0);
  // A new check in a fresh bucket: slot 0 is the most recent (and, with a recency
  // byte of 0, also the second most recent), so slot 1 is claimed.
  EXPECT_EQ(map.lookupSlot(5, 0x1234), slotOffset(1));
  EXPECT_EQ(b[14], 0xF1);
  EXPECT_EQ(readCheck(b, 1), 0x1234u);

  // The most recent slot is tried first and leaves the recency byte alone, even
  // when a lower slot carries the same check.
  for (int j = 0; j < 7; ++j) writeCheck(b, j, 0x100u + uint32_t(j));
  writeCheck(b, 1, 0x777);
  writeCheck(b, 3, 0x777);
  b[14] = 0x23;
  EXPECT_EQ(map.lookupSlot(5, 0x777), slotOffset(3));
  EXPECT_EQ(b[14], 0x23);
  // Found by the scan: the recency byte shifts.
  EXPECT_EQ(map.lookupSlot(5, 0x105), slotOffset(5));
  EXPECT_EQ(b[14], 0x35);

  // A full bucket without a match: the slot of lowest priority (byte 0) that is
  // neither the most recent nor the one before it, the first of equal ones.
  const uint8_t priority[7] = {10, 3, 3, 7, 9, 7, 12};
  for (int j = 0; j < 7; ++j) {
    b[15 + 7 * j] = priority[j];
    for (int k = 1; k < 7; ++k) b[15 + 7 * j + k] = uint8_t(0x40 + k);
  }
  b[14] = 0x21;  // slot 1 most recent, slot 2 before it
  EXPECT_EQ(map.lookupSlot(5, 0xBEEF), slotOffset(3));
  EXPECT_EQ(b[14], 0xF3);
  EXPECT_EQ(readCheck(b, 3), 0xBEEFu);
  for (int k = 0; k < 7; ++k) EXPECT_EQ(b[15 + 21 + k], 0) << k;
  EXPECT_EQ(b[15 + 7 * 5], 7);  // the other slot of priority 7 untouched

  // Equal priorities: the lowest-numbered slot that is not one of the two recent.
  for (int j = 0; j < 7; ++j) b[15 + 7 * j] = 5;
  b[14] = 0x10;
  EXPECT_EQ(map.lookupSlot(5, 0xCAFE), slotOffset(2));
  for (int j = 0; j < 7; ++j) b[15 + 7 * j] = 5;
  b[14] = 0x40;
  EXPECT_EQ(map.lookupSlot(5, 0xCAF0), slotOffset(1));
  for (int j = 0; j < 7; ++j) b[15 + 7 * j] = 5;
  b[14] = 0xF0;  // second most recent: none
  EXPECT_EQ(map.lookupSlot(5, 0xCAF1), slotOffset(1));
}

TEST_F(ContextMap, RunRecordsCountTo255AndReset) {
  HashedContextMap map(ctx(), kTableBytes, 1);
  NeuralMixer m(ctx(), 8, 1, 1, 0);
  auto feedByte = [&](uint8_t c, uint32_t cx, int32_t* firstRunInput) {
    // Bits 0..6 of c, setContext, bit 7 (the boundary mix).
    for (int b = 7; b >= 1; --b) mixBit(map, m, (c >> b) & 1);
    map.setContext(0, cx);
    mixBit(map, m, c & 1);
    if (firstRunInput) *firstRunInput = m.input(0);
  };
  const uint32_t cx = 0x01020304u;
  int32_t runInput = 0;
  feedByte('A', cx, nullptr);  // attaches the record of cx's group A slot
  const uint32_t rec = map.runRecord(0);
  EXPECT_EQ(rec, map.slotStart(0) + 3);
  for (int n = 1; n <= 300; ++n) {
    feedByte('A', cx, &runInput);
    ASSERT_EQ(map.runRecord(0), rec);
    const int count = n < 255 ? n : 255;
    ASSERT_EQ(map.table()[rec], count) << n;
    ASSERT_EQ(map.table()[rec + 1], 'A');
    // Bit 0 of 'A' (0x41) is 0: the record predicts it with -8 * scaledLog(count + 1).
    ASSERT_EQ(runInput, -8 * scaledLog(count + 1)) << n;
  }
  feedByte('B', cx, &runInput);
  EXPECT_EQ(map.table()[rec], 1);
  EXPECT_EQ(map.table()[rec + 1], 'B');
  EXPECT_EQ(runInput, -8 * scaledLog(2));
  // Later in the byte the record's bits are compared with the map's own partial
  // byte: 'B' = 01000010; after a first bit 1 the record disagrees and gives 0.
  mixBit(map, m, 1);
  EXPECT_EQ(m.input(0), 0);
}

TEST_F(ContextMap, DampedUpdateOfHighStates) {
  // One context seeing only 1 bits climbs to the high states, where every step
  // draws from the session's generator and may step back by 4.
  HashedContextMap map(ctx(), kTableBytes, 1);
  NeuralMixer m(ctx(), 8, 1, 1, 0);
  LaggedRandom mirror;
  int draws = 0, stepsBack = 0;
  for (int bit = 0; bit < 8 * 400; ++bit) {
    if (bit % 8 == 7) map.setContext(0, 42);
    const uint32_t pos = map.currentHistory(0);
    int s = StateTable::next(map.table()[pos], 1);
    if (s >= 204) {
      ++draws;
      if ((mirror.next() << ((452 - s) >> 3)) != 0) {
        s -= 4;
        ++stepsBack;
      }
    }
    mixBit(map, m, 1);
    ASSERT_EQ(map.table()[pos], s) << bit;
  }
  EXPECT_GT(draws, 100);
  EXPECT_GT(stepsBack, 10);
  // The session's generator advanced exactly once per draw.
  EXPECT_EQ(ctx().random.next(), mirror.next());
}

TEST_F(ContextMap, KnownContextsCountedAfterLookup) {
  HashedContextMap map(ctx(), kTableBytes, 3);
  NeuralMixer m(ctx(), 24, 1, 1, 0);
  const char text[] = "abracadabra abracadabra abracadabra";
  uint32_t h = 0;
  int sawKnown = 0;
  for (int b = 7; b >= 1; --b) mixBit(map, m, 0);
  for (const char* p = text; *p; ++p) {
    uint8_t c = uint8_t(*p);
    map.setContext(0, 0);
    map.setContext(1, h);
    map.setContext(2, uint32_t(p - text));  // never repeats: stays unknown
    for (int k = 0; k < 8; ++k) {
      int y = k == 0 ? (p == text ? 0 : uint8_t(p[-1]) & 1) : (c >> (8 - k)) & 1;
      int32_t known = mixBit(map, m, y);
      int32_t expected = 0;
      for (int i = 0; i < 3; ++i) expected += map.table()[map.currentHistory(i)] != 0;
      ASSERT_EQ(known, expected);
      if (known >= 2) ++sawKnown;
    }
    h = c + 1u;  // order-1 context for the next byte
  }
  EXPECT_GT(sawKnown, 20);
}

TEST_F(ContextMap, HistoryInputsFollowTheStateAndItsMap) {
  // Every mix of a context gives, from its state s and its state map's entry pr
  // (trained toward each bit like a lone AdaptiveStateMap fed the same states):
  // st = logit(pr >> 4) >> 2, hi - lo, (z - o) st, (hi if z) - (lo if o) and
  // (hi if o) - (lo if z), z and o telling whether s counts no zeros / no ones.
  // Short texts over few contexts reach states of every kind, from both bits.
  HashedContextMap map(ctx(), kTableBytes, 2);
  NeuralMixer m(ctx(), 12, 1, 1, 0);
  AdaptiveStateMap mirror[2] = {AdaptiveStateMap(ctx()), AdaptiveStateMap(ctx())};
  const char text[] =
      "aaaaaaaaaaaaaaaabababababababab the cat sat on the mat; the mat sat on the cat "
      "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz0123012301230123 aaaaaaaaaaaaaa";
  int kinds[3] = {0, 0, 0};  // z - o = -1, 0, 1 seen
  uint8_t previous = 0;
  for (int round = 0; round < 4; ++round) {
    for (const char* p = text; *p; ++p) {
      const uint8_t c = uint8_t(*p);
      map.setContext(0, previous);
      map.setContext(1, uint32_t(round & 1));
      for (int k = 0; k < 8; ++k) {
        const int y = k == 0 ? previous & 1 : (c >> (8 - k)) & 1;
        mixBit(map, m, y);
        for (int i = 0; i < 2; ++i) {
          const int s = map.table()[map.currentHistory(i)];
          const int32_t pr = mirror[i].predict(s);  // mixBit left y in the coding state
          const int32_t st = logit(pr >> 4) >> 2;
          const int32_t hi = pr >> 8, lo = 255 - hi;
          const int z = StateTable::zeroCount(s) == 0, o = StateTable::oneCount(s) == 0;
          ++kinds[z - o + 1];
          const int32_t expected[5] = {st, hi - lo, (z - o) * st, (z ? hi : 0) - (o ? lo : 0),
                                       (o ? hi : 0) - (z ? lo : 0)};
          for (int j = 0; j < 5; ++j)
            ASSERT_EQ(m.input(6 * i + 1 + j), expected[j])
                << "round " << round << " byte " << (p - text) << " bit " << k << " context " << i
                << " input " << 1 + j;
        }
      }
      previous = c;
    }
  }
  for (int kind : kinds) EXPECT_GT(kind, 10);
}

// The run input at every bit of a byte: the record's byte b predicts the next
// bit while its top bits equal the map's own partial byte p behind its leading
// 1 ((b + 256) >> (8 - bits) == p, bits coded since setContext), with 8 *
// scaledLog(count + 1) and the sign of the predicted bit.  A setContext in the
// middle of the map's own byte (as when the map did not mix some bits) leaves p
// longer than bits + 1, and then no byte agrees, not even one whose top bits
// equal p's.  Before each bit the record is set to count 4 and to a byte that
// agrees with p's bits (or differs from them in the last one).
TEST_F(ContextMap, RunInputFollowsThePartialByte) {
  struct Case {
    const char* name;
    int shift;  // bits of the map's own byte mixed before the setContext
    bool agreeing;
  };
  const Case cases[] = {
      {"at a byte boundary, agreeing", 0, true},
      {"at a byte boundary, disagreeing", 0, false},
      {"in the middle of the map's byte", 3, true},
  };
  for (const Case& c : cases) {
    SetUp();
    HashedContextMap map(ctx(), kTableBytes, 1);
    NeuralMixer m(ctx(), 8, 1, 1, 0);
    // The mix after the setContext completes the map's own byte when shift is 0.
    for (int b = 0; b < 7 + c.shift; ++b) mixBit(map, m, b & 1);
    map.setContext(0, 0x5EED0001u);
    int32_t p = map.ownPartialByte();
    const uint8_t coded = 0xB4;
    for (int bits = 0; bits < 8; ++bits) {
      const int y = (coded >> (7 - bits)) & 1;
      const int32_t next = 2 * p + y >= 256 ? 1 : 2 * p + y;
      if (bits > 0) {
        // The byte whose top bits are next's behind its leading 1.
        const int k = 31 - __builtin_clz(uint32_t(next));
        uint32_t b = k < 8 ? uint32_t(next - (1 << k)) << (8 - k) : 0u;
        if (!c.agreeing && k > 0) b ^= 1u << (8 - k);
        map.table()[map.runRecord(0)] = 4;
        map.table()[map.runRecord(0) + 1] = uint8_t(b | 0x55u >> k);
      }
      mixBit(map, m, y);
      p = next;
      ASSERT_EQ(map.ownPartialByte(), p);
      const int32_t record = map.table()[map.runRecord(0) + 1];
      const int32_t strength = 8 * scaledLog(map.table()[map.runRecord(0)] + 1);
      const bool agrees = ((record + 256) >> (8 - bits)) == p;
      const int32_t expected = agrees ? ((record >> (7 - bits)) & 1 ? strength : -strength) : 0;
      EXPECT_EQ(m.input(0), expected) << c.name << ", bit " << bits;
      if (bits > 0) {
        EXPECT_EQ(expected != 0, c.agreeing && c.shift == 0) << c.name << ", bit " << bits;
      }
    }
  }
}
