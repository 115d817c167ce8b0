// Round trips through the full predictor with images in the data: real images at
// several memory levels, and a seeded fuzz run over mutated BMP and TIFF headers
// (which must never fail, crash or overflow: the sanitizer build runs it too).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

#include "tests/helpers/StreamCoding.h"
#include "tests/test_image_driver.h"

using namespace vokra;
using namespace vokra::test;

namespace {

void putLe(Bytes& b, size_t at, uint32_t v, int n) {
  for (int i = 0; i < n; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

Bytes concatenatedImages(size_t pageBytes) {
  Bytes all;
  for (const char* f : {"chelsea-90x70.bmp", "coffee-81x60x3.tif", "camera-120x100x1.tif"}) {
    Bytes d = readFile(imageDataPath(f));
    all.insert(all.end(), d.begin(), d.end());
  }
  Bytes page = readFile(imageDataPath("page-1728x256.pbm"));
  page.resize(pageBytes);
  all.insert(all.end(), page.begin(), page.end());
  return all;
}

// Returns what the coding printed (the image notices of compression and
// decompression).
std::string expectRoundTrip(const Bytes& data, int level, FilterType type = FilterType::None) {
  TextRecorder notes;
  Bytes packed = compressStream(data, level, type, &notes);
  Bytes unpacked = decompressStream(packed, data.size(), level, type, &notes);
  EXPECT_EQ(unpacked, data) << "level " << level;
  return notes.texts;
}

size_t countOf(const std::string& s, const std::string& word) {
  size_t n = 0;
  for (size_t at = s.find(word); at != std::string::npos; at = s.find(word, at + 1)) ++n;
  return n;
}

// Header field values that probe the range checks and the 32-bit products.
uint32_t interesting(std::mt19937& rng) {
  static const uint32_t kValues[] = {0,
                                     1,
                                     2,
                                     3,
                                     4,
                                     7,
                                     50,
                                     51,
                                     65532,
                                     65535,
                                     65536,
                                     65537,
                                     196607,
                                     196608,
                                     0xFFFFFFFDu,
                                     0xFFFFFFFCu,
                                     0xFFFFFFFFu,
                                     0x7FFFFFFFu,
                                     0x80000000u,
                                     0x55555556u,
                                     0xAAAAAAABu,
                                     0x40000000u,
                                     0x10000u * 3u};
  if (rng() % 4 == 0) return rng();
  if (rng() % 3 == 0) return rng() % 64;
  return kValues[rng() % (sizeof kValues / sizeof kValues[0])];
}

Bytes fuzzBmp(std::mt19937& rng) {
  Bytes b(54, 0);
  b[0] = 'B';
  b[1] = 'M';
  putLe(b, 10, rng() % 8 ? 54 : interesting(rng), 4);
  putLe(b, 14, rng() % 8 ? 40 : interesting(rng), 4);
  putLe(b, 18, interesting(rng), 4);
  putLe(b, 22, interesting(rng), 4);
  putLe(b, 26, 1, 2);
  putLe(b, 28, rng() % 2 ? 24 : interesting(rng), 2);
  putLe(b, 30, rng() % 8 ? 0 : interesting(rng), 4);
  return b;
}

Bytes fuzzTiff(std::mt19937& rng) {
  Bytes b(200 + rng() % 100, 0);
  b[0] = 'I';
  b[1] = 'I';
  b[2] = 42;
  putLe(b, 4, rng() % 8 ? 8 : interesting(rng), 4);
  const uint32_t n = rng() % 6 == 0 ? interesting(rng) & 0xFFFF : 2 + rng() % 20;
  putLe(b, 8, n, 2);
  static const uint16_t kTags[] = {256, 257, 259, 277, 258, 262, 273, 278, 279, 300};
  for (size_t p = 10; p + 12 <= b.size() && p < 10 + 12 * 20; p += 12) {
    const uint16_t tag = rng() % 6 ? kTags[rng() % 4] : kTags[rng() % 10];
    putLe(b, p, tag, 2);
    putLe(b, p + 2, rng() % 5 ? 3 + rng() % 2 : interesting(rng), 2);
    putLe(b, p + 4, rng() % 5 ? 1 : interesting(rng), 4);
    uint32_t v = interesting(rng);
    if (tag == 259 && rng() % 2) v = 1;
    if (tag == 277 && rng() % 2) v = rng() % 2 ? 1 : 3;
    putLe(b, p + 8, v, 4);
  }
  return b;
}

}  // namespace

TEST(ImageRoundTrip, RealImagesAtLevels0To5) {
  const Bytes data = concatenatedImages(8192);
  for (int level : {0, 1, 5}) expectRoundTrip(data, level);
}

TEST(ImageRoundTrip, SmallImageAtLevel9) {
  // Level 9 allocates several GiB: once, on a few kilobytes.
  Bytes data = readFile(imageDataPath("astronaut-96x64.bmp"));
  data.resize(3000);
  Bytes tiff = readFile(imageDataPath("camera-120x100x1.tif"));
  tiff.resize(1500);
  data.insert(data.end(), tiff.begin(), tiff.end());
  expectRoundTrip(data, 9);
}

TEST(ImageRoundTrip, MutatedHeadersNeverFail) {
  // 300 seeded cases, 10 to a stream: a BMP or TIFF header with extreme field
  // values, a few random byte mutations, and some following data.  Detection
  // runs on across the cases, so images found in one case run on into the next.
  std::mt19937 rng(20240229);
  size_t bmpNotices = 0, tiffNotices = 0;
  for (int stream = 0; stream < 30; ++stream) {
    Bytes data;
    for (int c = 0; c < 10; ++c) {
      Bytes header = rng() % 2 ? fuzzBmp(rng) : fuzzTiff(rng);
      for (uint32_t m = rng() % 4; m > 0; --m)
        header[rng() % header.size()] ^= uint8_t(1u << (rng() % 8));
      data.insert(data.end(), header.begin(), header.end());
      for (uint32_t k = rng() % 160; k > 0; --k) data.push_back(uint8_t(rng() % 4 ? rng() : 0));
    }
    SCOPED_TRACE(stream);
    const std::string printed = expectRoundTrip(data, 0);
    bmpNotices += countOf(printed, "BMP ");
    tiffNotices += countOf(printed, "TIFF ");
    // The same data at level 1 with the x86 path: the image inputs on top of
    // the widest general path.
    if (stream % 10 == 0) expectRoundTrip(data, 1, FilterType::X86);
    if (testing::Test::HasFailure()) return;
  }
  // The cases reach the accepting paths of both detectors, not only the
  // rejecting ones (each notice prints twice: compression and decompression).
  EXPECT_GT(bmpNotices, 40u);
  EXPECT_GT(tiffNotices, 10u);
  std::printf("fuzz notices: %zu BMP, %zu TIFF\n", bmpNotices, tiffNotices);
}
