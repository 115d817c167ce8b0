// The neural mixer: construction, zero fill, weight-set selection, the two-layer
// mix with its shifts, and training of the sets used for the previous bit.
#include <gtest/gtest.h>

#include <memory>

#include "primitives/CodingState.h"
#include "primitives/NeuralMixer.h"
#include "primitives/Primitives.h"

using namespace vokra;

class Mixer : public ::testing::Test {
 protected:
  // A fresh coding context for each test: the mixers train toward its bit.
  void SetUp() override { ctx_ = std::make_unique<CodingContext>(modelMemoryForLevel(0)); }

  CodingContext& ctx() { return *ctx_; }
  CodingState& state() { return ctx_->state; }

 private:
  std::unique_ptr<CodingContext> ctx_;
};

TEST_F(Mixer, Construction) {
  NeuralMixer m(ctx(), 13, 5, 3, 77);
  EXPECT_EQ(m.inputCapacity(), 16);
  EXPECT_EQ(m.weightSetCount(), 5);
  for (int set = 0; set < 5; ++set)
    for (int i = 0; i < 16; ++i) ASSERT_EQ(m.weight(set, i), 77);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(m.output(i), 2048);
  ASSERT_NE(m.finalMixer(), nullptr);
  EXPECT_EQ(m.finalMixer()->inputCapacity(), 8);
  EXPECT_EQ(m.finalMixer()->weightSetCount(), 1);
  EXPECT_EQ(m.finalMixer()->weight(0, 0), 32767);
  EXPECT_EQ(m.finalMixer()->finalMixer(), nullptr);
  NeuralMixer single(ctx(), 8, 2, 1, 0);
  EXPECT_EQ(single.finalMixer(), nullptr);
  EXPECT_EQ(NeuralMixer(ctx(), 400, 1, 1, 0).inputCapacity(), 400);
  EXPECT_EQ(NeuralMixer(ctx(), 401, 1, 1, 0).inputCapacity(), 408);
}

TEST_F(Mixer, SelectionsAccumulateTheBase) {
  NeuralMixer m(ctx(), 8, 1024, 4, 0);
  m.select(5, 264);
  m.select(7, 256);
  m.select(3, 128);
  m.select(200, 256);
  EXPECT_EQ(m.selectionCount(), 4);
  EXPECT_EQ(m.selectedSet(0), 5);
  EXPECT_EQ(m.selectedSet(1), 264 + 7);
  EXPECT_EQ(m.selectedSet(2), 520 + 3);
  EXPECT_EQ(m.selectedSet(3), 648 + 200);
  m.train();  // empties inputs and selections and restarts the base
  EXPECT_EQ(m.selectionCount(), 0);
  EXPECT_EQ(m.inputCount(), 0);
  m.select(1, 8);
  EXPECT_EQ(m.selectedSet(0), 1);
}

