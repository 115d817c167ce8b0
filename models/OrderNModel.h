// The general model: running hashes of the last 1..14 bytes feed one hashed
// context map of nine contexts and three byte run maps.  Runs only in the
// predictor's general mode.
#pragma once

#include <cstdint>

#include "primitives/ByteRunMap.h"
#include "primitives/HashedContextMap.h"
#include "primitives/NeuralMixer.h"

namespace vokra {

class OrderNModel {
 public:
  // Sizes its tables by the model memory of ctx.
  explicit OrderNModel(CodingContext& ctx);

  // Adds 57 inputs; returns the map's number of known contexts.
  int32_t predict(NeuralMixer& mixer) {
    setContexts();
    return mix(mixer);
  }
  // The two halves of predict, as in the specialised models: at a byte
  // boundary the hashes and the map's contexts (the run maps' buckets are only
  // fetched; their lookups wait for mix), then the inputs.
  void setContexts();
  int32_t mix(NeuralMixer& mixer);

  uint32_t orderHash(int i) const { return orderHash_[i]; }
  HashedContextMap& contextMap() { return map_; }
  ByteRunMap& runMap(int i) { return i == 0 ? run1_ : i == 1 ? run2_ : run3_; }

 private:
  CodingContext& ctx_;
  uint32_t orderHash_[15] = {};
  bool runContextsPending_ = false;
  HashedContextMap map_;
  ByteRunMap run1_, run2_, run3_;
};

}  // namespace vokra
