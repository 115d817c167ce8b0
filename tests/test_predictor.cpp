// The predictor cycle: coding-state update, the first call, the mixing mode and
// the weight-set numbers of every mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "predictor/BitPredictor.h"
#include "primitives/CodingState.h"
#include "tests/helpers/PredictorDriver.h"

using namespace vokra;
using vokra::test::PredictorDriver;

namespace {

// The number of order-N contexts whose selected history is not empty, read from
// the map after its mix (what the model returned this bit).
int32_t knownOrderNContexts(BitPredictor& p) {
  HashedContextMap& map = p.orderN()->contextMap();
  int32_t known = 0;
  for (int i = 0; i < map.contextCount(); ++i) known += map.table()[map.currentHistory(i)] != 0;
  return known;
}

}  // namespace

TEST(Predictor, CodingStateAndFirstCall) {
  PredictorDriver d(0);
  BitPredictor& bp = d.predictor();
  const CodingContext& ctx = d.context();
  const CodingState& cs = ctx.state;
  // Nothing is created before the first call.
  EXPECT_EQ(bp.refiners(), nullptr);
  EXPECT_EQ(bp.orderN(), nullptr);
  EXPECT_EQ(bp.mainMixer(), nullptr);
  int32_t p = d.bit(1);
  EXPECT_GE(p, 0);
  EXPECT_LE(p, 4095);
  EXPECT_EQ(cs.bit, 1);
  EXPECT_EQ(cs.partialByte, 3);
  EXPECT_EQ(cs.bitPosition, 1);
  EXPECT_EQ(cs.bytePosition, 0);
  // The first training of the first refiner touched entries 0 and 1 of row 0.
  EXPECT_EQ(bp.refiners()->stage(0).entry(0), 65790 >> 8);
  EXPECT_EQ(bp.refiners()->stage(0).entry(1), 32 + ((65790 - 32) >> 8));
  EXPECT_EQ(bp.refiners()->stage(1).entry(1), 32 + ((65790 - 32) >> 8));
  // The main mixer: 416 inputs (see BitPredictor::kMainMixerInputs), 1024 sets.
  EXPECT_EQ(bp.mainMixer()->inputCapacity(), 416);
  EXPECT_EQ(bp.mainMixer()->weightSetCount(), 1024);
  EXPECT_EQ(bp.mainMixer()->weight(0, 0), 128);

  // Byte 0xC5 = 11000101 completes: history, positions and last bytes.
  const int rest[7] = {1, 0, 0, 0, 1, 0, 1};
  for (int y : rest) d.bit(y);
  EXPECT_EQ(cs.partialByte, 1);
  EXPECT_EQ(cs.bitPosition, 0);
  EXPECT_EQ(cs.bytePosition, 1);
  EXPECT_EQ(cs.lastBytes, 0xC5u);
  EXPECT_EQ(ctx.historyByte(1), 0xC5);
  EXPECT_EQ(ctx.history.at(0), 0xC5);
  d.byte(0x3A);
  EXPECT_EQ(cs.lastBytes, 0xC53Au);
  EXPECT_EQ(ctx.historyByte(2), 0xC5);
  EXPECT_EQ(bp.imageColumn(), 0);
}

TEST(Predictor, GeneralModeWeightSets) {
  PredictorDriver d(0);
  const CodingContext& ctx = d.context();
  const char* text =
      "aaaaaaaaaaaaaaaa the general mode selects its weight sets by the last byte, the "
      "partial byte, the number of known contexts and the byte before: the the the "
      "\x01\x02\xFF\xFF\xFF\xFF\x80\x80\x7F~~~";
  int maxOrder = 0;
  bool sawRepeat = false;
  for (const char* t = text; *t; ++t) {
    for (int b = 7; b >= 0; --b) {
      d.bit((uint8_t(*t) >> b) & 1);
      BitPredictor& bp = d.predictor();
      ASSERT_EQ(bp.lastMode(), MixingMode::General);
      NeuralMixer& m = *bp.mainMixer();
      const int32_t c0 = ctx.state.partialByte, c1 = ctx.historyByte(1), c2 = ctx.historyByte(2);
      const int32_t order = std::min(7, knownOrderNContexts(bp));
      maxOrder = std::max(maxOrder, order);
      sawRepeat |= c1 == c2;
      ASSERT_EQ(m.selectionCount(), 4);
      ASSERT_EQ(m.selectedSet(0), 8 + c1);
      ASSERT_EQ(m.selectedSet(1), 264 + c0);
      ASSERT_EQ(m.selectedSet(2), 520 + order + 8 * (c1 >> 5) + 64 * (c1 == c2 ? 1 : 0));
      ASSERT_EQ(m.selectedSet(3), 648 + c2);
      // Four selections feed the final mixer.
      ASSERT_EQ(m.finalMixer()->inputCount(), 8);
    }
  }
  EXPECT_EQ(maxOrder, 7);  // the cap was reached (9 contexts exist)
  EXPECT_TRUE(sawRepeat);
}

