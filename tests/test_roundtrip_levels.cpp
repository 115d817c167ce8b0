// Round trips through the full predictor at every memory level, of one stream
// that holds data of mixed kinds one after the other (as an archive does):
// text, source code, machine code, already-compressed data, long zero runs and
// random bytes.  (The multi-megabyte case is test_roundtrip_levels_large.)
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/helpers/StreamCoding.h"

using namespace vokra::test;
using vokra::FilterType;

namespace {

// Up to n bytes of a system file from the given offset (fewer or none if absent).
Bytes slice(const std::string& path, size_t offset, size_t n) {
  Bytes all = readFile(path);
  if (offset >= all.size()) return {};
  return Bytes(all.begin() + long(offset), all.begin() + long(std::min(all.size(), offset + n)));
}

// The first .gz file under /usr/share/doc in name order.
std::string someGzipFile() {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator("/usr/share/doc", ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file(ec) && it->path().extension() == ".gz") names.push_back(it->path());
    if (names.size() > 200) break;
  }
  std::sort(names.begin(), names.end());
  return names.empty() ? std::string() : names.front();
}

struct Piece {
  std::string kind;
  Bytes data;
};

std::vector<Piece> mixedPieces(size_t scale) {
  std::vector<Piece> pieces;
  pieces.push_back({"text", slice("/usr/share/common-licenses/GPL-3", 0, 6 * scale)});
  pieces.push_back({"source", slice("/usr/include/stdio.h", 0, 6 * scale)});
  pieces.push_back({"machine code", slice("/usr/bin/bash", 65536, 6 * scale)});
  pieces.push_back({"compressed", slice(someGzipFile(), 0, 3 * scale)});
  Bytes zeros(4 * scale, 0);
  for (size_t i = 0; i < zeros.size(); i += 1500) zeros[i] = uint8_t(i / 1500 + 1);
  pieces.push_back({"zero runs", zeros});
  std::mt19937 rng(2026);
  Bytes random(2 * scale);
  for (uint8_t& b : random) b = uint8_t(rng() >> 24);
  pieces.push_back({"random", random});
  return pieces;
}

Bytes concatenate(const std::vector<Piece>& pieces) {
  Bytes all;
  for (const Piece& p : pieces) all.insert(all.end(), p.data.begin(), p.data.end());
  return all;
}

void expectRoundTrip(const Bytes& data, int level, FilterType type) {
  const Bytes packed = compressStream(data, level, type);
  const Bytes unpacked = decompressStream(packed, data.size(), level, type);
  ASSERT_EQ(unpacked.size(), data.size());
  size_t firstDiff = 0;
  while (firstDiff < data.size() && unpacked[firstDiff] == data[firstDiff]) ++firstDiff;
  EXPECT_EQ(firstDiff, data.size()) << "first difference at byte " << firstDiff;
  // Gross sanity of the model: the mixed stream compresses.
  EXPECT_LT(packed.size(), data.size());
}

class RoundTripLevel : public ::testing::TestWithParam<int> {};

#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kScale = 512;  // about 14 KB per stream under the sanitizers
#else
constexpr size_t kScale = 1536;  // about 40 KB per stream
#endif

}  // namespace

TEST_P(RoundTripLevel, MixedKindsInOneStream) {
  const int level = GetParam();
  const std::vector<Piece> pieces = mixedPieces(level == 9 ? 512 : kScale);
  for (const Piece& p : pieces) {
    if (p.data.empty()) std::printf("no %s data on this machine\n", p.kind.c_str());
  }
  expectRoundTrip(concatenate(pieces), level, FilterType::None);
}

INSTANTIATE_TEST_SUITE_P(Levels, RoundTripLevel, ::testing::Range(0, 10),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "Level" + std::to_string(info.param);
                         });

TEST(RoundTripX86, MachineCodeWithX86FilterType) {
  // The filter type X86 lets the x86 model run at level 1 and above (never at level 0).
  Bytes code = slice("/usr/bin/bash", 131072, 8192);
  if (code.empty()) GTEST_SKIP() << "no machine code on this machine";
  for (int level : {0, 1, 5}) {
    SCOPED_TRACE(level);
    expectRoundTrip(code, level, FilterType::X86);
  }
}
