// The order-N model: byte run maps (bucket order, victim choice, counts, run
// input) and the model's hashes, contexts and inputs as driven by the predictor.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "predictor/BitPredictor.h"
#include "primitives/ByteRunMap.h"
#include "primitives/CodingState.h"
#include "tests/helpers/PredictorDriver.h"

using namespace vokra;

namespace {

// A run map of 256 slots (32 buckets): context cx lands in bucket
// (cx & 31) with check ((cx >> 16) ^ cx) & 0xFFFF.
constexpr uint32_t kRunMapBytes = 1024;
uint32_t contextFor(uint32_t bucket, uint32_t check) {
  const uint32_t lo = bucket;
  return ((check ^ lo) << 16) | lo;
}

struct RunSlot {
  uint32_t check;
  uint8_t count, byte;
  bool operator==(const RunSlot&) const = default;
};

RunSlot readSlot(ByteRunMap& map, uint32_t slot) {
  const uint8_t* s = map.table() + 4 * slot;
  return {uint32_t(s[0] | (s[1] << 8)), s[2], s[3]};
}
void writeSlot(ByteRunMap& map, uint32_t slot, RunSlot v) {
  uint8_t* s = map.table() + 4 * slot;
  s[0] = uint8_t(v.check);
  s[1] = uint8_t(v.check >> 8);
  s[2] = v.count;
  s[3] = v.byte;
}

class RunMap : public ::testing::Test {
 protected:
  // A fresh coding context (state and history ring) for each test.
  void SetUp() override { ctx_ = std::make_unique<CodingContext>(modelMemoryForLevel(0)); }

  CodingContext& ctx() { return *ctx_; }

  // Makes c the last whole byte of the context's history.
  void setLastByte(uint8_t c) {
    ctx_->history.at(uint32_t(ctx_->state.bytePosition)) = c;
    ++ctx_->state.bytePosition;
  }

 private:
  std::unique_ptr<CodingContext> ctx_;
};

}  // namespace

TEST_F(RunMap, ConstructionClaimsSlotZero) {
  const MemoryAccount& account = MemoryAccount::current();
  const int64_t before = account.allocated();
  ByteRunMap map(ctx(), kRunMapBytes);
  EXPECT_EQ(account.allocated() - before, int64_t(kRunMapBytes) + 64);
  EXPECT_EQ(map.slotMask(), 255u);
  EXPECT_EQ(map.cursorSlot(), 0u);
  EXPECT_EQ(readSlot(map, 0), (RunSlot{0, 0, 0}));
  ByteRunMap odd(ctx(), 1027);  // rounded down to a multiple of 4
  EXPECT_EQ(odd.slotMask(), 255u);
}

TEST_F(RunMap, BucketOrder) {
  ByteRunMap map(ctx(), kRunMapBytes);
  const uint32_t first = 8 * 5;
  for (uint32_t i = 0; i < 8; ++i)
    writeSlot(map, first + i, {0x100 + i, uint8_t(10 + i), uint8_t('a' + i)});
  setLastByte('x');

  // Found at position 0: not moved.
  map.setContext(contextFor(5, 0x100));
  EXPECT_EQ(map.cursorSlot(), first);
  EXPECT_EQ(readSlot(map, first), (RunSlot{0x100, 10, 'a'}));

  // Found at position 3: moves to 0, positions 0..2 become 1..3.  Recording the
  // byte 'x' for the previous context (slot first, byte 'a') restarts its count.
  map.setContext(contextFor(5, 0x103));
  EXPECT_EQ(map.cursorSlot(), first);
  EXPECT_EQ(readSlot(map, first + 0), (RunSlot{0x103, 13, 'd'}));
  EXPECT_EQ(readSlot(map, first + 1), (RunSlot{0x100, 1, 'x'}));
  EXPECT_EQ(readSlot(map, first + 2), (RunSlot{0x101, 11, 'b'}));
  EXPECT_EQ(readSlot(map, first + 3), (RunSlot{0x102, 12, 'c'}));
  EXPECT_EQ(readSlot(map, first + 4), (RunSlot{0x104, 14, 'e'}));
}

