// Record model: longLog, the confirmation of distances, the switching of the
// record length between its two candidates, and the seven contexts.
#include <gtest/gtest.h>

#include <functional>

#include "models/RecordPredictor.h"
#include "tests/helpers/ModelDriver.h"

using namespace vokra;
using namespace vokra::test;

namespace {

using Driver = ModelDriver<RecordPredictor>;

TEST(RecordModel, LongLogCoversThirtyTwoBits) {
  struct Case {
    uint32_t x;
    int32_t value;
  } cases[] = {
      {0, 0},
      {1, 0},
      {2, 16},
      {65535, 255},
      {65536, 256},       // scaledLog(256) + 128
      {0xFFFFFFu, 383},   // scaledLog(65535) + 128
      {0x1000000u, 384},  // scaledLog(256) + 256
      {0xFFFFFFFFu, 511},
  };
  for (const Case& c : cases) EXPECT_EQ(longLog(c.x), c.value) << c.x;
  EXPECT_EQ(longLog(1000000u), scaledLog(1000000 >> 8) + 128);
}

// A stream where byte 0xEE recurs every r bytes and every other byte is
// different; returns the occurrence of 0xEE (1-based) at which the distance is
// first confirmed.
int firstConfirmation(int r) {
  Driver d(1);
  uint8_t filler = 1;
  for (int occurrence = 1; occurrence <= 12; ++occurrence) {
    d.byte(0xEE);
    if (d.model().candidateCount(0) + d.model().candidateCount(1) > 0) {
      EXPECT_EQ(d.model().candidateLength(0), r);
      EXPECT_EQ(d.model().candidateCount(0), 1);
      return occurrence;
    }
    for (int i = 1; i < r; ++i) d.byte(filler++);
  }
  return 0;
}

TEST(RecordModel, ShortDistancesNeedTwoMoreRepeats) {
  // Four equal gaps need five occurrences; up to 15 the byte must also be found
  // 5r + 1 and 6r + 1 bytes back, that is at seven occurrences.
  struct Case {
    int r;
    int occurrence;
  } cases[] = {{2, 7}, {5, 7}, {15, 7}, {16, 5}, {20, 5}};  // 3 and 4 are the start candidates
  for (const Case& c : cases) EXPECT_EQ(firstConfirmation(c.r), c.occurrence) << "r " << c.r;
}

TEST(RecordModel, NoStructureKeepsTheDefaultLength) {
  Driver d(1);
  uint32_t seed = 99;
  for (int i = 0; i < 3000; ++i) {
    seed = seed * 1103515245u + 12345u;
    d.byte(uint8_t(seed >> 16));
  }
  EXPECT_EQ(d.model().recordLength(), 2);
  // Column 0 or 1 of a two-byte record.
  EXPECT_EQ(d.model().context(6), uint32_t(d.context().state.bytePosition % 2) | 2u << 12);
}

// Records of `length` distinct bytes starting at `first`.
void feedRecords(Driver& d, int length, int count, uint8_t first,
                 const std::function<void()>& afterByte = {}) {
  for (int n = 0; n < count; ++n)
    for (int i = 0; i < length; ++i) {
      d.byte(uint8_t(first + i));
      if (afterByte) afterByte();
    }
}

TEST(RecordModel, CandidateReplacesTheLengthAfterSixteenConfirmations) {
  Driver d(1);
  RecordPredictor& m = d.model();
  // Every byte of a 20-byte record is confirmed from its fifth occurrence on;
  // the last byte of the record already at its fourth, because its first
  // occurrence ends at position 20, one gap after the zero of an unseen byte.
  // So the sixteenth confirmation is byte 15 of the fifth record.
  feedRecords(d, 20, 4, 100);
  EXPECT_EQ(m.candidateCount(0), 1);
  feedRecords(d, 14, 1, 100);
  EXPECT_EQ(m.recordLength(), 2);
  EXPECT_EQ(m.candidateLength(0), 20);
  EXPECT_EQ(m.candidateCount(0), 15);
  d.byte(114);
  EXPECT_EQ(m.recordLength(), 20);
  EXPECT_EQ(m.candidateCount(0), 0);
  EXPECT_EQ(m.candidateCount(1), 0);
  // Confirmations of the length in use go on counting without a switch.
  for (uint8_t c = 115; c < 120; ++c) d.byte(c);
  feedRecords(d, 20, 2, 100);
  EXPECT_EQ(m.recordLength(), 20);
  EXPECT_GT(m.candidateCount(0), 15);
}

// R = L2 with K2 far above 15; then L1 passes 15, so both candidates are past
// 15 in that step.  L1 is tried first and its switch clears K2, so L2 does not
// take the record length back in the same step (or later, until confirmed anew).
TEST(RecordModel, FirstCandidateIsTriedFirstAndItsSwitchClearsTheSecond) {
  Driver d(1);
  RecordPredictor& m = d.model();
  feedRecords(d, 20, 8, 100);  // R = 20 (L1), K1 large
  ASSERT_EQ(m.recordLength(), 20);
  feedRecords(d, 24, 10, 100);  // 24 becomes L2 (K1 > K2), then R = 24
  ASSERT_EQ(m.candidateLength(0), 20);
  ASSERT_EQ(m.candidateLength(1), 24);
  ASSERT_EQ(m.recordLength(), 24);
  // The first 20-byte record still repeats its bytes 24 positions on.
  feedRecords(d, 20, 1, 100);
  ASSERT_EQ(m.recordLength(), 24);
  ASSERT_GT(m.candidateCount(1), 15);
  const int32_t k2 = m.candidateCount(1);

  int switches = 0;
  int32_t previous = m.recordLength();
  feedRecords(d, 20, 7, 100, [&] {
    if (m.recordLength() != previous) {
      ++switches;
      previous = m.recordLength();
      EXPECT_EQ(m.candidateCount(0), 0);
      EXPECT_EQ(m.candidateCount(1), 0);
    } else if (m.recordLength() == 24) {
      // No confirmations of 24 here: K2 holds while K1 climbs.
      EXPECT_EQ(m.candidateCount(1), k2);
    }
  });
  EXPECT_EQ(switches, 1);
  EXPECT_EQ(m.recordLength(), 20);
  EXPECT_EQ(m.candidateLength(1), 24);
}

TEST(RecordModel, SevenContexts) {
  Driver d(1);
  d.bytes(std::string("ABCDE"));  // pos 5, R = 2, col 1, nothing seen twice
  const RecordPredictor& m = d.model();
  const uint32_t E = 'E', D = 'D', B = 'B';
  EXPECT_EQ(m.context(0), E << 8 | 5u);  // distance from position 0 (never seen)
  EXPECT_EQ(m.context(1), E << 17 | D << 9 | uint32_t(scaledLog(5) >> 2));
  EXPECT_EQ(m.context(2), E << 8 | D);
  EXPECT_EQ(m.context(3), D << 10 | 2u | B << 18);
  EXPECT_EQ(m.context(4), D << 10 | 2u | 1u << 18);
  EXPECT_EQ(m.context(5), E << 10 | 2u | 1u << 18);
  EXPECT_EQ(m.context(6), 1u | 2u << 12);
  EXPECT_EQ(d.inputCount(), 42);

  // Second "DE" three bytes on: distance 4 for E, the pair DE seen 4 bytes ago.
  d.bytes(std::string("XDE"));
  EXPECT_EQ(m.context(0), E << 8 | 3u);
  EXPECT_EQ(m.context(1), E << 17 | D << 9 | uint32_t(scaledLog(3) >> 2));

  // A distance above 255 is kept at 255.
  for (int i = 0; i < 300; ++i) d.byte('.');
  d.byte('E');
  EXPECT_EQ(m.context(0) & 0xFF, 255u);
}

}  // namespace
