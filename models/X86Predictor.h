// Specialised model: x86 machine code: prefixes, opcodes and ModR/M-shaped bytes.
#pragma once

#include <cstdint>

#include "predictor/CodingState.h"
#include "predictor/NeuralMixer.h"

namespace vokra {

class X86Predictor {
 public:
  explicit X86Predictor(int32_t modelMemory);
  // Called once per bit after the coding state update; appends this model's
  // inputs to the mixer.
  int32_t predict(NeuralMixer& mixer);
};

}  // namespace vokra
