// Test helper: drives one specialised model directly, bit by bit, updating the
// driver's own coding context exactly as the predictor does, and collecting the
// model's inputs in a private mixer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "predictor/BitPredictor.h"
#include "primitives/CodingState.h"
#include "primitives/NeuralMixer.h"

namespace vokra::test {

template <class Model>
class ModelDriver {
 public:
  // Fresh coding state, history ring and random sequence at the given level.
  explicit ModelDriver(int level)
      : ctx_(modelMemoryForLevel(level)),
        mixer_(ctx_, BitPredictor::kMainMixerInputs, 1, 1, 0),
        model_(ctx_) {}

  // One bit: state update, then the model's call; returns the model's result.
  int32_t bit(int32_t y) {
    ctx_.advance(y);
    mixer_.train();  // empties the input list (no weight set is selected)
    result_ = model_.predict(mixer_);
    return result_;
  }
  void byte(uint8_t c) {
    for (int i = 7; i >= 0; --i) bit((c >> i) & 1);
  }
  void bytes(const std::vector<uint8_t>& s) {
    for (uint8_t c : s) byte(c);
  }
  void bytes(const std::string& s) {
    for (char c : s) byte(uint8_t(c));
  }

  Model& model() { return model_; }
  CodingContext& context() { return ctx_; }
  int32_t result() const { return result_; }
  // Inputs the model added at its last call.
  int32_t inputCount() const { return mixer_.inputCount(); }
  int32_t input(int i) const { return mixer_.input(i); }

 private:
  CodingContext ctx_;
  NeuralMixer mixer_;
  Model model_;
  int32_t result_ = 0;
};

}  // namespace vokra::test
