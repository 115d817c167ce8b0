// Tests of the JPEG model inside the real predictor and coder: the image notice,
// the compression gain on real photos, JPEGs embedded in other data, round trips
// at several levels, and malformed or mutated JPEGs that must round trip too.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "models/JpegPredictor.h"
#include "predictor/BitPredictor.h"
#include "primitives/CodingState.h"
#include "tests/helpers/JpegSamples.h"
#include "tests/helpers/StreamCoding.h"

using namespace vokra;
using namespace vokra::test;

namespace {

const char* kBaseline[] = {
    "astronaut-444.jpg",         "chelsea-422.jpg",         "coffee-420.jpg",   "camera-grey.jpg",
    "astronaut-420-restart.jpg", "camera-grey-restart.jpg", "astronaut-128.jpg"};

// The same bytes with the APP0 marker after SOI replaced by 0xDB: the model then
// does not recognise the image, and everything else about the data is equal.
Bytes unrecognised(Bytes d) {
  for (size_t i = 0; i + 3 < d.size(); ++i)
    if (d[i] == 0xFF && d[i + 1] == 0xD8 && d[i + 2] == 0xFF && (d[i + 3] >> 4) == 0xE)
      d[i + 3] = 0xDB;
  return d;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes text(size_t n) {
  const std::string s =
      "Photographs are kept in the archive together with their notes; every note says where and "
      "when. ";
  Bytes out;
  while (out.size() < n) out.insert(out.end(), s.begin(), s.end());
  out.resize(n);
  return out;
}

struct Coded {
  Bytes packed;
  std::string compressMessages, decompressMessages;
  bool roundTrip = false;
};

Coded code(const Bytes& data, int level, FilterType type = FilterType::None) {
  Coded c;
  TextRecorder compressNotes, decompressNotes;
  c.packed = compressStream(data, level, type, &compressNotes);
  c.compressMessages = compressNotes.texts;
  const Bytes back = decompressStream(c.packed, data.size(), level, type, &decompressNotes);
  c.decompressMessages = decompressNotes.texts;
  c.roundTrip = back == data;
  return c;
}

TEST(JpegModel, PrintsTheNoticeOnceInBothDirections) {
  const Coded c = code(loadJpeg("chelsea-422.jpg"), 0);
  EXPECT_TRUE(c.roundTrip);
  EXPECT_EQ(c.compressMessages, "JPEG 80x53 ");
  EXPECT_EQ(c.decompressMessages, "JPEG 80x53 ");
}

TEST(JpegModel, CompressesBaselinePhotosMuchBetterAtLevel5) {
  size_t modelled = 0, plain = 0;
  for (const char* name : kBaseline) {
    const Bytes jpeg = loadJpeg(name);
    const Coded with = code(jpeg, 5);
    Coded without;
    TextRecorder notes;
    without.packed = compressStream(unrecognised(jpeg), 5, FilterType::None, &notes);
    without.compressMessages = notes.texts;
    EXPECT_TRUE(with.roundTrip) << name;
    EXPECT_EQ(without.compressMessages, "") << name;
    // Files of 1 to 3 KB are mostly headers and learning time; the larger the
    // scan, the larger the gain (about 7% at 6.5 KB, 13% at 42 KB and more).
    if (jpeg.size() > 5000)
      EXPECT_LT(with.packed.size() * 100, without.packed.size() * 94) << name;
    else
      EXPECT_LT(with.packed.size(), without.packed.size()) << name;
    modelled += with.packed.size();
    plain += without.packed.size();
    std::printf("%-28s %6zu -> %6zu with the model, %6zu without\n", name, jpeg.size(),
                with.packed.size(), without.packed.size());
  }
  EXPECT_LT(modelled * 100, plain * 96);
}

TEST(JpegModel, FindsJpegsInsideOtherData) {
  const Bytes jpeg = loadJpeg("astronaut-128.jpg");
  struct Case {
    const char* what;
    Bytes before, after;
    FilterType filterType;
  };
  // Bytes that look like the start of a machine-code file.
  Bytes code_;
  for (int i = 0; i < 1500; ++i) code_.push_back(uint8_t(i % 7 == 0 ? 0xE8 : (i * 131) >> 2));
  const Case cases[] = {
      {"appended to text", text(3000), {}, FilterType::None},
      {"between text", text(1000), text(700), FilterType::None},
      {"inside an executable", code_, code_, FilterType::X86},
  };
  for (const Case& c : cases) {
    const Bytes data = concat({c.before, jpeg, c.after});
    const Coded with = code(data, 1, c.filterType);
    const Coded without = code(unrecognised(data), 1, c.filterType);
    EXPECT_TRUE(with.roundTrip) << c.what;
    EXPECT_EQ(with.compressMessages, "JPEG 128x128 ") << c.what;
    EXPECT_EQ(with.decompressMessages, "JPEG 128x128 ") << c.what;
    EXPECT_LT(with.packed.size() * 100, without.packed.size() * 97) << c.what;
    std::printf("%-22s %6zu -> %6zu with the model, %6zu without\n", c.what, data.size(),
                with.packed.size(), without.packed.size());
  }
}

TEST(JpegModel, RoundTripsAtLevels0And1And5) {
  Bytes all;
  std::string notices;
  for (const char* name : kBaseline) {
    const Bytes jpeg = loadJpeg(name);
    all.insert(all.end(), jpeg.begin(), jpeg.end());
  }
  for (const char* name : {"coffee-progressive.jpg", "chelsea-arithmetic.jpg"}) {
    const Bytes jpeg = loadJpeg(name);
    all.insert(all.end(), jpeg.begin(), jpeg.end());
  }
  for (int level : {0, 1, 5}) {
    const Coded c = code(all, level);
    EXPECT_TRUE(c.roundTrip) << level;
    EXPECT_EQ(c.compressMessages,
              "JPEG 64x64 JPEG 80x53 JPEG 75x50 JPEG 64x64 JPEG 48x48 JPEG 40x40 JPEG 128x128 ");
    EXPECT_EQ(c.decompressMessages, c.compressMessages);
  }
}

// Level 9 allocates several GiB; one small input only.
TEST(JpegModel, RoundTripsAtLevel9) {
  const Bytes data =
      concat({loadJpeg("camera-grey-restart.jpg"), text(200), loadJpeg("astronaut-444.jpg")});
  const Coded c = code(data, 9);
  EXPECT_TRUE(c.roundTrip);
  EXPECT_EQ(c.compressMessages, "JPEG 40x40 JPEG 64x64 ");
  EXPECT_EQ(c.decompressMessages, c.compressMessages);
}

TEST(JpegModel, RoundTripsDataWithStartOfImageBytesByChance) {
  uint32_t seed = 99;
  auto rnd = [&]() {
    seed = seed * 1664525u + 1013904223u;
    return uint8_t(seed >> 24);
  };
  Bytes random;
  for (int i = 0; i < 6000; ++i) {
    random.push_back(rnd());
    if (i % 500 == 250) random.insert(random.end(), {0xFF, 0xD8, 0xFF, uint8_t(0xE0 + i % 16)});
  }
  Bytes prose = text(3000);
  for (size_t i = 100; i < prose.size(); i += 400) {
    const Bytes soi = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0};
    prose.insert(prose.begin() + long(i), soi.begin(), soi.end());
  }
  // Real JPEG headers in front of random "scan data": the decoder runs on noise.
  Bytes headers = loadJpeg("coffee-420.jpg");
  size_t sos = 0;
  for (size_t i = 0; i + 1 < headers.size(); ++i)
    if (headers[i] == 0xFF && headers[i + 1] == 0xDA) sos = i;
  headers.resize(sos + 14);
  Bytes noise = concat({headers, random});
  for (Bytes* d : {&random, &prose, &noise}) {
    for (int level : {0, 1}) {
      const Coded c = code(*d, level);
      EXPECT_TRUE(c.roundTrip) << level;
      EXPECT_EQ(c.compressMessages, c.decompressMessages);
    }
  }
}

// Malformed JPEGs, each a few edits away from a real one, all in one stream.
TEST(JpegModel, RoundTripsMalformedAndMutatedJpegs) {
  const char* files[] = {"camera-grey.jpg", "coffee-420.jpg", "astronaut-420-restart.jpg",
                         "chelsea-422.jpg", "coffee-progressive.jpg"};
  EditRandom rnd(777);
  Bytes stream;
  int mutations = 0;
  for (int round = 0; round < 300; ++round) {
    Bytes d = loadJpeg(files[round % 5]);
    mutations += mutateBytes(d, 4, rnd);
    if (rnd() % 5 == 0) d.resize(rnd() % d.size());
    // Keep the stream small: a slice of each mutated file past its headers.
    if (d.size() > 600) d.resize(600);
    stream.insert(stream.end(), d.begin(), d.end());
  }
  EXPECT_GE(mutations, 300);
  const Coded c = code(stream, 0);
  EXPECT_TRUE(c.roundTrip);
  EXPECT_EQ(c.compressMessages, c.decompressMessages);
  EXPECT_NE(c.compressMessages, "");
}

// ---- the coefficient model's own pieces --------------------------------------------

class HistoryTableTest : public ::testing::Test {
 protected:
  static uint32_t checkOf(uint32_t v) { return ((v >> 16) ^ v) & 0xFFFF; }
  static uint32_t slotCheck(const uint8_t* slot) { return slot[0] | uint32_t(slot[1]) << 8; }
  JpegPredictor::HistoryTable table{64};  // 8 buckets
};

TEST_F(HistoryTableTest, ClaimsEmptySlotsAndMovesHitsToTheFront) {
  // Context values of one bucket: (8 * v) & 63 is the same for v = 1 + 8k.
  const uint32_t v[3] = {1, 9, 17};
  uint8_t* t = table.bytes();
  EXPECT_EQ(table.find(v[0]), 8u * 9 + 2);  // bucket starting at slot 8
  EXPECT_EQ(slotCheck(t + 72), checkOf(v[0]));
  // Slot 0 is still empty (first state 0): the next context claims it too.
  EXPECT_EQ(table.find(v[1]), 8u * 9 + 2);
  EXPECT_EQ(slotCheck(t + 72), checkOf(v[1]));
  t[72 + 2] = 5;  // the slot is used
  table.find(v[2]);
  EXPECT_EQ(slotCheck(t + 72), checkOf(v[2]));  // claimed slot 1, moved to the front
  EXPECT_EQ(slotCheck(t + 81), checkOf(v[1]));
  EXPECT_EQ(t[81 + 2], 5);
  t[72 + 2] = 7;
  EXPECT_EQ(table.find(v[1]), 8u * 9 + 2);  // hit at slot 1 moves to slot 0
  EXPECT_EQ(slotCheck(t + 72), checkOf(v[1]));
  EXPECT_EQ(t[72 + 2], 5);
  EXPECT_EQ(slotCheck(t + 81), checkOf(v[2]));
  EXPECT_EQ(t[81 + 2], 7);
}

TEST_F(HistoryTableTest, ReplacesTheLessUsedOfTheLastTwoSlots) {
  uint8_t* t = table.bytes();
  uint8_t* bucket = t;  // slots 0..7 for v = 8k
  auto fill = [&](uint8_t s6, uint8_t s7) {
    for (int k = 0; k < 8; ++k) {
      bucket[9 * k] = uint8_t(100 + k);  // checks no context below matches
      bucket[9 * k + 1] = 0xAB;
      for (int s = 0; s < 7; ++s) bucket[9 * k + 2 + s] = uint8_t(10 + k);
    }
    bucket[9 * 6 + 2] = s6;
    bucket[9 * 7 + 2] = s7;
  };
  for (const auto& [s6, s7, victim] :
       {std::tuple{3, 9, 6}, std::tuple{9, 3, 7}, std::tuple{4, 4, 7}}) {
    fill(uint8_t(s6), uint8_t(s7));
    const uint8_t survivor = uint8_t(victim == 6 ? s7 : s6);
    EXPECT_EQ(table.find(8), 2u);
    EXPECT_EQ(slotCheck(bucket), checkOf(8));
    for (int s = 0; s < 7; ++s) EXPECT_EQ(bucket[2 + s], 0);
    for (int k = 1; k <= victim; ++k) EXPECT_EQ(bucket[9 * k], 100 + k - 1) << victim;
    EXPECT_EQ(bucket[9 * 7 + 2], victim == 6 ? survivor : uint8_t(s6)) << victim;
  }
}

// Drives a JpegPredictor with a stand-in main mixer, updating the driver's
// coding state as the predictor does; what the model prints is kept in notes.
struct ModelDriver {
  explicit ModelDriver(int level = 0)
      : ctx(modelMemoryForLevel(level), &notes),
        main(ctx, 32, 16, 1, 0),
        jpeg(std::make_unique<JpegPredictor>(ctx)) {}
  template <typename F>
  void feed(const Bytes& data, F&& check) {
    for (uint8_t byte : data)
      for (int i = 7; i >= 0; --i) {
        ctx.advance((byte >> i) & 1);
        main.train();
        main.add(256);
        const int32_t result = jpeg->predict(main);
        check(result, main.inputCount() - 1);
        main.select(0, 1);
        main.mix();
      }
  }
  TextRecorder notes;
  CodingContext ctx;
  NeuralMixer main;
  std::unique_ptr<JpegPredictor> jpeg;
};

TEST(JpegModel, AddsOneInputExactlyWhileAScanIsModelled) {
  ModelDriver d;
  const Bytes data = concat({text(300), loadJpeg("astronaut-420-restart.jpg"), text(300)});
  int64_t modelled = 0, byteStartOnly = 0, zigzagChecks = 0;
  bool allContextsChecked = true;
  d.feed(data, [&](int32_t result, int32_t inputs) {
    const JpegParser& p = d.jpeg->parser();
    const bool scan = p.mode() != 0 && p.scanDataStart() != 0;
    if (scan) {
      ++modelled;
      if (result != 1 || inputs != 1) allContextsChecked = false;
      if (d.jpeg->phase() == 0) {
        const uint32_t hc = (1u << p.codeLength()) | p.codeBits();
        if (d.jpeg->contextValue(11) != contextHash(12, hc, uint32_t(p.lastDc())))
          allContextsChecked = false;
        if (d.jpeg->contextValue(15) != contextHash(16, hc, p.lastCoefficientHash()))
          allContextsChecked = false;
        // Zigzag index 1 is row 0, column 1; index 2 is row 1, column 0.
        const int32_t zz = p.position() & 63;
        const uint32_t comp = uint32_t(p.block(p.position() >> 6).component);
        if (zz == 1 || zz == 2) {
          ++zigzagChecks;
          const uint32_t column = zz == 1 ? 1 : 0, row = zz == 1 ? 0 : 1;
          if (d.jpeg->contextValue(17) != contextHash(18, hc, column, comp))
            allContextsChecked = false;
          if (d.jpeg->contextValue(18) != contextHash(19, hc, row, comp))
            allContextsChecked = false;
        }
      }
      if (p.codeLength() == 0 && d.jpeg->phase() != 0) allContextsChecked = false;
    } else {
      if (inputs != 0 || result != p.resultAtByteStart()) allContextsChecked = false;
      if (result == 1) ++byteStartOnly;
    }
  });
  EXPECT_EQ(d.notes.texts, "JPEG 48x48 ");
  EXPECT_TRUE(allContextsChecked);
  EXPECT_GT(zigzagChecks, 100);
  EXPECT_GT(modelled, 8 * 1000);
  // The EOI marker ends the scan at the boundary after 0xD9, whose byte had
  // started in scan mode: all 8 calls of the next byte report 1 without input.
  EXPECT_EQ(byteStartOnly, 8);
  EXPECT_TRUE(d.jpeg->modelCreated());
}

TEST(JpegModel, CreatesItsTablesOnlyWhenAScanIsMet) {
  ModelDriver d;
  d.feed(text(500), [](int32_t, int32_t) {});
  EXPECT_FALSE(d.jpeg->modelCreated());
  const MemoryAccount& account = MemoryAccount::current();
  const int64_t before = account.allocated();
  d.feed(loadJpeg("camera-grey.jpg"), [](int32_t, int32_t) {});
  EXPECT_TRUE(d.jpeg->modelCreated());
  // 9 bytes per slot of modelMemory, plus the mixer and the two refiners.
  EXPECT_GE(account.allocated() - before, 9 * 65536 + 65536 * 33 * 2);
}

TEST(JpegModel, RecomputesContextsEveryBitWithoutALayout) {
  ModelDriver d;
  int64_t bits = 0, phaseZero = 0;
  d.feed(loadJpeg("coffee-progressive.jpg"), [&](int32_t result, int32_t) {
    if (result == 1 && d.jpeg->parser().mode() == 2) {
      ++bits;
      phaseZero += d.jpeg->phase() == 0;
    }
  });
  EXPECT_GT(bits, 100);
  EXPECT_EQ(phaseZero, bits);
}

}  // namespace
