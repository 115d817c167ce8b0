// The gated neural mixer: models add 16-bit stretched inputs, the predictor
// selects weight sets by small contexts, each selected set gives a probability,
// and a small final mixer combines them.  Trained online after every bit.
#pragma once

#include <cstdint>
#include <memory>

#include "primitives/CodingState.h"
#include "primitives/MixerKernels.h"
#include "primitives/Primitives.h"

namespace vokra {

class NeuralMixer {
 public:
  // n inputs (rounded up to a multiple of 8), m weight sets, s selections per
  // bit, every weight starting at w.  With s > 1 a final mixer (s, 1, 1, 32767)
  // is created.
  NeuralMixer(CodingContext& ctx, int32_t n, int32_t m, int32_t s, int32_t w);

  void add(int32_t x) { inputs_[inputCount_++] = int16_t(x); }
  // Room for the next k inputs, for models that write many at once: the caller
  // stores exactly k values (as add would, truncated to 16 bits) through the
  // returned pointer.
  int16_t* reserveInputs(int32_t k) {
    int16_t* p = inputs_.data() + inputCount_;
    inputCount_ += k;
    return p;
  }
  void select(int32_t cx, int32_t range) {
    selected_[selectionCount_++] = selectionBase_ + cx;
    selectionBase_ += range;
  }
  int32_t mix();
  void train();

  int32_t inputCapacity() const { return n_; }
  int32_t weightSetCount() const { return m_; }
  int32_t inputCount() const { return inputCount_; }
  // Inputs the models added before the last mix padded them to a multiple of 8.
  int32_t mixedInputCount() const { return mixedInputCount_; }
  int32_t selectionCount() const { return selectionCount_; }
  int32_t selectedSet(int32_t i) const { return selected_[i]; }
  int32_t output(int32_t i) const { return outputs_[i]; }
  int16_t input(int32_t i) const { return inputs_[i]; }
  int16_t weight(int32_t set, int32_t i) const { return weights_[size_t(set) * n_ + i]; }
  NeuralMixer* finalMixer() { return final_.get(); }

 private:
  const CodingState& cs_;
  int32_t n_, m_, s_;
  AlignedArray<int16_t> inputs_;
  AlignedArray<int16_t> weights_;
  AlignedArray<int32_t> selected_;
  int32_t selectionCount_ = 0;
  int32_t selectionBase_ = 0;
  int32_t inputCount_ = 0;
  int32_t mixedInputCount_ = 0;
  AlignedArray<int32_t> outputs_;
  std::unique_ptr<NeuralMixer> final_;
};

}  // namespace vokra
