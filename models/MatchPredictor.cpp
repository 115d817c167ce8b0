// Specialised model: the most recent earlier occurrence of the last bytes; returns the match length at the byte start.
// Not built yet: adds no inputs and returns 0.
#include "models/MatchPredictor.h"

namespace vokra {

MatchPredictor::MatchPredictor(int32_t) {}

int32_t MatchPredictor::predict(NeuralMixer&) { return 0; }

}  // namespace vokra
