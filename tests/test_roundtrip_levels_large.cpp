// One round trip of a stream of several megabytes through the full predictor
// at level 0, where the tables are smallest: machine code, text, long zero runs
// and random bytes in turn, so the tables fill up, the history ring wraps and the
// hashed maps replace slots all the time.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "tests/helpers/StreamCoding.h"

using namespace vokra::test;

TEST(RoundTripLarge, SeveralMegabytesAtLevel0) {
#if defined(__SANITIZE_ADDRESS__)
  const size_t total = 160 * 1024;  // kept small under the sanitizers
#else
  const size_t total = 2304 * 1024;
#endif
  const Bytes code = readFile("/usr/bin/bash");
  const Bytes text = readFile("/usr/share/common-licenses/GPL-3");
  std::mt19937 rng(99);
  Bytes data;
  data.reserve(total);
  for (size_t round = 0; data.size() < total; ++round) {
    // Alternately the start and the end of the machine code.
    const size_t take = std::min<size_t>(code.size(), 512 * 1024);
    const size_t from = round % 2 ? code.size() - take : 0;
    data.insert(data.end(), code.begin() + long(from), code.begin() + long(from + take));
    data.insert(data.end(), text.begin(), text.end());
    data.insert(data.end(), 100000, 0);
    for (int i = 0; i < 50000; ++i) data.push_back(uint8_t(rng() >> 24));
  }
  data.resize(std::min(data.size(), total));
  ASSERT_GE(data.size(), total / 2);
  const Bytes packed = compressStream(data, 0);
  const Bytes unpacked = decompressStream(packed, data.size(), 0);
  ASSERT_EQ(unpacked.size(), data.size());
  size_t firstDiff = 0;
  while (firstDiff < data.size() && unpacked[firstDiff] == data[firstDiff]) ++firstDiff;
  EXPECT_EQ(firstDiff, data.size()) << "first difference at byte " << firstDiff;
  std::printf("%zu -> %zu bytes\n", data.size(), packed.size());
  EXPECT_LT(packed.size(), data.size() / 2);
}
