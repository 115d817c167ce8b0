// Round trips of real files of mixed kinds through the full predictor at several
// memory levels, executables also with the filter type X86.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "coder/BitModel.h"
#include "coder/FilterType.h"
#include "predictor/BitPredictor.h"
#include "tests/helpers/PredictorDriver.h"
#include "tests/helpers/StreamCoding.h"

using namespace vokra;
using namespace vokra::test;

namespace {

struct Sample {
  std::string name;
  Bytes data;
  FilterType filterType;
};

// A slice of a real file, or nothing when the file is missing.
Bytes slice(const std::string& path, size_t offset, size_t n) {
  Bytes all = readFile(path);
  if (all.size() <= offset) return {};
  all.erase(all.begin(), all.begin() + long(offset));
  if (all.size() > n) all.resize(n);
  return all;
}

std::vector<Sample> samples(size_t n) {
  std::vector<Sample> out;
  auto add = [&](const std::string& name, Bytes data, FilterType filterType) {
    if (!data.empty()) out.push_back({name, std::move(data), filterType});
  };
  add("text", slice("/usr/share/common-licenses/GPL-3", 0, n), FilterType::None);
  add("source", slice(std::string(VOKRA_SOURCE_DIR) + "/primitives/HashedContextMap.cpp", 0, n),
      FilterType::None);
  // Past the ELF header, into the code.
  Bytes elf = slice("/usr/bin/ls", 0x4000, n);
  add("elf", elf, FilterType::None);
  add("elf as x86", elf, FilterType::X86);
  // A 16-bit WAV, when alsa-utils is installed.
  add("wav", slice("/usr/share/sounds/alsa/Front_Center.wav", 0, n), FilterType::None);
  return out;
}

// The predictor of a session of its own, noting the most inputs its main mixer
// received in any bit after the first byte.
class CountingPredictor : public BitModel {
 public:
  CountingPredictor(int level, FilterType type) : session_(level, type) {}
  int32_t update(int32_t bit) override {
    const int32_t p = session_.bit(bit);
    if (session_.state().bytePosition >= 1)
      mostInputs = std::max(mostInputs, session_.predictor().mainMixer()->mixedInputCount());
    return p;
  }
  int32_t mostInputs = 0;

 private:
  PredictorDriver session_;
};

Bytes compressCounting(const Bytes& data, int level, FilterType type, int32_t& mostInputs) {
  CountingPredictor model(level, type);
  const Bytes packed = compressStream(data, model);
  mostInputs = model.mostInputs;
  return packed;
}

class ModelsRoundTrip : public ::testing::TestWithParam<int> {};

TEST_P(ModelsRoundTrip, RealFiles) {
  const int level = GetParam();
  const auto files = samples(5000);
  ASSERT_GE(files.size(), 3u);
  for (const Sample& s : files) {
    int32_t mostInputs = 0;
    const Bytes packed = compressCounting(s.data, level, s.filterType, mostInputs);
    // Deterministic: a second run gives the same stream (skipped at level 5,
    // where the fresh tables dominate the run time).
    if (level < 5) {
      EXPECT_EQ(packed, compressStream(s.data, level, s.filterType)) << s.name;
    }
    EXPECT_LT(packed.size(), s.data.size()) << s.name;
    EXPECT_EQ(decompressStream(packed, s.data.size(), level, s.filterType), s.data)
        << s.name << " at level " << level;
    if (level == 0) {
      // Word, sparse, record, x86 and bilevel models never run at level 0: the
      // constant, the match model and the order-N model only.
      EXPECT_EQ(mostInputs, 1 + 2 + 57) << s.name;
    } else {
      EXPECT_GT(mostInputs, 1 + 2 + 57 + 84 + 96) << s.name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, ModelsRoundTrip, ::testing::Values(0, 1, 5));

// Level 9 allocates several GiB; once, on a small executable slice with every
// model in use.
TEST(ModelsRoundTripLevel9, SmallExecutable) {
  const Bytes elf = slice("/usr/bin/ls", 0x4000, 3000);
  ASSERT_FALSE(elf.empty());
  const Bytes packed = compressStream(elf, 9, FilterType::X86);
  EXPECT_LT(packed.size(), elf.size());
  EXPECT_EQ(decompressStream(packed, elf.size(), 9, FilterType::X86), elf);
}

}  // namespace
