// Specialised model: 1-bit images with 216-byte rows.
// Not built yet: adds no inputs and returns 0.
#include "models/BilevelImagePredictor.h"

namespace vokra {

BilevelImagePredictor::BilevelImagePredictor(int32_t) {}

int32_t BilevelImagePredictor::predict(NeuralMixer&) { return 0; }

}  // namespace vokra
