// Specialised model: 24-bit BMP and TIFF images detected by their headers; returns the row width in bytes while an image is active.
// Not built yet: adds no inputs and returns 0.
#include "models/RgbImagePredictor.h"

namespace vokra {

RgbImagePredictor::RgbImagePredictor(int32_t) {}

int32_t RgbImagePredictor::predict(NeuralMixer&) { return 0; }

}  // namespace vokra
