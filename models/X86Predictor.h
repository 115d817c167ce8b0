// Specialised model: 32-bit x86 machine code.  For each of the last twelve byte
// positions a context combines the bytes there with flags for the instruction
// prefixes before them (0x0F escape, 0x66 operand size, 0x67 address size) and
// the mod and r/m fields of a ModR/M-shaped byte.
#pragma once

#include <cstdint>

#include "models/SplitPrediction.h"
#include "primitives/CodingState.h"
#include "primitives/HashedContextMap.h"
#include "primitives/NeuralMixer.h"

namespace vokra {

// 1 for the two-byte opcode escape 0x0F, 2 for 0x66, 3 for 0x67, otherwise 0.
inline uint32_t x86PrefixCode(uint32_t b) {
  return b == 0x0F ? 1u : b == 0x66 ? 2u : b == 0x67 ? 3u : 0u;
}

class X86Predictor : public SplitPrediction<X86Predictor> {
 public:
  static constexpr int32_t kContexts = 12;

  // Sizes its map by the model memory of ctx.
  explicit X86Predictor(CodingContext& ctx);

  // predict, in the halves of SplitPrediction.h: called once per bit after the coding state update;
  // at a byte boundary sets the 12 contexts, then adds 72 inputs.
  void setContexts() {
    if (ctx_.state.bitPosition == 0) updateAtByteBoundary();
  }
  int32_t mix(NeuralMixer& mixer);

  // Inspection, for tests: the values last given to the map.
  uint32_t context(int i) const { return contexts_[i]; }

 private:
  void updateAtByteBoundary();

  CodingContext& ctx_;
  uint32_t contexts_[kContexts] = {};
  HashedContextMap map_;
};

}  // namespace vokra
