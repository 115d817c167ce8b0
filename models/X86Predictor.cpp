// Specialised model: x86 machine code: prefixes, opcodes and ModR/M-shaped bytes.
// Not built yet: adds no inputs and returns 0.
#include "models/X86Predictor.h"

namespace vokra {

X86Predictor::X86Predictor(int32_t) {}

int32_t X86Predictor::predict(NeuralMixer&) { return 0; }

}  // namespace vokra
