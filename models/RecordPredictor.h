// Specialised model: fixed-length records found from repeated byte distances.
#pragma once

#include <cstdint>

#include "predictor/CodingState.h"
#include "predictor/NeuralMixer.h"

namespace vokra {

class RecordPredictor {
 public:
  explicit RecordPredictor(int32_t modelMemory);
  // Called once per bit after the coding state update; appends this model's
  // inputs to the mixer.
  int32_t predict(NeuralMixer& mixer);
};

}  // namespace vokra
