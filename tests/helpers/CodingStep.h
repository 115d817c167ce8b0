// Test helper: the predictor's coding-state step for one bit (partial byte,
// history ring, byte position, last bytes, bit position), for tests that drive a
// model or parser directly instead of through the whole predictor.
#pragma once

#include <cstdint>

#include "predictor/CodingState.h"

namespace vokra::test {

// The predictor's coding-state step for the bit y.
inline void advanceCodingState(int32_t y) {
  CodingState& cs = codingState;
  cs.bit = y;
  cs.partialByte = 2 * cs.partialByte + y;
  if (cs.partialByte >= 256) {
    historyBuffer.at(uint32_t(cs.bytePosition)) = uint8_t(cs.partialByte);
    // 32-bit wrap-around, as the predictor does.
    cs.bytePosition = int32_t(uint32_t(cs.bytePosition) + 1u);
    cs.lastBytes = (cs.lastBytes << 8) + uint32_t(cs.partialByte - 256);
    cs.partialByte = 1;
  }
  cs.bitPosition = (cs.bitPosition + 1) & 7;
}

}  // namespace vokra::test
