// Specialised model: contexts of the last eight bytes that skip some of them:
// pairs of bytes at two distances, and each single byte at distance 1 to 8.
#pragma once

#include <cstdint>

#include "models/SplitPrediction.h"
#include "primitives/CodingState.h"
#include "primitives/HashedContextMap.h"
#include "primitives/NeuralMixer.h"

namespace vokra {

class SparsePredictor : public SplitPrediction<SparsePredictor> {
 public:
  static constexpr int32_t kContextsPerMap = 8;

  // Sizes its maps by the model memory of ctx.
  explicit SparsePredictor(CodingContext& ctx);

  // predict, in the halves of SplitPrediction.h: called once per bit after the coding state update;
  // at a byte boundary sets the 16 contexts, then adds 48 inputs from each map.
  void setContexts() {
    if (ctx_.state.bitPosition == 0) updateAtByteBoundary();
  }
  int32_t mix(NeuralMixer& mixer);

  // Inspection, for tests: the values last given to the pair map (0..7) and the
  // single-byte map (8..15).
  uint32_t context(int i) const { return contexts_[i]; }
  HashedContextMap& singleMap() { return singles_; }

 private:
  void updateAtByteBoundary();

  CodingContext& ctx_;
  uint32_t contexts_[2 * kContextsPerMap] = {};
  HashedContextMap pairs_;    // 4 * modelMemory bytes
  HashedContextMap singles_;  // modelMemory bytes
};

}  // namespace vokra
