// x86 code model: the twelve contexts with their prefix codes.
#include <gtest/gtest.h>

#include "models/X86Predictor.h"
#include "tests/helpers/ModelDriver.h"

using namespace vokra;
using namespace vokra::test;

namespace {

using Driver = ModelDriver<X86Predictor>;

TEST(X86Model, PrefixCodes) {
  EXPECT_EQ(x86PrefixCode(0x0F), 1u);
  EXPECT_EQ(x86PrefixCode(0x66), 2u);
  EXPECT_EQ(x86PrefixCode(0x67), 3u);
  for (uint32_t b : {0x00u, 0x0Eu, 0x10u, 0x65u, 0x68u, 0xFFu})
    EXPECT_EQ(x86PrefixCode(b), 0u) << b;
}

TEST(X86Model, TwelveContexts) {
  Driver d(1);
  // B(14) .. B(1).
  const std::vector<uint8_t> code = {0x67, 0x0F, 0x66, 0x8B, 0x45, 0xFC, 0x89,
                                     0x04, 0x24, 0xE8, 0x66, 0x0F, 0xB6, 0xC1};
  d.bytes(code);
  auto B = [&](int i) -> uint32_t { return i == 0 ? 0u : code[code.size() - size_t(i)]; };
  for (int i = 0; i < 12; ++i) {
    const uint32_t v = d.model().context(i);
    EXPECT_EQ(v & 15, x86PrefixCode(B(i + 2)) + 4 * x86PrefixCode(B(i + 3))) << "slot " << i;
    EXPECT_EQ((v >> 4) & 0xFF, B(i + 1)) << "slot " << i;
    EXPECT_EQ((v >> 12) & 0xFF, B(i) & 0xC7) << "slot " << i;
    EXPECT_EQ(v >> 20, i > 4 ? B(1) : 0u) << "slot " << i;
  }
  // 0x66 then 0x0F (B(4), B(3)): 4 * 2 + 1 in the low bits of slot 1.
  EXPECT_EQ(d.model().context(1), 9u | 0xB6u << 4 | 0xC1u << 12);
  // Slot 9: B(12) = 0x66 gives 8; B(9) = 0xFC keeps mod and r/m (0xC4); B(1) on top.
  EXPECT_EQ(d.model().context(9), 8u | 0x45u << 4 | 0xC4u << 12 | 0xC1u << 20);
  // Slot 11: 0x67 then 0x0F (B(14), B(13)) gives 4 * 3 + 1.
  EXPECT_EQ(d.model().context(11), 13u | 0x66u << 4 | 0x83u << 12 | 0xC1u << 20);
  EXPECT_EQ(d.inputCount(), 72);
}

// For slot 0 the byte "at distance 0" is the ring slot about to be written: it
// still holds the byte one ring length back.
TEST(X86Model, SlotZeroReadsTheRingSlotAboutToBeFilled) {
  Driver d(1);
  d.bytes(std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7});
  EXPECT_EQ((d.model().context(0) >> 12) & 0xFF, 0u);
  CodingContext& ctx = d.context();
  ctx.history.at(uint32_t(ctx.state.bytePosition + 1)) = 0xFF;  // as if written one ring length ago
  d.byte(8);
  EXPECT_EQ((d.model().context(0) >> 12) & 0xFF, 0xC7u);
  EXPECT_EQ((d.model().context(1) >> 12) & 0xFF, 8u & 0xC7u);
}

}  // namespace
