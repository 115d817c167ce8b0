// Specialised model: data laid out in fixed-length records.  The distances
// between repeats of each byte value reveal the record length; contexts then
// come from the bytes one and two records back and the column in the record.
#pragma once

#include <cstdint>

#include "models/SplitPrediction.h"
#include "primitives/CodingState.h"
#include "primitives/HashedContextMap.h"
#include "primitives/NeuralMixer.h"
#include "primitives/Primitives.h"

namespace vokra {

// About 16 * log2(x) for any 32-bit x, in 0..511.
inline int32_t longLog(uint32_t x) {
  if (x >= (1u << 24)) return scaledLog(int32_t(x >> 16)) + 256;
  if (x >= (1u << 16)) return scaledLog(int32_t(x >> 8)) + 128;
  return scaledLog(int32_t(x));
}

class RecordPredictor : public SplitPrediction<RecordPredictor> {
 public:
  static constexpr int32_t kContexts = 7;
  // A candidate length replaces the record length once it has been confirmed
  // more than this many times.
  static constexpr int32_t kSwitchCount = 15;

  // Sizes its map by the model memory of ctx.
  explicit RecordPredictor(CodingContext& ctx);

  // predict, in the halves of SplitPrediction.h: called once per bit after the coding state update;
  // at a byte boundary updates the record length and sets the 7 contexts, then adds 42 inputs.
  void setContexts() {
    if (ctx_.state.bitPosition == 0) updateAtByteBoundary();
  }
  int32_t mix(NeuralMixer& mixer);

  // Inspection, for tests.
  int32_t recordLength() const { return recordLength_; }
  int32_t candidateLength(int i) const { return candidates_[i]; }
  int32_t candidateCount(int i) const { return counts_[i]; }
  uint32_t context(int i) const { return contexts_[i]; }

 private:
  void updateAtByteBoundary();

  CodingContext& ctx_;
  // Per byte value, the stream positions just after its last four occurrences
  // (newest first).
  AlignedArray<int32_t> lastSeen_[4];
  AlignedArray<int32_t> pairSeen_;  // per two-byte context, the position after it
  int32_t recordLength_ = 2;        // R
  int32_t candidates_[2] = {3, 4};  // L1, L2
  int32_t counts_[2] = {0, 0};      // K1, K2
  uint32_t contexts_[kContexts] = {};
  HashedContextMap map_;
};

}  // namespace vokra
