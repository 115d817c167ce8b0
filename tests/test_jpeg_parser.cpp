// Tests of the JPEG parser and Huffman decoder, driven bit by bit without the
// coder: its decoded coefficients are checked against a small independent
// baseline decoder, and malformed or unsupported JPEGs must make it leave JPEG
// mode without ever reading out of bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "models/JpegParser.h"
#include "primitives/CodingState.h"
#include "tests/helpers/JpegSamples.h"
#include "tests/helpers/StreamCoding.h"

using namespace vokra;
using vokra::test::Bytes;
using vokra::test::loadJpeg;

namespace {

// What one feed of bytes through the parser showed.
struct FeedLog {
  int32_t maxMode = 0;
  int64_t enteredScanAt = -1;         // byte position where the mode first became 2
  int64_t leftAt = -1;                // byte position where the mode last fell from 2 to 0
  int64_t predictedBits = 0;          // calls that returned true
  std::vector<int32_t> dcValues;      // last DC after every decoded DC coefficient
  std::vector<int32_t> dcComponents;  // component of that block
};

// Codes nothing: updates the driver's coding state and history ring exactly as
// the predictor does for every bit, and calls the parser after each bit.  What
// the parser prints is kept in notes.
class ParserDriver {
 public:
  explicit ParserDriver(int level = 0) : ctx(modelMemoryForLevel(level), &notes), parser(ctx) {}
  void feed(const Bytes& data, FeedLog& log,
            const std::function<void(const JpegParser&)>& afterBit = nullptr, bool logDc = true) {
    const CodingState& cs = ctx.state;
    for (uint8_t byte : data) {
      for (int i = 7; i >= 0; --i) {
        ctx.advance((byte >> i) & 1);
        const int32_t before = parser.mode();
        const uint32_t records = parser.recordCount();
        if (parser.update()) ++log.predictedBits;
        const int32_t after = parser.mode();
        if (after > log.maxMode) log.maxMode = after;
        if (after == 2 && before != 2 && log.enteredScanAt < 0) log.enteredScanAt = cs.bytePosition;
        if (before == 2 && after == 0) log.leftAt = cs.bytePosition;
        // A DC record is the only record written at a multiple of 64.
        if (logDc && parser.recordCount() != records && (parser.recordCount() & 63) == 1 &&
            after != 0) {
          log.dcValues.push_back(parser.lastDc());
          log.dcComponents.push_back(
              parser.block(parser.position() == 0 ? 0 : (parser.position() - 1) >> 6).component);
        }
        if (afterBit) afterBit(parser);
      }
    }
  }
  test::TextRecorder notes;
  CodingContext ctx;
  JpegParser parser;
};

// ---- an independent baseline decoder ------------------------------------------
// Written straight from the JPEG standard (ITU T.81 Annex C and F): segments are
// walked by their lengths, Huffman tables are generated as HUFFSIZE/HUFFCODE
// lists, the entropy-coded data is unstuffed first and decoded MCU by MCU.
struct ReferenceBlock {
  int component;
  int dc;
  std::vector<uint8_t> records;  // the 64 coefficient record bytes of the block
};

struct ReferenceImage {
  int width = 0, height = 0;
  int blocksPerMcu = 0;
  std::vector<int> blockComponents;
  std::vector<ReferenceBlock> blocks;
  bool ok = false;
};

struct HuffTable {
  std::map<std::pair<int, int>, int> codes;  // (length, code) -> symbol
};

ReferenceImage referenceDecode(const Bytes& d) {
  ReferenceImage img;
  HuffTable tables[2][4];
  struct Comp {
    int id, h, v;
  };
  std::vector<Comp> frame;
  int restartInterval = 0;
  size_t i = 2;
  while (i + 4 <= d.size()) {
    if (d[i] != 0xFF) return img;
    const int marker = d[i + 1];
    const size_t len = size_t(d[i + 2]) * 256 + d[i + 3];
    const uint8_t* seg = &d[i + 4];
    if (marker == 0xC4) {
      size_t p = 0;
      while (p < len - 2) {
        const int cls = seg[p] >> 4, id = seg[p] & 15;
        int counts[17], total = 0;
        for (int n = 1; n <= 16; ++n) total += counts[n] = seg[p + n];
        int k = 0, code = 0;
        for (int n = 1; n <= 16; ++n) {
          for (int c = 0; c < counts[n]; ++c)
            tables[cls][id].codes[{n, code++}] = seg[p + 17 + k++];
          code <<= 1;
        }
        p += 17 + size_t(total);
      }
    } else if (marker == 0xC0) {
      img.height = seg[1] * 256 + seg[2];
      img.width = seg[3] * 256 + seg[4];
      for (int c = 0; c < seg[5]; ++c)
        frame.push_back({seg[6 + 3 * c], seg[7 + 3 * c] >> 4, seg[7 + 3 * c] & 15});
    } else if (marker == 0xDD) {
      restartInterval = seg[0] * 256 + seg[1];
    } else if (marker == 0xDA) {
      struct ScanComp {
        int frameIndex, dcTable, acTable;
      };
      std::vector<ScanComp> scan;
      for (int c = 0; c < seg[0]; ++c)
        for (size_t f = 0; f < frame.size(); ++f)
          if (frame[f].id == seg[1 + 2 * c])
            scan.push_back({int(f), seg[2 + 2 * c] >> 4, seg[2 + 2 * c] & 15});
      int hmax = 1, vmax = 1;
      for (const Comp& c : frame) hmax = std::max(hmax, c.h), vmax = std::max(vmax, c.v);
      std::vector<int> layout;
      for (size_t c = 0; c < scan.size(); ++c)
        for (int b = 0; b < frame[scan[c].frameIndex].h * frame[scan[c].frameIndex].v; ++b)
          layout.push_back(int(c));
      img.blocksPerMcu = int(layout.size());
      img.blockComponents = layout;
      const int mcus = scan.size() == 1 ? ((img.width + 7) / 8) * ((img.height + 7) / 8)
                                        : ((img.width + 8 * hmax - 1) / (8 * hmax)) *
                                              ((img.height + 8 * vmax - 1) / (8 * vmax));
      // Bit reader over the entropy-coded data: removes stuffed zeros, stops at
      // markers; a restart realigns to the next byte and skips the marker.
      size_t bytePos = i + 2 + len;
      int bitPos = 0;
      auto advanceByte = [&]() {
        bytePos += (d[bytePos] == 0xFF && bytePos + 1 < d.size() && d[bytePos + 1] == 0x00) ? 2 : 1;
        bitPos = 0;
      };
      auto nextBit = [&]() -> int {
        if (bytePos >= d.size()) return 0;
        const int bit = (d[bytePos] >> (7 - bitPos)) & 1;
        if (++bitPos == 8) advanceByte();
        return bit;
      };
      auto decodeSymbol = [&](const HuffTable& t) {
        int code = 0;
        for (int n = 1; n <= 16; ++n) {
          code = 2 * code + nextBit();
          auto it = t.codes.find({n, code});
          if (it != t.codes.end()) return it->second;
        }
        return -1;
      };
      auto receive = [&](int s, int& extra) {
        extra = 0;
        for (int b = 0; b < s; ++b) extra = 2 * extra + nextBit();
        int v = extra;
        if (s > 0 && v < (1 << (s - 1))) v -= (1 << s) - 1;
        return v;
      };
      int pred[4] = {0, 0, 0, 0};
      for (int mcu = 0; mcu < mcus; ++mcu) {
        if (restartInterval && mcu > 0 && mcu % restartInterval == 0) {
          // Skip the padding bits, then the two marker bytes.
          if (bitPos != 0) advanceByte();
          bytePos += 2;
          for (int& p : pred) p = 0;
        }
        for (int c : layout) {
          ReferenceBlock blk{c, 0, {}};
          int extra;
          const int s = decodeSymbol(tables[0][scan[c].dcTable]);
          if (s < 0) return img;
          pred[c] += receive(s, extra);
          blk.dc = pred[c];
          blk.records.push_back(uint8_t((pred[c] + 1023) >> 3));
          int k = 1;
          while (k < 64) {
            const int rs = decodeSymbol(tables[1][scan[c].acTable]);
            if (rs < 0) return img;
            if (rs == 0) {
              while (k < 64) blk.records.push_back(0), ++k;
              break;
            }
            const int r = rs >> 4, sz = rs & 15;
            for (int z = r; z >= 1; --z) blk.records.push_back(uint8_t((z << 4) | sz));
            receive(sz, extra);
            blk.records.push_back(uint8_t((sz << 4) | 0x0C | (((extra << 2) >> sz) & 3)));
            k += r + 1;
          }
          img.blocks.push_back(blk);
        }
      }
      img.ok = true;
      return img;
    }
    i += 2 + len;
  }
  return img;
}

// ---- decoding real files ----------------------------------------------------------

struct RealFile {
  const char* name;
  int width, height, blocksPerMcu;
};
// The test's name says which file it is; ctest shows no byte dump of it.
void PrintTo(const RealFile& f, std::ostream* os) { *os << f.name; }

class RealBaselineJpeg : public ::testing::TestWithParam<RealFile> {};

TEST_P(RealBaselineJpeg, DecodesTheSameCoefficientsAsAReferenceDecoder) {
  const RealFile& f = GetParam();
  const Bytes jpeg = loadJpeg(f.name);
  const ReferenceImage ref = referenceDecode(jpeg);
  ASSERT_TRUE(ref.ok);
  ASSERT_EQ(ref.blocksPerMcu, f.blocksPerMcu);

  ParserDriver driver;
  FeedLog log;
  driver.feed(jpeg, log);
  const std::string out = driver.notes.texts;
  const JpegParser& p = driver.parser;

  EXPECT_EQ(out, "JPEG " + std::to_string(f.width) + "x" + std::to_string(f.height) + " ");
  EXPECT_EQ(p.imagesAccepted(), 1);
  EXPECT_EQ(p.imageWidth(), f.width);
  EXPECT_EQ(p.imageHeight(), f.height);
  EXPECT_EQ(p.coefficientsPerMcu(), 64 * f.blocksPerMcu);
  for (int b = 0; b < f.blocksPerMcu; ++b)
    EXPECT_EQ(p.block(b).component, ref.blockComponents[b]) << b;
  // The scan was followed to its end: the EOI marker left JPEG mode there.
  EXPECT_EQ(log.maxMode, 2);
  EXPECT_EQ(log.leftAt, int64_t(jpeg.size()));
  EXPECT_EQ(p.mode(), 0);

  // Every block's DC value and every coefficient record.
  ASSERT_EQ(log.dcValues.size(), ref.blocks.size());
  for (size_t b = 0; b < ref.blocks.size(); ++b) {
    ASSERT_EQ(log.dcValues[b], ref.blocks[b].dc) << "block " << b;
    ASSERT_EQ(log.dcComponents[b], ref.blocks[b].component) << "block " << b;
  }
  ASSERT_EQ(p.recordCount(), 64u * ref.blocks.size());
  ASSERT_LE(p.recordCount(), JpegParser::kRecordRing);
  for (size_t b = 0; b < ref.blocks.size(); ++b)
    for (int k = 0; k < 64; ++k)
      ASSERT_EQ(p.record(uint32_t(64 * b + k)), ref.blocks[b].records[k])
          << "block " << b << " position " << k;
  // One MCU column per MCU, wrapping at the row width.
  const int hmax = f.blocksPerMcu == 6 || f.blocksPerMcu == 4 ? 2 : 1;
  EXPECT_EQ(p.mcusPerRow(), (f.width - 1) / (8 * hmax) + 1);
}

INSTANTIATE_TEST_SUITE_P(Files, RealBaselineJpeg,
                         ::testing::Values(RealFile{"astronaut-444.jpg", 64, 64, 3},
                                           RealFile{"chelsea-422.jpg", 80, 53, 4},
                                           RealFile{"coffee-420.jpg", 75, 50, 6},
                                           RealFile{"camera-grey.jpg", 64, 64, 1},
                                           RealFile{"astronaut-420-restart.jpg", 48, 48, 6},
                                           RealFile{"camera-grey-restart.jpg", 40, 40, 1},
                                           RealFile{"astronaut-128.jpg", 128, 128, 6}),
                         [](const ::testing::TestParamInfo<RealFile>& info) {
                           std::string n = info.param.name;
                           std::string out;
                           for (char c : n.substr(0, n.size() - 4))
                             out += std::isalnum(uint8_t(c)) ? c : '_';
                           return out;
                         });

TEST(JpegParser, RecordsHeaderPositionsAndStartsDecodingOnTheFirstScanBit) {
  const Bytes jpeg = loadJpeg("camera-grey.jpg");
  // Marker positions found by walking the segments.
  std::vector<int32_t> dht;
  int32_t sof = 0, sos = 0, dataStart = 0;
  for (size_t i = 2; i + 4 <= jpeg.size();) {
    const int m = jpeg[i + 1];
    const int32_t len = jpeg[i + 2] * 256 + jpeg[i + 3];
    if (m == 0xC4) dht.push_back(int32_t(i));
    if (m == 0xC0) sof = int32_t(i);
    if (m == 0xDA) {
      sos = int32_t(i);
      dataStart = int32_t(i) + 2 + len;
      break;
    }
    i += 2 + size_t(len);
  }
  ParserDriver driver;
  FeedLog log;
  bool checkedStart = false;
  driver.feed(jpeg, log, [&](const JpegParser& p) {
    const CodingState& cs = driver.ctx.state;
    if (cs.bytePosition == sos + 5 && cs.bitPosition == 0) {
      // The scan header's component count completes it: scan mode from here,
      // but this byte started in header mode.
      EXPECT_EQ(p.mode(), 2);
      EXPECT_EQ(p.resultAtByteStart(), 0);
    }
    if (cs.bytePosition == dataStart && cs.bitPosition == 0) {
      // The scan header is complete, nothing decoded yet.
      EXPECT_EQ(p.mode(), 2);
      EXPECT_EQ(p.scanDataStart(), dataStart);
      EXPECT_EQ(p.scanHeaderPosition(), sos);
      EXPECT_EQ(p.frameHeaderPosition(), sof);
      EXPECT_EQ(p.coefficientsPerMcu(), 0);
      EXPECT_EQ(p.resultAtByteStart(), 1);
    }
    if (cs.bytePosition == dataStart && cs.bitPosition == 1) {
      checkedStart = true;
      EXPECT_EQ(p.coefficientsPerMcu(), 64);
      EXPECT_EQ(p.codeLength(), 1);  // the first scan bit is already decoded
      EXPECT_EQ(p.resultAtByteStart(), 1);
    }
  });
  EXPECT_TRUE(checkedStart);
  ASSERT_EQ(driver.parser.tableCount(), int32_t(dht.size()));
  for (size_t t = 0; t < dht.size(); ++t) EXPECT_EQ(driver.parser.tablePosition(int(t)), dht[t]);
}

TEST(JpegParser, BuildsCanonicalCodeRanges) {
  // A DHT segment with one DC table: 2 codes of length 2, 1 of length 3.
  Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x02, 0xFF, 0xC4, 0x00, 0x16, 0x00, 0, 2, 1};
  for (int n = 4; n <= 16; ++n) jpeg.push_back(0);
  jpeg.insert(jpeg.end(), {7, 8, 9});
  const Bytes sos = {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00};
  jpeg.insert(jpeg.end(), sos.begin(), sos.end());
  jpeg.insert(jpeg.end(), {0x12, 0x34});
  ParserDriver driver;
  FeedLog log;
  driver.feed(jpeg, log);
  const JpegParser& p = driver.parser;
  EXPECT_EQ(p.mode(), 2);  // no SOF0: predicted, never decoded
  EXPECT_EQ(p.coefficientsPerMcu(), 0);
  EXPECT_EQ(p.codeRange(0, 0, 1).first, 0u);
  EXPECT_EQ(p.codeRange(0, 0, 1).end, 0u);
  EXPECT_EQ(p.codeRange(0, 0, 2).first, 0u);
  EXPECT_EQ(p.codeRange(0, 0, 2).end, 2u);
  EXPECT_EQ(p.codeRange(0, 0, 2).offset, 0);
  EXPECT_EQ(p.codeRange(0, 0, 3).first, 4u);
  EXPECT_EQ(p.codeRange(0, 0, 3).end, 5u);
  EXPECT_EQ(p.codeRange(0, 0, 3).offset, 2);
  EXPECT_EQ(p.codeRange(0, 0, 4).first, 10u);
  EXPECT_EQ(p.symbolAt(0), 7);
  EXPECT_EQ(p.symbolAt(2), 9);
  EXPECT_EQ(p.symbolAt(3), 0xFF);  // always 256 bytes copied: here the SOS marker
}

