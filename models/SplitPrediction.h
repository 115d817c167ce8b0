// The two halves of a model's prediction of a bit: the predictor sets the
// contexts of every model (setContexts, which does its work at a byte
// boundary) before any of them mixes (mix), so that the maps' first buckets of
// a byte are fetched while the other models work.  predict() does both halves
// for a model used alone.
#pragma once

#include <cstdint>

#include "primitives/NeuralMixer.h"

namespace vokra {

template <typename Model>
class SplitPrediction {
 public:
  int32_t predict(NeuralMixer& mixer) {
    Model& model = static_cast<Model&>(*this);
    model.setContexts();
    return model.mix(mixer);
  }
};

}  // namespace vokra
