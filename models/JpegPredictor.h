// Specialised model: baseline JPEG scans, decoded bit by bit in step with the coder; returns non-zero while a scan is modelled.
#pragma once

#include <cstdint>

#include "predictor/CodingState.h"
#include "predictor/NeuralMixer.h"

namespace vokra {

class JpegPredictor {
 public:
  explicit JpegPredictor(int32_t modelMemory);
  // Called once per bit after the coding state update; appends this model's
  // inputs to the mixer.
  int32_t predict(NeuralMixer& mixer);
};

}  // namespace vokra
