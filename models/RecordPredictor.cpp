// Specialised model: fixed-length records found from repeated byte distances.
// Not built yet: adds no inputs and returns 0.
#include "models/RecordPredictor.h"

namespace vokra {

RecordPredictor::RecordPredictor(int32_t) {}

int32_t RecordPredictor::predict(NeuralMixer&) { return 0; }

}  // namespace vokra
