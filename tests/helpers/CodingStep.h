// Test helper: the predictor's coding-state step (CodingContext::advance) bit by
// bit over whole bytes, for tests that drive a model or parser directly instead
// of through the whole predictor.
#pragma once

#include <cstdint>

#include "primitives/CodingState.h"

namespace vokra::test {

// The coding-state steps of the bits of c, most significant first; afterBit()
// runs after each step.
template <class AfterBit>
void advanceByte(CodingContext& ctx, uint8_t c, AfterBit&& afterBit) {
  for (int i = 7; i >= 0; --i) {
    ctx.advance((c >> i) & 1);
    afterBit();
  }
}

}  // namespace vokra::test
