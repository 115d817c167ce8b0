// Specialised model: combinations of the last eight bytes that skip some of them.
#pragma once

#include <cstdint>

#include "predictor/CodingState.h"
#include "predictor/NeuralMixer.h"

namespace vokra {

class SparsePredictor {
 public:
  explicit SparsePredictor(int32_t modelMemory);
  // Called once per bit after the coding state update; appends this model's
  // inputs to the mixer.
  int32_t predict(NeuralMixer& mixer);
};

}  // namespace vokra
