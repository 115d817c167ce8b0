// Match model: hash, backward verification, per-bit failure, saturation and the
// limits on pointers.
#include <gtest/gtest.h>

#include "models/MatchPredictor.h"
#include "tests/helpers/ModelDriver.h"
#include "tests/helpers/SampleData.h"

using namespace vokra;
using namespace vokra::test;

namespace {

using Driver = ModelDriver<MatchPredictor>;

TEST(MatchModel, HashFoldsEachByteWithFactor7976) {
  Driver d(0);
  d.byte('a');
  EXPECT_EQ(d.model().matchHash(), 98u);  // 'a' + 1
  d.byte('b');
  EXPECT_EQ(d.model().matchHash(), (98u * 7976u + 99u) % 65536u);
  EXPECT_EQ(d.model().matchHash(), 60851u);
}

// The hash forgets a byte once its factor 8^k passes the table size: it covers
// the last ceil((16 + level) / 3) bytes.
TEST(MatchModel, HashCoversOnlyTheLastFewBytes) {
  struct Case {
    int level;
    int window;
  } cases[] = {{0, 6}, {2, 6}, {3, 7}};
  for (const Case& c : cases) {
    auto hashAfter = [&](int changedDistance) {
      Driver d(c.level);
      std::vector<uint8_t> s = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100};
      if (changedDistance > 0) s[s.size() - size_t(changedDistance)] += 1;
      d.bytes(s);
      return d.model().matchHash();
    };
    const uint32_t base = hashAfter(0);
    EXPECT_EQ(hashAfter(c.window + 1), base) << "level " << c.level;
    EXPECT_NE(hashAfter(c.window), base) << "level " << c.level;
  }
}

// Three copies of ABCDEF, after 'w', 'v' and 't'.  The oldest byte of the
// six-byte hash window enters only through its lowest bit, so at the third E
// the window "tABCDE" finds the second copy's "vABCDE" (verified back to A:
// length 5), which then predicts F (right) and 'x' (wrong at the third bit of
// G).  At the next boundary the first copy is found and verified backwards
// through seven bytes, beyond the hash window.
TEST(MatchModel, BackwardCountAndFailureInsideAByte) {
  Driver d(0);
  d.bytes(std::string("wABCDEFGHIJKLMN"));
  d.bytes(std::string("vABCDEFxyz"));
  d.bytes(std::string("tABCDE"));
  ASSERT_EQ(d.result(), 5);
  d.byte('F');
  ASSERT_EQ(d.result(), 6);
  ASSERT_EQ(d.model().matchLength(), 6);

  // Byte 'G' = 0100 0111 against the predicted 'x' = 0111 1000.
  const int expectedSign[8] = {-1, +1, +1, 0, 0, 0, 0, 0};
  const uint8_t g = 'G';
  for (int k = 0; k < 8; ++k) {
    // Call k sees k bits of the byte.
    const int s = expectedSign[k];
    EXPECT_EQ(d.input(0), s * scaledLog(6) * 4) << "bit " << k;
    EXPECT_EQ(d.input(1), s * 6 * 64) << "bit " << k;
    EXPECT_EQ(d.result(), 6) << "bit " << k;  // the length at byte start holds
    EXPECT_EQ(d.inputCount(), 2);
    d.bit((g >> (7 - k)) & 1);
  }
  EXPECT_EQ(d.result(), 7);
  EXPECT_EQ(d.model().matchLength(), 7);
  EXPECT_EQ(d.context().history.at(d.model().matchPointer()), 'H');
  // 'H' = 0100 1000: top bit 0.
  EXPECT_EQ(d.input(0), -scaledLog(7) * 4);
  EXPECT_EQ(d.input(1), -7 * 64);
}

TEST(MatchModel, LongMatchSaturatesAt2047) {
  Driver d(0);
  const std::vector<uint8_t> r = randomBytes(3000, 7);
  d.bytes(r);
  int32_t lastResult = 0;
  bool sawCap = false;
  for (size_t i = 0; i < r.size(); ++i) {
    for (int k = 7; k >= 0; --k) {
      d.bit((r[i] >> k) & 1);
      ASSERT_LE(d.model().matchLength(), 2047);
      ASSERT_LE(d.result(), 2048);
    }
    if (i >= 6) {
      // The copy is found after its sixth byte and grows by one per byte.
      if (lastResult < 2047) {
        ASSERT_EQ(d.result(), lastResult == 0 ? 6 : lastResult + 1) << i;
      } else {
        ASSERT_EQ(d.result(), 2048) << i;
        sawCap = true;
        // Inputs at full strength: scaledLog(2047) * 4 and 32 * 64.
        ASSERT_EQ(std::abs(d.input(0)), 700);
        ASSERT_EQ(std::abs(d.input(1)), 2048);
      }
    }
    lastResult = d.result();
  }
  EXPECT_TRUE(sawCap);
  EXPECT_EQ(d.model().matchLength(), 2047);
}

// Two six-byte windows that differ in B(2) by 216 and in B(3) by 1 have the same
// hash at level 0 (7976 * (216 + 7976) = 997 * 65536), so the second finds the
// first and verifies only the last byte.
TEST(MatchModel, MatchOfLengthOneGivesInputsZeroAndSixtyFour) {
  Driver d(0);
  d.bytes(std::vector<uint8_t>{1, 2, 3, 5, 10, 'k', 'z'});
  d.bytes(std::vector<uint8_t>{40, 41, 42, 43, 44, 45, 46});
  d.bytes(std::vector<uint8_t>{1, 2, 3, 6, 226, 'k'});
  EXPECT_EQ(d.result(), 1);
  // Predicted 'z' = 0111 1010: top bit 0.
  EXPECT_EQ(d.input(0), 0);  // scaledLog(1) = 0
  EXPECT_EQ(d.input(1), -64);
}

// Positions are stored only at byte boundaries, so 0 never is one; an empty
// table entry must not be taken for position 0.  On a fresh ring the bytes before
// the stream read as 0, so a stream of zeros matches all the way back once found.
TEST(MatchModel, PointerZeroIsEmpty) {
  Driver d(0);
  for (int i = 1; i <= 6; ++i) {
    d.byte(0);
    EXPECT_EQ(d.result(), 0) << "after byte " << i;
    EXPECT_EQ(d.input(0), 0);
    EXPECT_EQ(d.input(1), 0);
  }
  d.byte(0);
  EXPECT_EQ(d.result(), 2047);
}

// A pointer as far back as the ring size is ignored (it would compare the ring
// with itself); one byte nearer it is used.  The window "aQWERT" hashes like the
// stream's first five bytes (the parity of 'a' + 1 is even), so the copy is
// looked up at its T.
TEST(MatchModel, PointerTooFarBackIsIgnored) {
  const uint32_t ringSize = 8u * 65536u;
  const std::string s = "QWERTY";
  for (uint32_t distance : {ringSize - 1, ringSize}) {
    Driver d(0);
    d.bytes(s);
    for (uint32_t i = 0; i < distance - 6; ++i) d.byte('a');
    d.bytes(s.substr(0, 5));
    if (distance < ringSize) {
      EXPECT_EQ(uint32_t(d.context().state.bytePosition) - d.model().matchPointer(), distance);
      EXPECT_GT(d.result(), 0);
    } else {
      EXPECT_EQ(d.result(), 0);
      EXPECT_EQ(d.input(0), 0);
      EXPECT_EQ(d.input(1), 0);
    }
  }
}

}  // namespace
