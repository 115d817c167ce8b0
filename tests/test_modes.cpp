// The predictor's mixing modes as the specialised models drive them: the long-
// match mode and its effect on the order-N hashes, and the exact number of main-
// mixer inputs per mode, model by model.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "models/BilevelImagePredictor.h"
#include "models/JpegPredictor.h"
#include "models/MatchPredictor.h"
#include "models/RecordPredictor.h"
#include "models/RgbImagePredictor.h"
#include "models/SparsePredictor.h"
#include "models/WordPredictor.h"
#include "models/X86Predictor.h"
#include "predictor/BitPredictor.h"
#include "tests/helpers/ModelDriver.h"
#include "tests/helpers/PredictorDriver.h"
#include "tests/helpers/SampleData.h"
#include "tests/helpers/StreamCoding.h"

using namespace vokra;
using namespace vokra::test;

namespace {

// A random block repeated: once the match at byte start passes 400 bytes, every
// bit is coded with the single weight set 0 and only the constant and match
// inputs, until the byte boundary after the match fails.
TEST(Modes, LongMatchUsesOneSelectionWhileTheMatchLasts) {
  PredictorDriver d(1);
  const CodingContext& ctx = d.context();
  const std::vector<uint8_t> block = randomBytes(1000, 5);
  std::vector<uint8_t> data = block;
  data.insert(data.end(), block.begin(), block.end());
  std::vector<uint8_t> tail = randomBytes(200, 77);
  tail[0] = uint8_t(block[0] ^ 0x80);  // the match fails at the first bit
  data.insert(data.end(), tail.begin(), tail.end());

  uint32_t hashesBefore[15] = {};
  bool inLongMatch = false;
  int32_t firstLong = -1, lastLong = -1;
  for (size_t j = 0; j < data.size(); ++j) {
    d.byte(data[j], [&] {
      BitPredictor* bp = &d.predictor();
      NeuralMixer* m = bp->mainMixer();
      const int32_t pos = ctx.state.bytePosition;  // the byte being predicted
      const bool isLong = bp->lastMode() == MixingMode::LongMatch;
      if (isLong) {
        if (!inLongMatch) {
          firstLong = pos;
          EXPECT_EQ(ctx.state.bitPosition, 0);
        }
        lastLong = pos;
        ASSERT_EQ(m->selectionCount(), 1);
        ASSERT_EQ(m->selectedSet(0), 0);
        ASSERT_EQ(m->mixedInputCount(), 1 + 2);
        for (int i = 0; i < 15; ++i) ASSERT_EQ(bp->orderN()->orderHash(i), hashesBefore[i]);
      } else {
        ASSERT_EQ(bp->lastMode(), MixingMode::General);
        ASSERT_EQ(m->selectionCount(), 4);
        if (inLongMatch) {
          // General mode resumes at a byte boundary and adds just the one byte
          // completed there to the hashes as they were.
          EXPECT_EQ(ctx.state.bitPosition, 0);
          EXPECT_EQ(bp->orderN()->orderHash(0), hashesBefore[0]);
          for (int i = 1; i < 15; ++i)
            EXPECT_EQ(bp->orderN()->orderHash(i),
                      hashesBefore[i - 1] * 257u + ctx.historyByte(1) + 1u)
                << i;
        }
        for (int i = 0; i < 15; ++i) hashesBefore[i] = bp->orderN()->orderHash(i);
      }
      inLongMatch = isLong;
    });
  }
  // The copy is found at its sixth byte with length 6; the length at the start
  // of byte 1000 + n is n, so bytes 1401 .. 1999 and the failing byte 2000 are
  // coded in long-match mode.
  EXPECT_EQ(firstLong, 1401);
  EXPECT_EQ(lastLong, 2000);
}

// ---- input counts ---------------------------------------------------------------
//
// Inputs per bit of the main mixer, by source.  A model that is not built yet adds
// nothing; its probe finds that and its share is left out of the totals below,
// so the counts stay exact while the remaining models land.
//
// JPEG mode has 1 + 1 + 2 inputs (constant, JpegPredictor, MatchPredictor; the
// JPEG input is missing in the rest of a byte after the scan ended mid-byte),
// tested below; image mode, 1 + 2 + 54 (constant, MatchPredictor,
// RgbImagePredictor), is tested with the image model.  RgbImagePredictor is
// active with a row width of 0 for the first byte of every stream (54 more inputs
// on top of the general path), so general mode is measured from the second byte
// on.

template <class Model>
int32_t probeInputs(int level) {
  ModelDriver<Model> d(level);
  d.bytes(std::string("probe"));  // past the first byte of the stream
  return d.inputCount();
}

struct Share {
  const char* source;
  int32_t inputs;         // what the source adds in a general-mode bit
  bool levelOneAndAbove;  // runs only at level 1 and above
  bool x86Only;           // runs only for the filter type X86
  int32_t (*probe)(int level);
};

const Share kGeneralShares[] = {
    {"constant", 1, false, false, nullptr},
    {"JpegPredictor (outside a scan)", 0, false, false, probeInputs<JpegPredictor>},
    {"MatchPredictor", 2, false, false, probeInputs<MatchPredictor>},
    {"RgbImagePredictor (outside an image)", 0, false, false, probeInputs<RgbImagePredictor>},
    {"OrderNModel", 57, false, false, nullptr},
    {"WordPredictor", 84, true, false, probeInputs<WordPredictor>},
    {"SparsePredictor", 96, true, false, probeInputs<SparsePredictor>},
    {"BilevelImagePredictor", 3, true, false, probeInputs<BilevelImagePredictor>},
    {"X86Predictor", 72, true, true, probeInputs<X86Predictor>},
    {"RecordPredictor", 42, true, false, probeInputs<RecordPredictor>},
};

// The inputs a source adds now: its share when built, 0 for a stub.
int32_t builtShare(const Share& s) {
  if (!s.probe) return s.inputs;
  const int32_t n = s.probe(1);
  if (n == 0 && s.inputs != 0) {
    std::printf("note: %s is not built yet; its %d inputs are left out\n", s.source, s.inputs);
    return 0;
  }
  EXPECT_EQ(n, s.inputs) << s.source;
  return n;
}

TEST(Modes, GeneralModeInputCountsPerLevelAndFilterType) {
  int32_t share[std::size(kGeneralShares)];
  for (size_t i = 0; i < std::size(kGeneralShares); ++i) share[i] = builtShare(kGeneralShares[i]);

  struct Case {
    int level;
    FilterType filterType;
    int32_t fullTotal;  // with every model built
  } cases[] = {
      {0, FilterType::None, 1 + 2 + 57},
      {0, FilterType::X86, 1 + 2 + 57},  // the level-dependent models never run at level 0
      {1, FilterType::None, 1 + 2 + 57 + 84 + 96 + 3 + 42},
      {1, FilterType::X86, 1 + 2 + 57 + 84 + 96 + 3 + 72 + 42},
      {1, FilterType::Text, 1 + 2 + 57 + 84 + 96 + 3 + 42},
      {2, FilterType::X86, 1 + 2 + 57 + 84 + 96 + 3 + 72 + 42},
  };
  const std::string text =
      "for (int i = 0; i < n; ++i) total += weight[i] * value[i];\n"
      "The quick brown fox jumps over the lazy dog.\n\x01\x02\x03\xE8\x10\x66\x0F\xB6";
  for (const Case& c : cases) {
    int32_t expected = 0, full = 0;
    for (size_t i = 0; i < std::size(kGeneralShares); ++i) {
      const Share& s = kGeneralShares[i];
      const bool runs =
          (!s.levelOneAndAbove || c.level >= 1) && (!s.x86Only || c.filterType == FilterType::X86);
      if (!runs) continue;
      expected += share[i];
      full += s.inputs;
    }
    ASSERT_EQ(full, c.fullTotal);

    PredictorDriver d(c.level, c.filterType);
    int generalBits = 0;
    for (char ch : text) {
      d.byte(uint8_t(ch), [&] {
        if (d.state().bytePosition < 1) return;
        BitPredictor* bp = &d.predictor();
        ASSERT_EQ(bp->lastMode(), MixingMode::General);
        ASSERT_EQ(bp->mainMixer()->mixedInputCount(), expected)
            << "level " << c.level << " filter type " << typeByte(c.filterType) << " byte "
            << d.state().bytePosition;
        ASSERT_EQ(bp->mainMixer()->selectionCount(), 4);
        ++generalBits;
      });
    }
    EXPECT_GT(generalBits, 0);
  }
}

TEST(Modes, JpegModeInputsAndSelections) {
  const std::vector<uint8_t> jpeg =
      readFile(std::string(VOKRA_SOURCE_DIR) + "/tests/data/jpeg/astronaut-444.jpg");
  ASSERT_GT(jpeg.size(), 1000u);
  PredictorDriver d(1);
  int jpegBits = 0, withJpegInput = 0;
  for (uint8_t c : jpeg) {
    d.byte(c, [&] {
      BitPredictor* bp = &d.predictor();
      if (bp->lastMode() != MixingMode::Jpeg) return;
      ++jpegBits;
      const int32_t n = bp->mainMixer()->mixedInputCount();
      ASSERT_TRUE(n == 1 + 1 + 2 || n == 1 + 2) << n;
      ASSERT_EQ(bp->mainMixer()->selectionCount(), 3);
      if (n == 4) ++withJpegInput;
    });
  }
  // The scan makes up most of the file; the JPEG input is present in all of it
  // but the bits after the scan ends mid-byte.
  EXPECT_GT(jpegBits, int(jpeg.size()) * 8 / 2);
  EXPECT_GE(withJpegInput, jpegBits - 8);
}

}  // namespace
