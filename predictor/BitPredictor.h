// The predictor cycle: after every coded bit it updates the coding state and the
// history ring, lets every model learn and add its inputs, chooses the mixing
// mode and weight sets, mixes, refines, and returns the probability (0..4095)
// that the next bit is 1.  The order of every step is part of the format.
#pragma once

#include <cstdint>
#include <memory>

#include "coder/BitModel.h"
#include "primitives/CodingState.h"
#include "primitives/NeuralMixer.h"
#include "models/OrderNModel.h"
#include "primitives/ProbabilityRefiner.h"

namespace vokra {

class JpegPredictor;
class MatchPredictor;
class RgbImagePredictor;
class WordPredictor;
class SparsePredictor;
class BilevelImagePredictor;
class X86Predictor;
class RecordPredictor;

enum class MixingMode { General, LongMatch, Jpeg, Image };

// The mode of one bit from what the three every-bit models report: a match of
// more than 400 bytes wins over a JPEG scan, which wins over a 24-bit image.
inline MixingMode chooseMixingMode(int32_t matchLength, int32_t jpegActive, int32_t imageWidth) {
  if (matchLength > 400) return MixingMode::LongMatch;
  if (jpegActive != 0) return MixingMode::Jpeg;
  if (imageWidth != 0) return MixingMode::Image;
  return MixingMode::General;
}

// Selects the main mixer's weight sets for one bit of the given mode, from the
// session's coding state and history.  order is the capped number of known order-N
// contexts (general mode), imageColumn the already advanced column counter and
// imageWidth the row width (image mode).  Resulting sets:
//   long match: 0
//   JPEG:       1, 8 + partialByte, 264 + B(1)
//   image:      2, 8 + column, 32 + ((B(width) + B(3)) >> 4), 64 + partialByte
//   general:    8 + B(1), 264 + partialByte, 520 + order selector, 648 + B(2)
void selectWeightSets(const CodingContext& ctx, NeuralMixer& m, MixingMode mode, int32_t order,
                      int32_t imageColumn, int32_t imageWidth);

// The predictor of one coding session.  Its tables book into the memory account
// that was current when it was made.
class BitPredictor : public BitModel {
 public:
  // Input capacity of the main mixer.  The general path has at most 357 inputs;
  // while the 24-bit image model is active with a row width of 0 its 54 inputs
  // come on top (411, 416 with the zero fill), so the capacity is 416.  Weights
  // beyond a bit's input count are never read or trained, so the capacity
  // changes no prediction.
  static constexpr int32_t kMainMixerInputs = 416;

  explicit BitPredictor(CodingContext& ctx);
  ~BitPredictor() override;
  BitPredictor(const BitPredictor&) = delete;
  BitPredictor& operator=(const BitPredictor&) = delete;

  // Called once per coded bit with that bit: advances the coding state, runs
  // the models and returns the probability that the next bit is 1.
  int32_t update(int32_t bit) override;

  CodingContext& context() { return ctx_; }

  // Inspection, for tests.
  MixingMode lastMode() const { return lastMode_; }
  NeuralMixer* mainMixer() { return mixer_.get(); }
  OrderNModel* orderN() { return orderN_.get(); }
  RefinementChain* refiners() { return refiners_.get(); }
  int32_t imageColumn() const { return imageColumn_; }

 private:
  // The specialised models are created on their first call, in an order that
  // depends on the data (the x86 model only with the first x86 payload), and are
  // released in the reverse of that order.
  enum ModelSlot : uint8_t { kJpeg, kMatch, kRgbImage, kWord, kSparse, kBilevel, kX86, kRecord };
  template <typename T>
  T& model(std::unique_ptr<T>& slot, ModelSlot which) {
    if (!slot) {
      MemoryAccount::Binding booking(*account_);
      slot = std::make_unique<T>(ctx_);
      creationOrder_[createdModels_++] = which;
    }
    return *slot;
  }
  void releaseModel(ModelSlot which);
  void createCore();

  CodingContext& ctx_;
  MemoryAccount* account_;

  std::unique_ptr<RefinementChain> refiners_;
  std::unique_ptr<OrderNModel> orderN_;
  std::unique_ptr<NeuralMixer> mixer_;
  std::unique_ptr<JpegPredictor> jpeg_;
  std::unique_ptr<MatchPredictor> match_;
  std::unique_ptr<RgbImagePredictor> rgbImage_;
  std::unique_ptr<WordPredictor> word_;
  std::unique_ptr<SparsePredictor> sparse_;
  std::unique_ptr<BilevelImagePredictor> bilevel_;
  std::unique_ptr<X86Predictor> x86_;
  std::unique_ptr<RecordPredictor> record_;
  ModelSlot creationOrder_[8] = {};
  int32_t createdModels_ = 0;
  int32_t imageColumn_ = 0;
  MixingMode lastMode_ = MixingMode::General;
};

}  // namespace vokra