TEST(Predictor, ModeChoice) {
  struct Case {
    int32_t matchLength, jpegActive, imageWidth;
    MixingMode mode;
  };
  const Case cases[] = {
      {401, 1, 30, MixingMode::LongMatch}, {400, 1, 30, MixingMode::Jpeg},
      {1000, 0, 0, MixingMode::LongMatch}, {0, 7, 0, MixingMode::Jpeg},
      {400, 0, 30, MixingMode::Image},     {0, 0, -3, MixingMode::Image},
      {400, 0, 0, MixingMode::General},    {0, 0, 0, MixingMode::General},
  };
  for (const Case& c : cases)
    EXPECT_EQ(chooseMixingMode(c.matchLength, c.jpegActive, c.imageWidth), c.mode)
        << c.matchLength << " " << c.jpegActive << " " << c.imageWidth;
}

TEST(Predictor, WeightSetsOfEveryMode) {
  CodingContext ctx(modelMemoryForLevel(0));
  CodingState& cs = ctx.state;
  // History ... 0x11 0xFF 0xEE 0xDD (newest last), partial byte 0xB7.
  const uint8_t bytes[] = {0x11, 0xFF, 0xEE, 0xDD};
  for (uint8_t c : bytes) ctx.history.at(uint32_t(cs.bytePosition++)) = c;
  cs.partialByte = 0xB7;

  struct Case {
    MixingMode mode;
    int32_t order, imageColumn, imageWidth;
    std::vector<int32_t> sets;
  };
  const int32_t c1 = 0xDD, c2 = 0xEE, c0 = 0xB7;
  const Case cases[] = {
      {MixingMode::LongMatch, 0, 0, 0, {0}},
      {MixingMode::Jpeg, 0, 0, 0, {1, 8 + c0, 264 + c1}},
      // Pixel sum of the bytes width and 3 back: width 4 -> 0x11 + 0xFF.
      {MixingMode::Image, 0, 23, 4, {2, 8 + 23, 32 + ((0x11 + 0xFF) >> 4), 64 + c0}},
      {MixingMode::Image, 0, 0, 3, {2, 8, 32 + ((0xFF + 0xFF) >> 4), 64 + c0}},
      // A width beyond the history ring indexes it modulo its size.
      {MixingMode::Image, 0, 5, 8 * 65536 + 1, {2, 13, 32 + ((0xDD + 0xFF) >> 4), 64 + c0}},
      {MixingMode::General, 7, 0, 0, {8 + c1, 264 + c0, 520 + 7 + 8 * (c1 >> 5), 648 + c2}},
      {MixingMode::General, 0, 0, 0, {8 + c1, 264 + c0, 520 + 8 * (c1 >> 5), 648 + c2}},
  };
  for (const Case& c : cases) {
    NeuralMixer m(ctx, 8, 1024, 4, 0);
    selectWeightSets(ctx, m, c.mode, c.order, c.imageColumn, c.imageWidth);
    ASSERT_EQ(m.selectionCount(), int32_t(c.sets.size())) << int(c.mode);
    for (size_t i = 0; i < c.sets.size(); ++i)
      EXPECT_EQ(m.selectedSet(int32_t(i)), c.sets[i]) << int(c.mode) << " set " << i;
  }

  // The extremes of each range, and the order selector's repeat flag.
  for (int i = 0; i < 3; ++i) ctx.history.at(uint32_t(cs.bytePosition++)) = 0xFF;
  cs.partialByte = 255;
  {
    NeuralMixer m(ctx, 8, 1024, 4, 0);
    selectWeightSets(ctx, m, MixingMode::Jpeg, 0, 0, 0);
    EXPECT_EQ(m.selectedSet(1), 263);
    EXPECT_EQ(m.selectedSet(2), 519);
  }
  {
    NeuralMixer m(ctx, 8, 1024, 4, 0);
    selectWeightSets(ctx, m, MixingMode::Image, 0, 23, 1);
    EXPECT_EQ(m.selectedSet(1), 31);
    EXPECT_EQ(m.selectedSet(2), 63);
    EXPECT_EQ(m.selectedSet(3), 319);
  }
  {
    NeuralMixer m(ctx, 8, 1024, 4, 0);
    selectWeightSets(ctx, m, MixingMode::General, 7, 0, 0);
    EXPECT_EQ(m.selectedSet(0), 263);
    EXPECT_EQ(m.selectedSet(1), 519);
    EXPECT_EQ(m.selectedSet(2), 647);  // 7 + 8*7 + 64
    EXPECT_EQ(m.selectedSet(3), 903);
  }
  cs.partialByte = 1;
  {
    NeuralMixer m(ctx, 8, 1024, 4, 0);
    selectWeightSets(ctx, m, MixingMode::General, 0, 0, 0);
    EXPECT_EQ(m.selectedSet(1), 265);
  }
}

TEST(Predictor, BytePositionWrapsAt32Bits) {
  PredictorDriver d(0);
  CodingContext& ctx = d.context();
  d.bit(0);  // first call creates everything
  for (int i = 0; i < 7; ++i) d.bit(1);
  ctx.state.bytePosition = INT32_MAX;
  d.byte(0x5A);
  EXPECT_EQ(ctx.state.bytePosition, INT32_MIN);
  EXPECT_EQ(ctx.historyByte(1), 0x5A);
  EXPECT_EQ(ctx.history.at(uint32_t(INT32_MAX)), 0x5A);
}
