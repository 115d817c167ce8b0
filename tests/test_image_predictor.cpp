// The image models inside the full predictor: image mode while a picture is
// active, and the main mixer's room for the image model's inputs on top of the
// general path (the first byte of an x86 stream at level 1).
#include <gtest/gtest.h>

#include <cstdio>

#include "models/MatchPredictor.h"
#include "models/RecordPredictor.h"
#include "models/SparsePredictor.h"
#include "models/WordPredictor.h"
#include "models/X86Predictor.h"
#include "predictor/BitPredictor.h"
#include "primitives/CodingState.h"
#include "tests/helpers/PredictorDriver.h"
#include "tests/helpers/StreamCoding.h"
#include "tests/test_image_driver.h"

using namespace vokra;
using namespace vokra::test;

namespace {

int32_t roundUp8(int32_t n) { return (n + 7) & ~7; }

// Inputs a model appends in one call, measured on a fresh state at level 1 as
// after the first bit of a stream.
template <typename Model>
int32_t inputsOf() {
  CodingContext ctx(modelMemoryForLevel(1));
  ctx.state.bit = 0;
  ctx.state.partialByte = 2;
  ctx.state.bitPosition = 1;
  ctx.state.filterType = FilterType::X86;
  Model model(ctx);
  NeuralMixer mixer(ctx, BitPredictor::kMainMixerInputs, 1, 1, 0);
  model.predict(mixer);
  return mixer.inputCount();
}

// Codes the bytes through the real predictor of a session one bit at a time;
// the hook runs after every update and sees the predictor and its coding state.
// Returns what the session printed.
template <typename Hook>
std::string codeThroughPredictor(const Bytes& data, int level, FilterType type, Hook&& hook) {
  TextRecorder notes;
  PredictorDriver d(level, type, &notes);
  for (uint8_t c : data) d.byte(c, [&] { hook(d.predictor(), d.state()); });
  return notes.texts;
}

}  // namespace

TEST(ImagePredictor, MainMixerHoldsImageInputsOnTopOfTheX86Path) {
  const int32_t match = inputsOf<MatchPredictor>();
  const int32_t word = inputsOf<WordPredictor>();
  const int32_t sparse = inputsOf<SparsePredictor>();
  const int32_t x86 = inputsOf<X86Predictor>();
  const int32_t record = inputsOf<RecordPredictor>();
  // Each model is either not built yet (0) or appends its full count.
  EXPECT_TRUE(match == 0 || match == 2);
  EXPECT_TRUE(word == 0 || word == 84);
  EXPECT_TRUE(sparse == 0 || sparse == 96);
  EXPECT_TRUE(x86 == 0 || x86 == 72);
  EXPECT_TRUE(record == 0 || record == 42);
  const int32_t general = 1 + match + 57 + word + sparse + 3 + x86 + record;
  const int32_t withImage = general + 54;
  if (match && word && sparse && x86 && record) {
    EXPECT_EQ(withImage, 411);
  }
  EXPECT_EQ(BitPredictor::kMainMixerInputs, 416);
  EXPECT_LE(roundUp8(1 + 2 + 54 + 57 + 84 + 96 + 3 + 72 + 42), BitPredictor::kMainMixerInputs);

  // An executable coded as x86 data from its first byte: during byte 0 the image
  // model is active with width 0, so the general path runs too and both sets of
  // inputs reach the main mixer.
  Bytes exe = readFile(VOKRA_BINARY);
  ASSERT_GT(exe.size(), 8192u);
  exe.resize(8192);
  int64_t bits = 0;
  codeThroughPredictor(exe, 1, FilterType::X86, [&](BitPredictor& p, const CodingState&) {
    ++bits;
    if (testing::Test::HasFailure()) return;
    ASSERT_EQ(p.mainMixer()->inputCapacity(), BitPredictor::kMainMixerInputs);
    if (bits > 16) return;
    ASSERT_EQ(p.lastMode(), MixingMode::General) << bits;
    ASSERT_EQ(p.mainMixer()->mixedInputCount(), bits < 8 ? withImage : general) << bits;
    // The zero fill to a multiple of 8 still fits: 411 become 416.
    ASSERT_EQ(p.mainMixer()->inputCount(), roundUp8(bits < 8 ? withImage : general)) << bits;
  });
  Bytes packed = compressStream(exe, 1, FilterType::X86);
  EXPECT_EQ(decompressStream(packed, exe.size(), 1, FilterType::X86), exe);
}

TEST(ImagePredictor, ImageModeWhileAPictureIsActive) {
  Bytes bmp = readFile(imageDataPath("astronaut-96x64.bmp"));
  ASSERT_FALSE(bmp.empty());
  const int32_t end = 54 + 288 * 64;  // = the file size
  bmp.resize(size_t(end) + 40, 0);
  const int32_t match = inputsOf<MatchPredictor>();
  int32_t column = 0;
  const std::string notes =
      codeThroughPredictor(bmp, 0, FilterType::None, [&](BitPredictor& p, const CodingState& cs) {
        const int32_t pos = cs.bytePosition;
        if (testing::Test::HasFailure() || pos == 0) return;
        const bool image = pos >= 54 && pos <= end;  // active with width 0: general mode
        if (image) {
          ASSERT_EQ(p.lastMode(), MixingMode::Image) << pos;
          if (++column == 24) column = 0;
          ASSERT_EQ(p.imageColumn(), column) << pos;
          ASSERT_EQ(p.mainMixer()->mixedInputCount(), 1 + match + 54) << pos;
        } else {
          ASSERT_EQ(p.lastMode(), MixingMode::General) << pos;
          ASSERT_EQ(p.imageColumn(), column) << pos;
        }
      });
  EXPECT_EQ(notes, "BMP 96x64 ");
}
