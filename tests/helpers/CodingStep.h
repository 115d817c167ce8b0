// Test helper: the predictor's coding-state step for one bit (partial byte,
// history ring, byte position, last bytes, bit position), for tests that drive a
// model or parser directly instead of through the whole predictor.
#pragma once

#include <cstdint>

#include "primitives/CodingState.h"

namespace vokra::test {

// The predictor's coding-state step for the bit y.
inline void advanceCodingState(int32_t y) {
  codingState.bit = y;
  vokra::advanceCodingState();
}

}  // namespace vokra::test