TEST_F(RunMap, VictimInAFullBucket) {
  struct Case {
    uint8_t count6, count7;
    uint32_t replaced;
  };
  for (Case c : {Case{5, 5, 7}, Case{4, 5, 6}, Case{6, 5, 7}, Case{0 + 1, 200, 6}}) {
    SCOPED_TRACE(int(c.count6) * 1000 + c.count7);
    SetUp();
    ByteRunMap map(ctx(), kRunMapBytes);
    const uint32_t first = 8 * 9;
    RunSlot before[8];
    for (uint32_t i = 0; i < 8; ++i) {
      before[i] = {0x200 + i, uint8_t(20 + i), uint8_t('A' + i)};
      if (i == 6) before[i].count = c.count6;
      if (i == 7) before[i].count = c.count7;
      writeSlot(map, first + i, before[i]);
    }
    setLastByte('z');  // recorded in slot 0 of bucket 0, the cursor's slot
    map.setContext(contextFor(9, 0x9999));
    EXPECT_EQ(map.cursorSlot(), first);
    EXPECT_EQ(readSlot(map, first), (RunSlot{0x9999, 0, 0}));
    // Slots before the victim move up by one; the victim is gone; the rest stay.
    for (uint32_t i = 0; i < c.replaced; ++i)
      EXPECT_EQ(readSlot(map, first + 1 + i), before[i]) << i;
    if (c.replaced == 6) {
      EXPECT_EQ(readSlot(map, first + 7), before[7]);
    }
    EXPECT_EQ(readSlot(map, 0), (RunSlot{0, 1, 'z'}));
  }
}

TEST_F(RunMap, FreeSlotBeforeMatchIsClaimed) {
  ByteRunMap map(ctx(), kRunMapBytes);
  const uint32_t first = 8 * 2;
  writeSlot(map, first + 0, {0x300, 3, 'q'});
  writeSlot(map, first + 1, {0x301, 0, 0});    // free
  writeSlot(map, first + 2, {0x555, 9, 'r'});  // would match further on
  setLastByte('x');
  map.setContext(contextFor(2, 0x555));
  EXPECT_EQ(map.cursorSlot(), first);
  EXPECT_EQ(readSlot(map, first + 0), (RunSlot{0x555, 0, 0}));
  EXPECT_EQ(readSlot(map, first + 1), (RunSlot{0x300, 3, 'q'}));
  EXPECT_EQ(readSlot(map, first + 2), (RunSlot{0x555, 9, 'r'}));
}

TEST_F(RunMap, CountsAndRunInput) {
  ByteRunMap map(ctx(), kRunMapBytes);
  const uint32_t cx = contextFor(7, 0x4242);
  map.setContext(cx);  // claims the slot (count 0)
  CodingState& cs = ctx().state;
  cs.bitPosition = 0;
  cs.partialByte = 1;
  EXPECT_EQ(map.runInput(), 0);  // a free slot: scaledLog(1) = 0
  for (int n = 1; n <= 300; ++n) {
    setLastByte(0xB4);  // 10110100
    map.setContext(cx);
    const RunSlot s = readSlot(map, map.cursorSlot());
    const uint8_t count = uint8_t(n < 255 ? n : 255);
    ASSERT_EQ(s, (RunSlot{0x4242, count, 0xB4})) << n;
  }
  // At bit position 0 the agreement test always holds: the top bit is 1.
  EXPECT_EQ(map.runInput(), 8 * scaledLog(256));
  // After bits 1, 0 the partial byte agrees; the next bit of 0xB4 is 1.
  cs.bitPosition = 2;
  cs.partialByte = 0b110;
  EXPECT_EQ(map.runInput(), 8 * scaledLog(256));
  cs.bitPosition = 4;
  cs.partialByte = 0b11011;
  EXPECT_EQ(map.runInput(), -8 * scaledLog(256));  // bit 3 of the byte, 0
  cs.partialByte = 0b11001;                        // disagrees
  EXPECT_EQ(map.runInput(), 0);
  // A different byte resets the count to 1.
  setLastByte(0x00);
  map.setContext(cx);
  EXPECT_EQ(readSlot(map, map.cursorSlot()), (RunSlot{0x4242, 1, 0x00}));
}