TEST(JpegParser, SkipsApplicationAndCommentSegmentsWhole) {
  // An APP1 segment whose payload holds what looks like a scan header and DHT.
  Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x0E, 0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01,
                0x00, 0xFF, 0xC4, 0x00, 0x10, 0x00, 0xFF, 0xFE, 0x00, 0x04, 0xFF, 0xC4};
  ParserDriver driver;
  FeedLog log;
  driver.feed(jpeg, log);
  EXPECT_EQ(log.maxMode, 1);
  EXPECT_EQ(driver.parser.tableCount(), 0);  // the DHT inside APP1 and COM was skipped
  // The COM segment set its own skip count: 4 + 2 = 6, two bytes consumed since.
  EXPECT_EQ(driver.parser.skipCount(), 4);
}

TEST(JpegParser, StartOfImageNeedsAnApplicationMarker) {
  Bytes jpeg = loadJpeg("camera-grey.jpg");
  // Drop the APP0 segment: SOI is then followed by DQT.
  const size_t app0 = 2 + 2 + (jpeg[4] * 256 + jpeg[5]);
  jpeg.erase(jpeg.begin() + 2, jpeg.begin() + long(app0));
  ParserDriver driver;
  FeedLog log;
  driver.feed(jpeg, log);
  EXPECT_EQ(log.maxMode, 0);
  EXPECT_EQ(log.predictedBits, 0);
}

