// Specialised model: finds the most recent earlier place whose preceding bytes
// equal the bytes just coded and predicts the byte that followed there.  Returns
// the match length as it stood at the last byte boundary, which the predictor
// uses to switch to its one-selection mode during very long matches.
#pragma once

#include <cstdint>

#include "primitives/CodingState.h"
#include "primitives/NeuralMixer.h"
#include "primitives/Primitives.h"

namespace vokra {

class MatchPredictor {
 public:
  // Longest match the model counts; the per-bit step keeps matchLength at most this.
  static constexpr int32_t kMaxLength = 2047;

  // Sizes its table by the model memory of ctx.
  explicit MatchPredictor(CodingContext& ctx);

  // Called once per bit after the coding state update; appends two inputs and
  // returns the length at byte start.
  int32_t predict(NeuralMixer& mixer);

  // Inspection, for tests.
  uint32_t matchHash() const { return matchHash_; }
  uint32_t matchPointer() const { return matchPointer_; }
  int32_t matchLength() const { return matchLength_; }

 private:
  void updateAtByteBoundary();

  CodingContext& ctx_;
  AlignedArray<uint32_t> positions_;  // per hash: the stream position after its last occurrence
  uint32_t hashMask_;                 // modelMemory - 1
  uint32_t matchHash_ = 0;
  uint32_t matchPointer_ = 0;  // position of the predicted byte; 0 = never set
  int32_t matchLength_ = 0;
  int32_t lengthAtByteStart_ = 0;
};

}  // namespace vokra