TEST(OrderNModel, HashesContextsAndInputsThroughThePredictor) {
  test::PredictorDriver driver(0);
  const CodingState& cs = driver.state();
  const char* text = "Order-N contexts: hashes of the last 1 to 14 bytes, seen at byte boundaries.";
  uint32_t hash[15] = {};
  // The first bit: no contexts set yet; the model still adds its 57 inputs.
  driver.bit(0);
  BitPredictor* p = &driver.predictor();
  ASSERT_NE(p->orderN(), nullptr);
  EXPECT_EQ(p->lastMode(), MixingMode::General);
  EXPECT_EQ(cs.partialByte, 2);
  EXPECT_EQ(cs.bitPosition, 1);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(p->orderN()->contextMap().contextValue(i), 0u);
  // The constant, the match model's 2 inputs, the image model's 54 (it is active
  // with row width 0 during the first byte of a stream) and the 57 order-N
  // inputs, filled with zeros to 120.
  EXPECT_EQ(p->mainMixer()->mixedInputCount(), 1 + 2 + 54 + 57);
  EXPECT_EQ(p->mainMixer()->inputCount(), 120);
  EXPECT_EQ(p->mainMixer()->input(0), 256);
  for (int i = 114; i < 120; ++i) EXPECT_EQ(p->mainMixer()->input(i), 0);
  for (int b = 6; b >= 0; --b) driver.bit((text[0] >> b) & 1);
  for (const char* t = text; *t; ++t) {
    const uint8_t c = uint8_t(*t);
    for (int i = 14; i >= 1; --i) hash[i] = hash[i - 1] * 257u + c + 1u;
    ASSERT_EQ(cs.bitPosition, 0);
    OrderNModel& m = *p->orderN();
    for (int i = 0; i < 15; ++i) ASSERT_EQ(m.orderHash(i), hash[i]) << i;
    const int order[9] = {0, 1, 2, 3, 4, 5, 6, 8, 14};
    for (int i = 0; i < 9; ++i)
      ASSERT_EQ(m.contextMap().contextValue(i), spreadContext(hash[order[i]], uint32_t(i))) << i;
    const int runOrder[3] = {7, 10, 12};
    for (int r = 0; r < 3; ++r) {
      ByteRunMap& run = m.runMap(r);
      const uint32_t cx = hash[runOrder[r]];
      ASSERT_EQ(run.cursorSlot(), (cx * 8u) & run.slotMask()) << r;
      const uint8_t* s = run.table() + 4 * run.cursorSlot();
      ASSERT_EQ(uint32_t(s[0] | (s[1] << 8)), ((cx >> 16) ^ cx) & 0xFFFFu) << r;
    }
    if (t[1] == 0) break;
    // The rest of the next byte: the hashes stay as they are inside a byte.
    for (int b = 7; b >= 0; --b) {
      driver.bit((t[1] >> b) & 1);
      if (b > 0) {
        ASSERT_EQ(p->orderN()->orderHash(1), hash[1]);
      }
    }
  }
  // Past the first byte the order-N inputs follow the constant and the match
  // model's two: 9 x 6 map inputs, then the three run inputs.
  NeuralMixer& mixer = *p->mainMixer();
  OrderNModel& m = *p->orderN();
  const int32_t start = 1 + 2;
  EXPECT_EQ(mixer.input(start + 54), m.runMap(0).runInput());
  EXPECT_EQ(mixer.input(start + 55), m.runMap(1).runInput());
  EXPECT_EQ(mixer.input(start + 56), m.runMap(2).runInput());
}
