// The per-bit predictor cycle.
#include "predictor/BitPredictor.h"

#include <cstdlib>

#include "models/BilevelImagePredictor.h"
#include "models/JpegPredictor.h"
#include "models/MatchPredictor.h"
#include "models/RecordPredictor.h"
#include "models/RgbImagePredictor.h"
#include "models/SparsePredictor.h"
#include "models/WordPredictor.h"
#include "models/X86Predictor.h"

namespace vokra {

BitPredictor::BitPredictor() = default;

BitPredictor::~BitPredictor() {
  // Released in reverse order of creation.
  record_.reset();
  x86_.reset();
  bilevel_.reset();
  sparse_.reset();
  word_.reset();
  rgbImage_.reset();
  match_.reset();
  jpeg_.reset();
  mixer_.reset();
  orderN_.reset();
  for (int i = 3; i >= 0; --i) refiners_[i].reset();
}

int32_t BitPredictor::update() {
  CodingState& cs = codingState;
  if (!refiners_[0]) {
    refiners_[0] = std::make_unique<ProbabilityRefiner>(256);
    for (int i = 1; i < 4; ++i) refiners_[i] = std::make_unique<ProbabilityRefiner>(65536);
  }

  // Coding state.
  const int32_t y = cs.bit;
  cs.partialByte = 2 * cs.partialByte + y;
  if (cs.partialByte >= 256) {
    historyBuffer.at(uint32_t(cs.bytePosition)) = uint8_t(cs.partialByte);
    ++cs.bytePosition;
    cs.lastBytes = (cs.lastBytes << 8) + uint32_t(cs.partialByte - 256);
    cs.partialByte = 1;
  }
  cs.bitPosition = (cs.bitPosition + 1) & 7;

  // The contexts of the refinement chain are known now, long before it runs:
  // fetch their rows of the three large refiners while the models work.
  const int32_t c0 = cs.partialByte;
  const int32_t c1 = historyByte(1);
  const int32_t c2 = historyByte(2);
  const int32_t cx1 = c0 + 256 * c1;
  const int32_t cx2 = int32_t((contextHash(uint32_t(c1), uint32_t(c2)) & 0xFFFF) ^ uint32_t(c0));
  const int32_t cx3 =
      int32_t((contextHash(uint32_t(c1), uint32_t(c2), historyByte(3)) & 0xFFFF) ^ uint32_t(c0));
  refiners_[1]->prefetchRow(cx1);
  refiners_[2]->prefetchRow(cx2);
  refiners_[3]->prefetchRow(cx3);

  if (!orderN_) {
    orderN_ = std::make_unique<OrderNModel>(cs.modelMemory);
    mixer_ = std::make_unique<NeuralMixer>(kMainMixerInputs, 1024, 4, 128);
  }
  NeuralMixer& m = *mixer_;
  m.train();
  m.add(256);

  if (!jpeg_) jpeg_ = std::make_unique<JpegPredictor>(cs.modelMemory);
  int32_t jpegActive = jpeg_->predict(m);
  if (!match_) match_ = std::make_unique<MatchPredictor>(cs.modelMemory);
  int32_t matchLength = match_->predict(m);
  if (!rgbImage_) rgbImage_ = std::make_unique<RgbImagePredictor>(cs.modelMemory);
  int32_t imageWidth = rgbImage_->predict(m);

  if (matchLength > 400) {
    lastMode_ = MixingMode::LongMatch;
    m.select(0, 8);
  } else if (jpegActive != 0) {
    lastMode_ = MixingMode::Jpeg;
    m.select(1, 8);
    m.select(cs.partialByte, 256);
    m.select(c1, 256);
  } else if (imageWidth != 0) {
    lastMode_ = MixingMode::Image;
    if (++imageColumn_ == 24) imageColumn_ = 0;
    m.select(2, 8);
    m.select(imageColumn_, 24);
    m.select((historyByte(uint32_t(imageWidth)) + historyByte(3)) >> 4, 32);
    m.select(cs.partialByte, 256);
  } else {
    lastMode_ = MixingMode::General;
    int32_t order = orderN_->predict(m);
    if (order > 7) order = 7;
    if (cs.modelMemory >= 131072) {
      if (!word_) word_ = std::make_unique<WordPredictor>(cs.modelMemory);
      word_->predict(m);
      if (!sparse_) sparse_ = std::make_unique<SparsePredictor>(cs.modelMemory);
      sparse_->predict(m);
      if (!bilevel_) bilevel_ = std::make_unique<BilevelImagePredictor>(cs.modelMemory);
      bilevel_->predict(m);
      if (cs.filterType == 1) {
        if (!x86_) x86_ = std::make_unique<X86Predictor>(cs.modelMemory);
        x86_->predict(m);
      }
      if (!record_) record_ = std::make_unique<RecordPredictor>(cs.modelMemory);
      record_->predict(m);
    }
    m.select(c1 + 8, 264);
    m.select(cs.partialByte, 256);
    m.select(order + 8 * (c1 >> 5) + 64 * (c1 == c2 ? 1 : 0), 128);
    m.select(c2, 256);
  }

  int32_t p0 = m.mix();

  // Refinement chain.
  refiners_[0]->train(y);
  int32_t p1 = (p0 + 3 * refiners_[0]->refine(p0, c0)) >> 2;
  refiners_[1]->train(y);
  int32_t q2 = refiners_[1]->refine(p1, cx1);
  refiners_[2]->train(y);
  int32_t q3 = refiners_[2]->refine(p1, cx2);
  refiners_[3]->train(y);
  int32_t q4 = refiners_[3]->refine(p1, cx3);
  return (q2 + 2 * q3 + q4 + 2) >> 2;
}

namespace {
BitPredictor* thePredictor = nullptr;
bool releaseRegistered = false;
void releasePredictor() {
  delete thePredictor;
  thePredictor = nullptr;
}
}  // namespace

BitPredictor* currentPredictor() { return thePredictor; }

int32_t predictorUpdate() {
  if (!thePredictor) {
    thePredictor = new BitPredictor();
    if (!releaseRegistered) {
      std::atexit(releasePredictor);
      releaseRegistered = true;
    }
  }
  return thePredictor->update();
}

void resetPredictor(int32_t modelMemory) {
  releasePredictor();
  initPrimitives();
  resetLaggedRandom();
  resetCodingState(modelMemory);
}

}  // namespace vokra
