// Tests of the bilevel image model: its row registers against the bit stream,
// its contexts, its start-up, its inputs, and its gain on a 1728-pixel page.
#include <gtest/gtest.h>

#include <random>

#include "models/BilevelImagePredictor.h"
#include "tests/helpers/StreamCoding.h"
#include "tests/test_image_driver.h"

using namespace vokra;
using namespace vokra::test;

namespace {

// Bit j of the data, most significant bit of each byte first; 0 before the
// start (the history ring is zero there).
int dataBit(const Bytes& d, int64_t j) {
  if (j < 0) return 0;
  return (d[size_t(j / 8)] >> (7 - j % 8)) & 1;
}

// The 32 bits of the data ending with bit `last`, newest in bit 0.
uint32_t window(const Bytes& d, int64_t last) {
  uint32_t r = 0;
  for (int64_t j = last - 31; j <= last; ++j) r = 2 * r + uint32_t(dataBit(d, j));
  return r;
}

}  // namespace

TEST(BilevelImage, RegistersHoldTheRowsAbove) {
  // After the t-th coded bit, R0 holds data bits t-32 .. t-1 and R1, R2, R3 the
  // bits 1720, 3448 and 5176 bits (215, 431, 647 bytes) further back, so that
  // they follow the rows above one byte to the right.
  std::mt19937 rng(7);
  Bytes data(3 * 216 + 120);
  for (uint8_t& c : data) c = uint8_t(rng());
  ModelDriver<BilevelImagePredictor> driver(1);
  int64_t t = 0;
  driver.code(data, [&](BilevelImagePredictor& m, int32_t inputs, int32_t result) {
    ++t;
    if (testing::Test::HasFailure()) return;
    ASSERT_EQ(inputs, 3);
    ASSERT_EQ(result, 0);
    ASSERT_EQ(m.row(0), window(data, t - 1)) << t;
    ASSERT_EQ(m.row(1), window(data, t - 1720)) << t;
    ASSERT_EQ(m.row(2), window(data, t - 3448)) << t;
    ASSERT_EQ(m.row(3), window(data, t - 5176)) << t;
    ASSERT_LT(m.context(0), 0x100u);
    ASSERT_GE(m.context(1), 0x100u);
    ASSERT_LT(m.context(1), 0x200u);
    ASSERT_GE(m.context(2), 0x200u);
    ASSERT_LT(m.context(2), uint32_t(BilevelImagePredictor::kHistorySize));
  });
  EXPECT_EQ(t, int64_t(data.size()) * 8);
}

TEST(BilevelImage, ContextsOfAllOnes) {
  // With every register full of ones: X0 = 0xFF, X1 = 0x1FF and
  // X2 = 0x200 + (0x3F ^ 0x3FFE ^ 0x7F00 ^ 0xF800) = 0xBAC1.
  ModelDriver<BilevelImagePredictor> driver(1);
  driver.code(Bytes(3 * 216 + 8, 0xFF));
  EXPECT_EQ(driver.model().context(0), 0xFFu);
  EXPECT_EQ(driver.model().context(1), 0x1FFu);
  EXPECT_EQ(driver.model().context(2), 0xBAC1u);
}

TEST(BilevelImage, FirstCallAdvancesEntryZeroThreeTimes) {
  // X0..X2 start at 0, so the first call steps history entry 0 three times with
  // the first bit: 0 -> 2 -> 6 -> 14 for a 1, 0 -> 1 -> 3 -> 7 for a 0.  Each
  // map first trains its entry for state 0 (32768) one step toward the bit
  // (to 32896 or 32640).  After a 0 bit X0 is 0 itself, now in state 7, whose
  // initial entry is 337.
  for (int y : {0, 1}) {
    ModelDriver<BilevelImagePredictor> driver(1);
    int calls = 0;
    driver.codeBit(y, [&](BilevelImagePredictor& m, int32_t inputs, int32_t) {
      ++calls;
      EXPECT_EQ(m.history(0), y ? 14 : 7);
      EXPECT_EQ(m.context(0), uint32_t(y));
      EXPECT_EQ(m.context(1), 0x100u + uint32_t(y));
      EXPECT_EQ(m.context(2), 0x200u + uint32_t(y));
      ASSERT_EQ(inputs, 3);
      const int32_t trained = y ? 32896 : 32640;
      EXPECT_EQ(driver.mixer().input(0), logit((y ? trained : 337) >> 4));
      EXPECT_EQ(driver.mixer().input(1), logit(trained >> 4));
      EXPECT_EQ(driver.mixer().input(2), logit(trained >> 4));
    });
    EXPECT_EQ(calls, 1);
  }
}

TEST(BilevelImage, InputsLearnTheContexts) {
  // A page of identical rows: after a few rows each context has only ever seen
  // one value, so the inputs point firmly at the coded bit.
  Bytes row(216);
  for (size_t i = 0; i < row.size(); ++i) row[i] = uint8_t(i % 7 == 0 ? 0xF0 : 0x00);
  Bytes data;
  for (int r = 0; r < 40; ++r) data.insert(data.end(), row.begin(), row.end());
  ModelDriver<BilevelImagePredictor> driver(1);
  int64_t t = 0, confident = 0, bits = 0;
  driver.code(data, [&](BilevelImagePredictor&, int32_t, int32_t) {
    ++t;
    if (t <= 8 * 216 * 30 || t == int64_t(data.size()) * 8) return;
    // The next bit is data bit t.
    const int next = dataBit(data, t);
    ++bits;
    const int32_t x2 = driver.mixer().input(2);
    if ((next ? x2 : -x2) > 1000) ++confident;
  });
  EXPECT_GT(confident, bits * 9 / 10);
}

TEST(BilevelImage, PageCompressesWellAtLevel1) {
  // A rendered text page, 1728 pixels wide (216-byte rows).  Without the
  // bilevel model the rest of the predictor takes it to 5242 bytes at level 1
  // (xz -9: 6376); with it, to 2359.
  Bytes page = readFile(imageDataPath("page-1728x256.pbm"));
  ASSERT_EQ(page.size(), 12u + 216 * 256);
  Bytes packed = compressStream(page, 1);
  EXPECT_LT(packed.size(), 3000u);
  EXPECT_EQ(decompressStream(packed, page.size(), 1), page);
}

TEST(BilevelImage, TableSizeIsTheSameAtEveryLevel) {
  // 66048 history bytes and three maps of 256 16-bit entries, each block with
  // 64 bytes of alignment slack.
  for (int level : {1, 4}) {
    CodingContext ctx(modelMemoryForLevel(level));
    const MemoryAccount& account = MemoryAccount::current();
    const int64_t before = account.allocated();
    BilevelImagePredictor model(ctx);
    EXPECT_EQ(account.allocated() - before, (66048 + 64) + 3 * (512 + 64)) << level;
  }
}