// ---- malformed and unsupported data ------------------------------------------------

// Offsets of the first segment with the given marker, or 0.
size_t findSegment(const Bytes& d, int marker, int nth = 0) {
  for (size_t i = 2; i + 4 <= d.size();) {
    if (d[i] != 0xFF) return 0;
    if (d[i + 1] == marker && nth-- == 0) return i;
    if (d[i + 1] == 0xDA) return 0;
    i += 2 + size_t(d[i + 2] * 256 + d[i + 3]);
  }
  return 0;
}

struct Malformed {
  const char* what;
  const char* file;
  std::function<void(Bytes&)> mutate;
  bool entersScan;       // reaches mode 2 before leaving
  int64_t leavesWithin;  // bytes after the scan data start at most (-1: never enters decoding)
};
void PrintTo(const Malformed& m, std::ostream* os) { *os << m.file; }

Bytes withDhtSegments(const Bytes& jpeg, int dummies) {
  // Inserts dummy DHT segments (one valid DC table 3 each) before the real ones.
  Bytes d = jpeg;
  const size_t at = findSegment(d, 0xC4);
  Bytes seg = {0xFF, 0xC4, 0x00, 0x14, 0x03, 1};
  for (int n = 2; n <= 16; ++n) seg.push_back(0);
  seg.push_back(5);
  for (int k = 0; k < dummies; ++k) d.insert(d.begin() + long(at), seg.begin(), seg.end());
  return d;
}

