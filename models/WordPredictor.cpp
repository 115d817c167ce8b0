// Specialised model: text by whole words, the line column and the byte above.
// Not built yet: adds no inputs and returns 0.
#include "models/WordPredictor.h"

namespace vokra {

WordPredictor::WordPredictor(int32_t) {}

int32_t WordPredictor::predict(NeuralMixer&) { return 0; }

}  // namespace vokra
