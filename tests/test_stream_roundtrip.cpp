// Smoke test of raw-stream coding through the full predictor.
#include <gtest/gtest.h>

#include "tests/helpers/StreamCoding.h"

using namespace vokra::test;

TEST(StreamRoundTrip, TextAndBinaryAtLevels0And1) {
  Bytes data;
  const char* text = "the quick brown fox jumps over the lazy dog; ";
  for (int i = 0; i < 60; ++i)
    for (const char* p = text; *p; ++p) data.push_back(uint8_t(*p));
  // Fixed arithmetic repeats the same bytes on each run: i = 1 gives 7919 >> 3 = 989, stored as
  // 0xDD. The largest product, 2999 * 7919, still fits a 32-bit int.
  for (int i = 0; i < 3000; ++i) data.push_back(uint8_t((i * 7919) >> 3));
  for (int level : {0, 1}) {
    Bytes packed = compressStream(data, level);
    EXPECT_LT(packed.size(), data.size());
    EXPECT_EQ(decompressStream(packed, data.size(), level), data) << level;
  }
}