// Sets every symbol byte of the Huffman table with the given class byte.
void setSymbols(Bytes& d, int tableByte, uint8_t value) {
  for (int nth = 0;; ++nth) {
    const size_t at = findSegment(d, 0xC4, nth);
    if (!at) return;
    const size_t end = at + 2 + d[at + 2] * 256 + d[at + 3];
    for (size_t p = at + 4; p < end;) {
      int total = 0;
      for (int n = 1; n <= 16; ++n) total += d[p + n];
      if (d[p] == tableByte)
        for (int k = 0; k < total; ++k) d[p + 17 + k] = value;
      p += 17 + size_t(total);
    }
  }
}

class MalformedJpeg : public ::testing::TestWithParam<Malformed> {};

TEST_P(MalformedJpeg, LeavesJpegModeSilently) {
  const Malformed& m = GetParam();
  Bytes jpeg = loadJpeg(m.file);
  m.mutate(jpeg);
  // Some trailing data.
  const size_t jpegEnd = jpeg.size();
  for (int i = 0; i < 300; ++i) jpeg.push_back(uint8_t(i * 37 + 11));
  ParserDriver driver;
  FeedLog log;
  driver.feed(jpeg, log);
  const std::string notices = driver.notes.texts;
  const JpegParser& p = driver.parser;

  // Through the real predictor and coder the file round trips, with the same
  // notices in both directions.
  test::TextRecorder packNotices, unpackNotices;
  const Bytes packed = test::compressStream(jpeg, 0, FilterType::None, &packNotices);
  const Bytes back =
      test::decompressStream(packed, jpeg.size(), 0, FilterType::None, &unpackNotices);
  EXPECT_TRUE(back == jpeg) << m.what;
  EXPECT_EQ(packNotices.texts, notices) << m.what;
  EXPECT_EQ(unpackNotices.texts, notices) << m.what;

  if (!m.entersScan) {
    // Still waiting for a scan header: nothing is predicted.
    EXPECT_EQ(log.maxMode, 1) << m.what;
    EXPECT_EQ(log.predictedBits, 0) << m.what;
    return;
  }
  EXPECT_EQ(p.mode(), 0) << m.what;
  EXPECT_EQ(log.maxMode, 2) << m.what;
  ASSERT_GE(log.leftAt, 0) << m.what;
  // A truncated scan runs on into the bytes behind it until they fail to decode.
  EXPECT_LE(log.leftAt, int64_t(jpegEnd) + 300) << m.what;
  if (m.leavesWithin >= 0) {
    EXPECT_LE(log.leftAt - p.scanDataStart(), m.leavesWithin) << m.what;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedJpeg,
    ::testing::Values(
        // A progressive file has no SOF0: its first scan is predicted with an
        // empty decoder; the DHT after it ends JPEG mode.
        Malformed{"progressive", "coffee-progressive.jpg", [](Bytes&) {}, true, -1},
        // Arithmetic coding has no DHT segments: the tables cannot be built.
        Malformed{"arithmetic", "chelsea-arithmetic.jpg", [](Bytes&) {}, true, 1},
        // Lossless (SOF3) frame header instead of SOF0.
        Malformed{"lossless frame", "camera-grey.jpg",
                  [](Bytes& d) { d[findSegment(d, 0xC0) + 1] = 0xC3; }, true, -1},
        Malformed{"truncated in the scan", "coffee-420.jpg",
                  [](Bytes& d) { d.resize(d.size() / 2); }, true, -1},
        Malformed{"DHT length one too long", "camera-grey.jpg",
                  [](Bytes& d) { d[findSegment(d, 0xC4) + 3] += 1; }, true, 1},
        Malformed{"DHT length one too short", "camera-grey.jpg",
                  [](Bytes& d) { d[findSegment(d, 0xC4) + 3] -= 1; }, true, 1},
        Malformed{"DHT with a table class 2", "camera-grey.jpg",
                  [](Bytes& d) { d[findSegment(d, 0xC4) + 4] = 0x20; }, true, 1},
        Malformed{"DHT with a table id 4", "camera-grey.jpg",
                  [](Bytes& d) { d[findSegment(d, 0xC4) + 4] = 0x04; }, true, 1},
        Malformed{"DHT with ten tables", "camera-grey.jpg",
                  [](Bytes& d) {
                    const size_t at = findSegment(d, 0xC4);
                    const size_t len = d[at + 2] * 256 + d[at + 3];
                    Bytes table(d.begin() + long(at) + 4, d.begin() + long(at + 2 + len));
                    for (int k = 0; k < 9; ++k)
                      d.insert(d.begin() + long(at + 4), table.begin(), table.end());
                    const size_t total = 2 + 10 * table.size();
                    d[at + 2] = uint8_t(total >> 8);
                    d[at + 3] = uint8_t(total);
                  },
                  true, 1},
        // More than 8 DHT markers: the real tables come after 8 dummies and are
        // never read, so the first AC code fails.
        Malformed{"nine DHT markers", "camera-grey.jpg",
                  [](Bytes& d) { d = withDhtSegments(d, 8); }, true, 64},
        Malformed{"16 blocks per MCU", "camera-grey.jpg",
                  [](Bytes& d) { d[findSegment(d, 0xC0) + 11] = 0x44; }, true, 1},
        Malformed{"sampling factor 0", "coffee-420.jpg",
                  [](Bytes& d) { d[findSegment(d, 0xC0) + 14] = 0x01; }, true, 1},
        Malformed{"11 blocks per MCU", "coffee-420.jpg",
                  [](Bytes& d) {  // 2x2 + 7x1 + 1x1 = 12 blocks
                    d[findSegment(d, 0xC0) + 14] = 0x71;
                  },
                  true, 1},
        Malformed{"scan table number 4", "camera-grey.jpg",
                  [](Bytes& d) { d[findSegment(d, 0xDA) + 6] = 0x40; }, true, 1},
        Malformed{"DC size 12", "camera-grey.jpg", [](Bytes& d) { setSymbols(d, 0x00, 12); }, true,
                  6},
        Malformed{"AC size 11", "camera-grey.jpg", [](Bytes& d) { setSymbols(d, 0x10, 0x0B); },
                  true, 12},
        Malformed{"AC run crossing the block end", "camera-grey.jpg",
                  [](Bytes& d) { setSymbols(d, 0x10, 0xF1); }, true, 200},
        Malformed{"scan header length not matching the components", "camera-grey.jpg",
                  [](Bytes& d) { d[findSegment(d, 0xDA) + 3] = 0x0A; }, false, -1}),
    [](const ::testing::TestParamInfo<Malformed>& info) {
      std::string out;
      for (const char* c = info.param.what; *c; ++c) out += std::isalnum(uint8_t(*c)) ? *c : '_';
      return out;
    });

TEST(JpegParser, KeepsOnlyTheFirstEightTablePositions) {
  const Bytes jpeg = withDhtSegments(loadJpeg("camera-grey.jpg"), 8);
  ParserDriver driver;
  FeedLog log;
  driver.feed(jpeg, log);
  EXPECT_EQ(driver.parser.tableCount(), 8);
  EXPECT_EQ(driver.parser.tablePosition(7), int32_t(findSegment(jpeg, 0xC4, 7)));
}

TEST(JpegParser, NextImageStartsAfterLeaving) {
  // A truncated image, then a whole one: the second is decoded from the start.
  Bytes first = loadJpeg("coffee-420.jpg");
  first.resize(first.size() / 2);
  const Bytes second = loadJpeg("camera-grey.jpg");
  Bytes data = first;
  data.insert(data.end(), second.begin(), second.end());
  ParserDriver driver;
  FeedLog log;
  driver.feed(data, log);
  EXPECT_EQ(driver.notes.texts, "JPEG 75x50 JPEG 64x64 ");
  const ReferenceImage ref = referenceDecode(second);
  ASSERT_GE(log.dcValues.size(), ref.blocks.size());
  const size_t offset = log.dcValues.size() - ref.blocks.size();
  for (size_t b = 0; b < ref.blocks.size(); ++b)
    ASSERT_EQ(log.dcValues[offset + b], ref.blocks[b].dc) << b;
}

// A scan of a million blocks whose DC differences are all +2047 drives the
// running DC sum past 2^31; it wraps like every 32-bit value of the model
// instead of overflowing.
TEST(JpegParser, RunningDcSumWrapsAround) {
  Bytes d = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x02,
             // DHT: DC table 0 with the single code 0 -> size 11; AC table 0
             // with the single code 0 -> end of block.
             0xFF, 0xC4, 0x00, 0x26, 0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 11, 0x10,
             1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
             // SOF0: 8-bit, 8 x 16000, one component 1x1.
             0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x3E, 0x80, 0x00, 0x08, 0x01, 0x01, 0x11, 0x00, 0xFF,
             0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00};
  const int64_t blocks = (int64_t(1) << 31) / 2047 + 1000;
  // Each block: code 0, eleven 1 bits (+2047), code 0 (end of block).
  uint32_t acc = 0;
  int bits = 0;
  auto put = [&](int bit) {
    acc = 2 * acc + uint32_t(bit);
    if (++bits == 8) {
      d.push_back(uint8_t(acc));
      if (acc == 0xFF) d.push_back(0x00);
      acc = 0;
      bits = 0;
    }
  };
  for (int64_t b = 0; b < blocks; ++b) {
    put(0);
    for (int k = 0; k < 11; ++k) put(1);
    put(0);
  }
  while (bits) put(1);
  ParserDriver driver;
  FeedLog log;
  driver.feed(d, log, nullptr, /*logDc=*/false);
  EXPECT_EQ(driver.notes.texts, "JPEG 8x16000 ");
  const JpegParser& p = driver.parser;
  EXPECT_EQ(p.mode(), 2);
  EXPECT_EQ(p.recordCount(), uint32_t(64 * blocks));
  EXPECT_EQ(p.lastDc(), int32_t(uint32_t(uint64_t(2047) * uint64_t(blocks))));
  EXPECT_LT(p.lastDc(), 0);
  EXPECT_EQ(p.dcPredictor(0), p.lastDc());
}

// Seeded mutations of real files: the parser must never read out of bounds
// (the sanitizer build checks) and an end-of-image marker must end any scan.
TEST(JpegParser, SurvivesMutatedFiles) {
  const char* files[] = {"camera-grey.jpg", "coffee-420.jpg", "astronaut-420-restart.jpg",
                         "chelsea-422.jpg"};
  test::EditRandom rnd(12345);
  int accepted = 0, firstBad = -1;
  for (int round = 0; round < 400; ++round) {
    Bytes d = loadJpeg(files[round % 4]);
    test::mutateBytes(d, 6, rnd);
    if (rnd() % 4 == 0) d.resize(rnd() % d.size());
    // Mutations in the headers only, sometimes.
    ParserDriver driver;
    FeedLog log;
    driver.feed(d, log);
    Bytes tail = {0xFF, 0xD9};
    driver.feed(tail, log);
    accepted += driver.parser.imagesAccepted();
    const int32_t p = driver.parser.position();
    if ((driver.parser.mode() == 2 || p < 0 || p > 639) && firstBad < 0) firstBad = round;
  }
  EXPECT_EQ(firstBad, -1);
  EXPECT_GT(accepted, 100);  // most mutations keep the headers intact
}

}  // namespace
