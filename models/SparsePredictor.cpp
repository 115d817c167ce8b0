// Specialised model: combinations of the last eight bytes that skip some of them.
// Not built yet: adds no inputs and returns 0.
#include "models/SparsePredictor.h"

namespace vokra {

SparsePredictor::SparsePredictor(int32_t) {}

int32_t SparsePredictor::predict(NeuralMixer&) { return 0; }

}  // namespace vokra