TEST_F(Mixer, MixWithFinalMixer) {
  NeuralMixer m(ctx(), 16, 4, 2, 0);
  NeuralMixer* f = m.finalMixer();
  ASSERT_NE(f, nullptr);
  m.add(256);
  m.add(-1000);
  m.add(70000);  // truncated to 16 bits: 70000 - 65536 = 4464
  EXPECT_EQ(m.input(2), 4464);
  m.select(1, 2);
  m.select(1, 2);  // set 3
  // All weights 0: every first-layer dot product is 0 -> logistic(0) = 2047.
  int32_t p = m.mix();
  EXPECT_EQ(m.inputCount(), 8);  // zero fill to a multiple of 8
  for (int i = 3; i < 8; ++i) EXPECT_EQ(m.input(i), 0);
  EXPECT_EQ(m.output(0), 2047);
  EXPECT_EQ(m.output(1), 2047);
  // Final layer: inputs logit(2047) = 0 twice, weights 32767: dot = 0 -> 2047.
  EXPECT_EQ(f->input(0), logit(2047));
  EXPECT_EQ(f->input(1), logit(2047));
  EXPECT_EQ(f->inputCount(), 8);
  EXPECT_EQ(f->selectedSet(0), 0);
  EXPECT_EQ(p, logistic(0));

  // Training with bit 1: error 7 * (4096 - 2047) for each selected set.
  state().bit = 1;
  m.train();
  const int32_t e = 7 * (4096 - 2047);
  auto step = [&](int32_t x) {
    int32_t a = 2 * x;
    if (a > 32767) a = 32767;
    if (a < -32768) a = -32768;
    return (((a * e) >> 16) + 1) >> 1;
  };
  EXPECT_EQ(m.weight(1, 0), step(256));
  EXPECT_EQ(m.weight(1, 1), step(-1000));
  EXPECT_EQ(m.weight(1, 2), step(4464));
  EXPECT_EQ(m.weight(3, 0), step(256));
  EXPECT_EQ(m.weight(0, 0), 0);  // not selected
  EXPECT_EQ(m.weight(2, 0), 0);
  EXPECT_EQ(m.weight(1, 3), 0);  // filler inputs leave their weights alone

  // Second bit: first-layer d >> 5, final layer d >> 8.
  m.add(256);
  m.add(-1000);
  m.add(4464);
  m.select(1, 2);
  m.select(1, 2);
  int16_t xs[8] = {256, -1000, 4464, 0, 0, 0, 0, 0};
  int16_t w1[8], w3[8];
  for (int i = 0; i < 8; ++i) {
    w1[i] = m.weight(1, i);
    w3[i] = m.weight(3, i);
  }
  int32_t o1 = logistic(dotProductScalar(xs, w1, 8) >> 5);
  int32_t o3 = logistic(dotProductScalar(xs, w3, 8) >> 5);
  p = m.mix();
  EXPECT_EQ(m.output(0), o1);
  EXPECT_EQ(m.output(1), o3);
  // The final mixer was trained (bit 1, its output 2047) before this mix.
  int16_t fx[8] = {int16_t(logit(o1)), int16_t(logit(o3)), 0, 0, 0, 0, 0, 0};
  int16_t fw[8];
  for (int i = 0; i < 8; ++i) fw[i] = f->weight(0, i);
  EXPECT_EQ(fw[0], 32767);  // input 0 was logit(2047) = 0: no change
  EXPECT_EQ(p, logistic(dotProductScalar(fx, fw, 8) >> 8));
}

TEST_F(Mixer, SingleSelectionMixerUsesSetZeroAndShift8) {
  NeuralMixer m(ctx(), 8, 1, 1, 4096);
  for (int i = 0; i < 8; ++i) m.add(100 * i);
  m.select(0, 1);
  int16_t xs[8], ws[8];
  for (int i = 0; i < 8; ++i) {
    xs[i] = int16_t(100 * i);
    ws[i] = 4096;
  }
  EXPECT_EQ(m.mix(), logistic(dotProductScalar(xs, ws, 8) >> 8));
}

TEST_F(Mixer, FirstLayerSumsFarOutsideClampWithoutWrap) {
  NeuralMixer m(ctx(), 8, 1, 2, 32767);
  for (int i = 0; i < 8; ++i) m.add(32767);
  m.select(0, 1);
  m.mix();
  EXPECT_EQ(m.output(0), 4095);
  state().bit = 0;
  m.train();
  NeuralMixer n(ctx(), 8, 1, 2, -32768);
  for (int i = 0; i < 8; ++i) n.add(32767);
  n.select(0, 1);
  n.mix();
  EXPECT_EQ(n.output(0), 0);
}

TEST_F(Mixer, FirstTrainChangesNothing) {
  NeuralMixer m(ctx(), 16, 3, 4, 128);
  state().bit = 1;
  m.train();
  for (int set = 0; set < 3; ++set)
    for (int i = 0; i < 16; ++i) ASSERT_EQ(m.weight(set, i), 128);
}
