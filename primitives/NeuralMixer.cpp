// Mixing and training of the neural mixer.
#include "primitives/NeuralMixer.h"

namespace vokra {

// Turns integer inputs into a 12-bit probability and learns from the coded bit. Inputs and
// selections gathered by add and select feed mix, which computes one output per selected weight
// set and, if there is a final mixer, combines them through it. A later train corrects those same
// sets from the stored outputs and clears the counters, so it must run once the bit is known and
// before new inputs are added.
NeuralMixer::NeuralMixer(CodingContext& ctx, int32_t n, int32_t m, int32_t s, int32_t w)
    : cs_(ctx.state),
      n_((n + 7) & ~7),
      m_(m),
      s_(s),
      inputs_(n_),
      weights_(int32_t(int64_t(n_) * m)),
      selected_(s),
      outputs_(s) {
  for (int32_t i = 0; i < s_; ++i) outputs_[i] = 2048;
  for (int64_t i = 0; i < int64_t(n_) * m_; ++i) weights_[size_t(i)] = int16_t(w);
  if (s > 1) final_ = std::make_unique<NeuralMixer>(ctx, s, 1, 1, 32767);
}

int32_t NeuralMixer::mix() {
  mixedInputCount_ = inputCount_;
  while (inputCount_ & 7) add(0);
  if (final_) {
    // Must precede the adds below, since train resets the final mixer's input count. On the first
    // call nothing is selected there yet, so no weights change.
    final_->train();
    if (selectionCount_ == 4) {
      // The usual case: the four selected sets in one pass over the inputs.
      const int16_t* w[4];
      for (int k = 0; k < 4; ++k) w[k] = weights_.data() + size_t(selected_[k]) * n_;
      int32_t d[4];
      dotProduct4(inputs_.data(), w, inputCount_, d);
      for (int32_t i = 0; i < 4; ++i) {
        outputs_[i] = logistic(d[i] >> 5);
        final_->add(logit(outputs_[i]));
      }
    } else {
      for (int32_t i = 0; i < selectionCount_; ++i) {
        int32_t d =
            dotProduct(inputs_.data(), weights_.data() + size_t(selected_[i]) * n_, inputCount_);
        outputs_[i] = logistic(d >> 5);
        final_->add(logit(outputs_[i]));
      }
    }
    final_->select(0, 1);
    return final_->mix();
  }
  outputs_[0] = logistic(dotProduct(inputs_.data(), weights_.data(), inputCount_) >> 8);
  return outputs_[0];
}

void NeuralMixer::train() {
  const int32_t y = cs_.bit;
  const int32_t* sel = selected_.data();
  // A repeated set goes to the loop instead, where its second update starts from the weights the
  // first one left.
  if (selectionCount_ == 4 && sel[0] != sel[1] && sel[0] != sel[2] && sel[0] != sel[3] &&
      sel[1] != sel[2] && sel[1] != sel[3] && sel[2] != sel[3]) {
    // Four distinct sets (as selection ranges give them): trained in one pass.
    int16_t* w[4];
    int32_t err[4];
    for (int k = 0; k < 4; ++k) {
      w[k] = weights_.data() + size_t(sel[k]) * n_;
      // For y = 1 and an output of 3072 the error is 7 * (4096 - 3072) = 7168.
      err[k] = 7 * ((y << 12) - outputs_[k]);
    }
    trainWeights4(inputs_.data(), w, inputCount_, err);
  } else {
    for (int32_t i = 0; i < selectionCount_; ++i)
      trainWeights(inputs_.data(), weights_.data() + size_t(selected_[i]) * n_, inputCount_,
                   7 * ((y << 12) - outputs_[i]));
  }
  inputCount_ = 0;
  selectionCount_ = 0;
  selectionBase_ = 0;
}

}  // namespace vokra
