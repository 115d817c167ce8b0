// Tests of the 24-bit image model: BMP and TIFF header detection, the active
// range, the row width it reports, the inputs it appends, its contexts, and its
// effect on real photographs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "models/RgbImagePredictor.h"
#include "tests/helpers/StreamCoding.h"
#include "tests/test_image_driver.h"

using namespace vokra;
using namespace vokra::test;

namespace {

// 32-bit two's-complement wrap of a 64-bit value, computed independently of the
// model's own arithmetic.
int32_t wrap32(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }

void putLe16(Bytes& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
void putLe32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

struct BmpFields {
  int32_t width;
  int32_t height;
  uint32_t dataOffset = 54;
  uint32_t infoSize = 40;
  uint32_t compression = 0;
};

Bytes bmpHeader(const BmpFields& f) {
  Bytes b(54, 0);
  b[0] = 'B';
  b[1] = 'M';
  putLe32(b, 10, f.dataOffset);
  putLe32(b, 14, f.infoSize);
  putLe32(b, 18, uint32_t(f.width));
  putLe32(b, 22, uint32_t(f.height));
  putLe16(b, 26, 1);
  putLe16(b, 28, 24);
  putLe32(b, 30, f.compression);
  return b;
}

struct TiffEntry {
  uint16_t tag, type;
  uint32_t count, value;
};

// A little-endian TIFF: header, directory at `directoryOffset` with the given
// entries (the stored count may differ from the list), then zero padding up to
// at least `totalSize` bytes.
Bytes tiffFile(const std::vector<TiffEntry>& entries, int storedCount = -1,
               uint32_t directoryOffset = 8, size_t totalSize = 400) {
  Bytes b(std::max(totalSize, size_t(directoryOffset) + 2 + 12 * entries.size()), 0);
  b[0] = 'I';
  b[1] = 'I';
  b[2] = 42;
  b[3] = 0;
  putLe32(b, 4, directoryOffset);
  size_t p = directoryOffset;
  putLe16(b, p, uint32_t(storedCount < 0 ? int(entries.size()) : storedCount));
  p += 2;
  for (const TiffEntry& e : entries) {
    putLe16(b, p, e.tag);
    putLe16(b, p + 2, e.type);
    putLe32(b, p + 4, e.count);
    putLe32(b, p + 8, e.value);
    p += 12;
  }
  return b;
}

std::vector<TiffEntry> baselineEntries(uint32_t width, uint32_t height, uint32_t samples,
                                       uint32_t compression = 1) {
  return {{256, 3, 1, width},       {257, 3, 1, height}, {258, 3, 1, 8},
          {259, 3, 1, compression}, {262, 3, 1, 2},      {273, 4, 1, 300},
          {277, 3, 1, samples},     {278, 3, 1, height}, {279, 4, 1, width * height * samples}};
}

// Per-byte observation of the model: the result and input count at the byte's
// first bit (bpos 0), or at bpos 1 for byte 0, which has no bpos-0 call.
struct ByteView {
  int32_t result = -1;
  int32_t inputs = -1;
};

struct ModelRun {
  std::vector<ByteView> bytes;
  std::string output;
  bool inputsConstantWithinByte = true;
};

ModelRun runModel(const Bytes& data, int level = 0) {
  ModelRun run;
  run.bytes.resize(data.size() + 1);
  ModelDriver<RgbImagePredictor> driver(level);
  const CodingState& cs = driver.state();
  std::vector<int32_t> seen(data.size() + 1, -2);
  driver.code(data, [&](RgbImagePredictor&, int32_t inputs, int32_t result) {
    const int32_t pos = cs.bytePosition;
    ByteView& v = run.bytes[size_t(pos)];
    if (cs.bitPosition == 0 || (pos == 0 && cs.bitPosition == 1)) {
      v.result = result;
      v.inputs = inputs;
    } else if (v.inputs != inputs || v.result != result) {
      run.inputsConstantWithinByte = false;
    }
  });
  run.output = driver.output();
  return run;
}

// Expects the model to be active exactly on the positions [first, last] (apart
// from byte 0, which is always active with width 0), returning `width` there.
void expectActiveRange(const ModelRun& run, int32_t first, int32_t last, int32_t width) {
  ASSERT_TRUE(run.inputsConstantWithinByte);
  for (size_t pos = 1; pos < run.bytes.size(); ++pos) {
    const ByteView& v = run.bytes[pos];
    if (v.inputs < 0) continue;  // position not reached by a bpos-0 call
    bool active = int32_t(pos) >= first && int32_t(pos) <= last;
    ASSERT_EQ(v.inputs, active ? RgbImagePredictor::kInputCount : 0) << "pos " << pos;
    ASSERT_EQ(v.result, active ? width : 0) << "pos " << pos;
  }
}

}  // namespace

TEST(RgbImageDetection, FirstByteOfStreamIsActiveWithWidthZero) {
  ModelDriver<RgbImagePredictor> driver(0);
  std::vector<std::pair<int32_t, int32_t>> calls;
  driver.code(Bytes{0x41, 0x42}, [&](RgbImagePredictor&, int32_t inputs, int32_t result) {
    calls.emplace_back(inputs, result);
  });
  ASSERT_EQ(calls.size(), 16u);
  // Bits 1..7 of byte 0 (pos 0 <= E = 0): 54 inputs, result 0.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(calls[i], std::make_pair(54, 0)) << i;
  // From pos 1 on nothing is appended.
  for (int i = 7; i < 16; ++i) EXPECT_EQ(calls[i], std::make_pair(0, 0)) << i;
}

TEST(RgbImageDetection, RealBmpPhotographs) {
  struct Case {
    const char* file;
    int32_t pixelsWide, height;
    const char* message;
  };
  // 90 is not a multiple of 4: the row is stored in 272 bytes, but W is
  // 3 * 92 = 276.
  const Case cases[] = {{"chelsea-90x70.bmp", 90, 70, "BMP 92x70 "},
                        {"astronaut-96x64.bmp", 96, 64, "BMP 96x64 "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Bytes data = readFile(imageDataPath(c.file));
    ASSERT_FALSE(data.empty());
    const int32_t w = ((c.pixelsWide + 3) & ~3) * 3;
    const int32_t end = 54 + w * c.height;
    ASSERT_GE(end, int32_t(data.size()));
    // Run on past the file up to E + 2 to see where the image ends.
    data.resize(size_t(end) + 2, 0x80);
    ModelRun run = runModel(data);
    EXPECT_EQ(run.output, c.message);
    expectActiveRange(run, 54, end, w);
    // The byte at E is still image data; E + 1 is not.
    EXPECT_EQ(run.bytes[size_t(end)].result, w);
    EXPECT_EQ(run.bytes[size_t(end) + 1].result, 0);
    EXPECT_EQ(run.bytes[size_t(end) + 1].inputs, 0);
  }
}

TEST(RgbImageDetection, RealTiffPhotographs) {
  struct Case {
    const char* file;
    int32_t width, height, samples;
    const char* message;
  };
  const Case cases[] = {{"coffee-81x60x3.tif", 81, 60, 3, "TIFF 81x60x3 "},
                        {"camera-120x100x1.tif", 120, 100, 1, "TIFF 120x100x1 "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Bytes data = readFile(imageDataPath(c.file));
    ASSERT_FALSE(data.empty());
    // T = 4 (just after the signature); the directory is read at T + 200 and the
    // image ends at T + R * height, R = width * samples.
    const int32_t r = c.width * c.samples;
    const int32_t end = 4 + r * c.height;
    data.resize(size_t(end) + 2, 0x80);
    ModelRun run = runModel(data);
    EXPECT_EQ(run.output, c.message);
    expectActiveRange(run, 204, end, r);
  }
}

TEST(RgbImageDetection, BmpHeaderFields) {
  struct Case {
    const char* name;
    BmpFields fields;
    bool detected;
  };
  const int32_t kMin = INT32_MIN, kMax = INT32_MAX;
  const Case cases[] = {
      {"ordinary", {5, 3}, true},
      {"negative height", {4, -2}, true},
      {"width 0", {0, 5}, true},
      {"width -3", {-3, 5}, true},
      {"width -4", {-4, 5}, true},
      {"largest accepted width", {65532, 3}, true},
      {"width rounds to 65536", {65535, 3}, true},
      {"height 65535", {8, 65535}, true},
      {"height 65536", {8, 65536}, true},
      {"huge width and height", {65532, 65535}, true},
      {"width INT32_MAX", {kMax, 2}, true},
      {"width INT32_MIN", {kMin, kMin}, true},
      {"height INT32_MIN", {7, kMin}, true},
      {"pixel data not at 54", {5, 3, 55}, false},
      {"108-byte information header", {5, 3, 54, 108}, false},
      {"compressed", {5, 3, 54, 40, 3}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes data = bmpHeader(c.fields);
    data.resize(400, 0x33);
    ModelRun run = runModel(data);
    if (!c.detected) {
      EXPECT_EQ(run.output, "");
      expectActiveRange(run, 1, 0, 0);
      continue;
    }
    // Expected values, in 64-bit arithmetic wrapped to 32 bits.
    const int64_t rounded = (int64_t(c.fields.width) + 3) & ~int64_t(3);
    const int32_t width = wrap32(rounded * 3);
    const bool inRange = width < 196608 && c.fields.height < 65536;
    const int32_t end = inRange ? wrap32(54 + int64_t(width) * c.fields.height) : 54;
    char message[64] = "";
    if (inRange) std::snprintf(message, sizeof message, "BMP %dx%d ", width / 3, c.fields.height);
    EXPECT_EQ(run.output, message);
    expectActiveRange(run, 54, end, width);
  }
}

TEST(RgbImageDetection, BmpNegativeHeightPrintsButStartsNoImage) {
  Bytes data = bmpHeader({4, -2});
  data.resize(100, 0x10);
  ModelRun run = runModel(data);
  EXPECT_EQ(run.output, "BMP 4x-2 ");
  // E = 54 + 12 * -2 = 30 < 54: nothing from pos 54 on.
  for (size_t pos = 54; pos < 100; ++pos) EXPECT_EQ(run.bytes[pos].inputs, 0) << pos;
}

TEST(RgbImageDetection, TiffDirectories) {
  struct Case {
    const char* name;
    Bytes file;
    const char* message;  // nullptr: nothing printed, no image
    int32_t rowBytes = 0, end = 0;
  };
  auto withEntry = [](std::vector<TiffEntry> e, size_t i, TiffEntry x) {
    e[i] = x;
    return e;
  };
  std::vector<TiffEntry> many;
  for (int i = 0; i < 20; ++i) many.push_back({300, 3, 1, 0});
  auto placeAt = [&](size_t samplesIndex) {
    std::vector<TiffEntry> e = many;
    e[0] = {256, 3, 1, 10};
    e[1] = {257, 3, 1, 30};
    e[2] = {259, 3, 1, 1};
    e[samplesIndex] = {277, 3, 1, 3};
    return e;
  };
  const std::vector<TiffEntry> base = baselineEntries(10, 30, 3);
  std::vector<Case> cases = {
      {"three samples", tiffFile(base), "TIFF 10x30x3 ", 30, 4 + 900},
      {"one sample", tiffFile(baselineEntries(20, 40, 1)), "TIFF 20x40x1 ", 20, 4 + 800},
      {"long entries", tiffFile(withEntry(base, 0, {256, 4, 1, 10})), "TIFF 10x30x3 ", 30, 904},
      {"single entry", tiffFile({{256, 3, 1, 10}}), nullptr},
      {"count 1 over a full directory", tiffFile(base, 1), nullptr},
      // The last entry is never examined: samples as the last of 7 entries is missed.
      {"samples in the last entry",
       tiffFile({base[0], base[1], base[3], base[4], base[5], base[7], base[6]}), nullptr},
      {"samples before the last entry",
       tiffFile({base[0], base[1], base[3], base[4], base[5], base[6], base[7]}), "TIFF 10x30x3 ",
       30, 904},
      {"samples in entry 16 of 20", tiffFile(placeAt(15)), "TIFF 10x30x3 ", 30, 904},
      {"samples in entry 17 of 20", tiffFile(placeAt(16)), nullptr},
      {"directory not at 8", tiffFile(base, -1, 16), nullptr},
      {"compressed", tiffFile(baselineEntries(10, 30, 3, 5)), nullptr},
      {"four samples", tiffFile(baselineEntries(10, 30, 4)), nullptr},
      {"only 50 pixels", tiffFile(baselineEntries(10, 5, 3)), nullptr},
      {"width as a pair", tiffFile(withEntry(base, 0, {256, 3, 2, 10})), nullptr},
      {"width as a rational", tiffFile(withEntry(base, 0, {256, 5, 1, 10})), nullptr},
      {"zero width", tiffFile(withEntry(base, 0, {256, 3, 1, 0})), nullptr},
      {"negative height", tiffFile(withEntry(base, 1, {257, 4, 1, 0xFFFFFFF0u})), nullptr},
      // Qualifies, but E = 4 + 3 * 21 * 3 = 193 lies before the directory is read.
      {"image ends before pos", tiffFile(baselineEntries(21, 3, 3)), nullptr},
  };
  // A width whose products wrap: 0x7FFFFFFF * 3 samples * 3 rows.
  {
    const int32_t r = wrap32(int64_t(0x7FFFFFFF) * 3);
    const int32_t end = wrap32(4 + int64_t(r) * 3);
    const bool qualifies = wrap32(int64_t(0x7FFFFFFF) * 3) > 50;
    cases.push_back({"wrapping products", tiffFile(baselineEntries(0x7FFFFFFF, 3, 3)),
                     qualifies && end > 204 ? "TIFF 2147483647x3x3 " : nullptr, r, end});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModelRun run = runModel(c.file);
    if (!c.message) {
      EXPECT_EQ(run.output, "");
      expectActiveRange(run, 1, 0, 0);
    } else {
      EXPECT_EQ(run.output, c.message);
      expectActiveRange(run, 204, c.end, c.rowBytes);
    }
  }
}

TEST(RgbImageDetection, TiffStartAndReset) {
  // The signature in the middle of data sets T to the position after it; a
  // directory offset other than 8 clears T four bytes later.
  Bytes data(50, 0x20);
  Bytes tiff = tiffFile(baselineEntries(10, 30, 3), -1, 12, 20);
  data.insert(data.end(), tiff.begin(), tiff.end());
  ModelDriver<RgbImagePredictor> driver(0);
  std::vector<int32_t> t(data.size() + 1, -1);
  driver.code(data, [&](RgbImagePredictor& m, int32_t, int32_t) {
    if (driver.state().bitPosition == 0) t[size_t(driver.state().bytePosition)] = m.tiffStart();
  });
  EXPECT_EQ(t[53], 0);
  EXPECT_EQ(t[54], 54);
  EXPECT_EQ(t[57], 54);
  EXPECT_EQ(t[58], 0);
}

TEST(RgbImageDetection, DirectoryThatDoesNotQualifyInsideAnActiveImage) {
  // A BMP image (W = 300, E = 54 + 30000) is running when a TIFF whose
  // directory does not qualify comes by: E keeps its value, W becomes 0, and the
  // message still prints (with the fields as read).
  Bytes data = bmpHeader({100, 100});
  data.resize(1000, 0x44);
  Bytes tiff = tiffFile(baselineEntries(10, 30, 3, 5));
  data.insert(data.end(), tiff.begin(), tiff.end());
  data.resize(1600, 0x55);
  ModelRun run = runModel(data);
  EXPECT_EQ(run.output, "BMP 100x100 TIFF 10x30x3 ");
  const size_t read = 1000 + 204;
  for (size_t pos = 54; pos < read; ++pos) ASSERT_EQ(run.bytes[pos].result, 300) << pos;
  for (size_t pos = read; pos < data.size(); ++pos) {
    ASSERT_EQ(run.bytes[pos].result, 0) << pos;
    ASSERT_EQ(run.bytes[pos].inputs, 54) << pos;
  }

  // A qualifying directory replaces W and E.
  Bytes data2 = bmpHeader({100, 100});
  data2.resize(1000, 0x44);
  Bytes tiff2 = tiffFile(baselineEntries(10, 30, 3));
  data2.insert(data2.end(), tiff2.begin(), tiff2.end());
  data2.resize(2000, 0x55);
  ModelRun run2 = runModel(data2);
  EXPECT_EQ(run2.output, "BMP 100x100 TIFF 10x30x3 ");
  const size_t end2 = 1004 + 900;
  for (size_t pos = 54; pos < read; ++pos) ASSERT_EQ(run2.bytes[pos].result, 300) << pos;
  for (size_t pos = read; pos <= end2; ++pos) ASSERT_EQ(run2.bytes[pos].result, 30) << pos;
  for (size_t pos = end2 + 1; pos < data2.size(); ++pos) {
    ASSERT_EQ(run2.bytes[pos].result, 0) << pos;
    ASSERT_EQ(run2.bytes[pos].inputs, 0) << pos;
  }
}

TEST(RgbImageContexts, WorkedExample) {
  // BMP of width 4: W = 12.  At pos p the neighbours are B(3) = 10 (left),
  // B(9) = 20 (up-left), B(12) = 30 (up), B(15) = 40 (up-right), B(6) = 201,
  // B(24) = 100 (two rows up), B(1) = 7, B(2) = 9.
  Bytes data = bmpHeader({4, 10});
  data.resize(200, 0x33);
  const size_t p = 54 + 30;
  data[p - 3] = 10;
  data[p - 9] = 20;
  data[p - 12] = 30;
  data[p - 15] = 40;
  data[p - 6] = 201;
  data[p - 24] = 100;
  data[p - 1] = 7;
  data[p - 2] = 9;
  ModelDriver<RgbImagePredictor> driver(0);
  const CodingState& cs = driver.state();
  bool checked = false;
  driver.code(data, [&](RgbImagePredictor& m, int32_t, int32_t result) {
    if (cs.bytePosition != int32_t(p) || cs.bitPosition != 0) return;
    checked = true;
    EXPECT_EQ(result, 12);
    // S = 100, V = (3000 - 2500) >> 2 = 125.
    const int32_t l = scaledLog(125);
    EXPECT_EQ(m.map(0).base(), 20u * 256);  // (10 + 30) >> 1
    EXPECT_EQ(m.map(1).base(), 0u);         // (10 + 30 - 40) >> 1
    EXPECT_EQ(m.map(2).base(), 42240u);     // (20 - 201) >> 1 = -91, masked
    EXPECT_EQ(m.map(3).base(), 60416u);     // (60 - 100) >> 1 = -20, masked
    EXPECT_EQ(m.map(4).base(), 10u * 256);  // (10 + 30 - 20) >> 1
    EXPECT_EQ(m.map(5).base(), uint32_t((12 | ((2 * l) & 0x180)) * 256));
    const uint32_t x3 = uint32_t(p % 3);
    const uint32_t expected[8] = {
        contextHash(1, 2, 7, x3),    contextHash(2, 2, 1, x3),
        contextHash(3, 2, 2, x3),    contextHash(4, 7, 1, x3),
        contextHash(5, 7, 1, x3),    contextHash(6, 20, x3),
        contextHash(7, 5, 0, 0, x3), contextHash(8, 25, uint32_t(l >> 5), x3)};
    for (uint32_t i = 0; i < 8; ++i)
      EXPECT_EQ(m.contextMap().contextValue(int32_t(i)), spreadContext(expected[i], i)) << i;
  });
  EXPECT_EQ(driver.output(), "BMP 4x10 ");
  EXPECT_TRUE(checked);
}

TEST(RgbImageContexts, EveryByteOfARealImage) {
  // The six map bases and eight hashes follow the neighbours at every byte of a
  // real photograph (negative estimates wrap through the masks).
  Bytes data = readFile(imageDataPath("coffee-81x60x3.tif"));
  ASSERT_FALSE(data.empty());
  ModelDriver<RgbImagePredictor> driver(0);
  const CodingContext& ctx = driver.context();
  int checked = 0;
  driver.code(data, [&](RgbImagePredictor& m, int32_t inputs, int32_t w) {
    if (testing::Test::HasFailure() || ctx.state.bitPosition != 0 || inputs == 0) return;
    auto b = [&](int32_t i) { return int32_t(ctx.historyByte(uint32_t(i))); };
    const int32_t s = b(3) + b(w - 3) + b(w) + b(w + 3);
    const int32_t v =
        (b(3) * b(3) + b(w - 3) * b(w - 3) + b(w) * b(w) + b(w + 3) * b(w + 3) - s * s / 4) / 4;
    const int32_t l = scaledLog(v);
    const int32_t est[6] = {
        (b(3) + b(w)) >> 1,         (b(3) + b(w) - b(w + 3)) >> 1, (2 * b(3) - b(6)) >> 1,
        (2 * b(w) - b(2 * w)) >> 1, (b(3) + b(w) - b(w - 3)) >> 1, (s >> 3) | ((2 * l) & 0x180)};
    for (int j = 0; j < 6; ++j) {
      const uint32_t size = j == 5 ? 131072 : 65536;
      ASSERT_EQ(m.map(j).base(), (uint32_t(est[j]) << 8) & (size - 256)) << j;
    }
    const uint32_t x3 = uint32_t(ctx.state.bytePosition % 3);
    const uint32_t h7 = contextHash(8, uint32_t(s >> 2), uint32_t(l >> 5), x3);
    ASSERT_EQ(m.contextMap().contextValue(7), spreadContext(h7, 7));
    ++checked;
  });
  EXPECT_EQ(driver.output(), "TIFF 81x60x3 ");
  EXPECT_EQ(checked, 14584 - 204 + 1);
}

TEST(RgbImageCompression, PhotographsShrinkWithTheModel) {
  // The same file with its header broken by one byte is coded without the image
  // model; the photograph with a working header must come out clearly smaller.
  struct Case {
    const char* file;
    size_t breakAt;
    double ratio;
  };
  // At level 1 the general path (with the record model, which finds the row
  // length too) takes these crops to 11950 and 6830 bytes; the image model to
  // 11024 and 6705.  Larger photographs gain more: a 512x512 photograph as a
  // BMP codes at level 5 to 340775 bytes instead of 377910.
  const Case cases[] = {{"astronaut-96x64.bmp", 0, 0.95}, {"coffee-81x60x3.tif", 0, 0.99}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Bytes data = readFile(imageDataPath(c.file));
    ASSERT_FALSE(data.empty());
    Bytes broken = data;
    broken[c.breakAt] ^= 0x20;
    const size_t with = compressStream(data, 1).size();
    const size_t without = compressStream(broken, 1).size();
    EXPECT_LT(double(with), c.ratio * double(without)) << with << " vs " << without;
  }
}

TEST(RgbImageTables, SizesAtTwoLevels) {
  // Five maps of 65536 and one of 131072 16-bit entries (896 KiB), and a
  // context map of 4 * MEM bytes with 8 contexts; each block carries 64 bytes
  // of alignment slack.
  for (int level : {0, 3}) {
    CodingContext ctx(modelMemoryForLevel(level));
    const MemoryAccount& account = MemoryAccount::current();
    const int64_t before = account.allocated();
    {
      RgbImagePredictor model(ctx);
      const int64_t maps = 5 * (65536 * 2 + 64) + (131072 * 2 + 64);
      const int64_t contextMap =
          (int64_t(4) * ctx.state.modelMemory + 64) + 4 * (8 * 4 + 64) + 8 * (256 * 2 + 64);
      EXPECT_EQ(account.allocated() - before, maps + contextMap) << level;
    }
    EXPECT_EQ(account.allocated(), before);
  }
}
