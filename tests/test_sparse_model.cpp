// Sparse model: the sixteen contexts from the last eight bytes.
#include <gtest/gtest.h>

#include "models/SparsePredictor.h"
#include "tests/helpers/ModelDriver.h"

using namespace vokra;
using namespace vokra::test;

namespace {

using Driver = ModelDriver<SparsePredictor>;

TEST(SparseModel, SixteenContextsFromTheLastEightBytes) {
  // The leading 0xF0 ends up nine bytes back, so it must appear in none of the contexts.
  Driver d(1);
  // B(8) = 0x11 .. B(1) = 0x88.
  d.bytes(std::vector<uint8_t>{0xF0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});
  // Slots 0, 1, 4 and 5 keep each byte at its place in the last four, 0x55667788, so B(1) with
  // B(3) leaves 0x00660088. Slots 2, 3, 6 and 7 pack two bytes into the low 16 bits: 0x66 + 256 *
  // 0x33 = 0x3366. Slots 8 to 15 hold B(1) to B(8) singly.
  const uint32_t expected[16] = {0x00660088u,  // B(1), B(3)
                                 0x55000088u,  // B(1), B(4)
                                 0x4488u,      // B(1) + 256 B(5)
                                 0x3388u,      // B(1) + 256 B(6)
                                 0x00667700u,  // B(2), B(3)
                                 0x55007700u,  // B(2), B(4)
                                 0x3366u,      // B(3) + 256 B(6)
                                 0x1155u,      // B(4) + 256 B(8)
                                 0x88u,       0x77u, 0x66u, 0x55u, 0x44u, 0x33u, 0x22u, 0x11u};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(d.model().context(i), expected[i]) << "slot " << i;
  EXPECT_EQ(d.inputCount(), 96);
}

TEST(SparseModel, FirstByteSeesZerosAndEqualBytesStayApartBySlot) {
  Driver d(1);
  d.byte(0);  // first boundary: every byte back reads 0
  for (int i = 0; i < 16; ++i) EXPECT_EQ(d.model().context(i), 0u) << "slot " << i;
  d.bytes(std::vector<uint8_t>{7, 7, 7, 7, 7, 7, 7, 7});
  HashedContextMap& singles = d.model().singleMap();
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(d.model().context(8 + i), 7u);
    // With eight equal bytes the raw contexts are all 7, so these values can differ only if the
    // slot index enters them.
    for (int j = 0; j < i; ++j) EXPECT_NE(singles.contextValue(i), singles.contextValue(j));
  }
}

TEST(SparseModel, ContextsChangeOnlyAtByteBoundaries) {
  Driver d(1);
  d.bytes(std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8});
  uint32_t before[16];
  for (int i = 0; i < 16; ++i) before[i] = d.model().context(i);
  // Seven 1 bits leave the byte unfinished; the eighth completes 0xFF, which becomes B(1) in slot
  // 8.
  for (int k = 0; k < 7; ++k) {
    d.bit(1);
    for (int i = 0; i < 16; ++i) ASSERT_EQ(d.model().context(i), before[i]);
    EXPECT_EQ(d.inputCount(), 96);
  }
  d.bit(1);
  EXPECT_EQ(d.model().context(8), 0xFFu);
}

}  // namespace
