// Specialised model: baseline JPEG scans, decoded bit by bit in step with the coder; returns non-zero while a scan is modelled.
// Not built yet: adds no inputs and returns 0.
#include "models/JpegPredictor.h"

namespace vokra {

JpegPredictor::JpegPredictor(int32_t) {}

int32_t JpegPredictor::predict(NeuralMixer&) { return 0; }

}  // namespace vokra
