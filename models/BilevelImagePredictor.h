// Specialised model: 1-bit images with 216-byte rows (1728 pixels, most
// significant bit first).  Each bit is predicted from the pixels to its left and
// from the pixels at and around the same place in the three rows above.  It
// detects nothing and runs on all data in general mode at levels 1 and above.
#pragma once

#include <cstdint>

#include "primitives/CodingState.h"
#include "primitives/NeuralMixer.h"
#include "primitives/Primitives.h"
#include "primitives/StateMaps.h"

namespace vokra {

class BilevelImagePredictor {
 public:
  // Three context ranges: X0 below 0x100, X1 in 0x100..0x1FF, X2 in
  // 0x200..0x200 + 0xFFFF.
  static constexpr int32_t kHistorySize = 0x10200;
  static constexpr uint32_t kRowBytes = 216;

  explicit BilevelImagePredictor(CodingContext& ctx);
  // Called once per bit after the coding state update; appends 3 inputs.
  // Returns 0 (the caller does not use the result).
  int32_t predict(NeuralMixer& mixer);

  // Inspection, for tests.
  uint32_t row(int32_t i) const { return rows_[i]; }
  uint32_t context(int32_t j) const { return contexts_[j]; }
  uint8_t history(uint32_t i) const { return history_[i]; }

 private:
  CodingContext& ctx_;
  AlignedArray<uint8_t> history_;
  uint32_t rows_[4] = {0, 0, 0, 0};   // R0 (coded bits), R1..R3 (rows above)
  uint32_t contexts_[3] = {0, 0, 0};  // X0, X1, X2 of the last prediction
  AdaptiveStateMap maps_[3];
};

}  // namespace vokra
