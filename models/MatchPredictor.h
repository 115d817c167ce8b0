// Specialised model: the most recent earlier occurrence of the last bytes; returns the match length at the byte start.
#pragma once

#include <cstdint>

#include "predictor/CodingState.h"
#include "predictor/NeuralMixer.h"

namespace vokra {

class MatchPredictor {
 public:
  explicit MatchPredictor(int32_t modelMemory);
  // Called once per bit after the coding state update; appends this model's
  // inputs to the mixer.
  int32_t predict(NeuralMixer& mixer);
};

}  // namespace vokra
