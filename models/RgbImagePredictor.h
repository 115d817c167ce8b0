// Specialised model: 24-bit BMP and TIFF images detected by their headers; returns the row width in bytes while an image is active.
#pragma once

#include <cstdint>

#include "predictor/CodingState.h"
#include "predictor/NeuralMixer.h"

namespace vokra {

class RgbImagePredictor {
 public:
  explicit RgbImagePredictor(int32_t modelMemory);
  // Called once per bit after the coding state update; appends this model's
  // inputs to the mixer.
  int32_t predict(NeuralMixer& mixer);
};

}  // namespace vokra
