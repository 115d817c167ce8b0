// Sparse model: byte-boundary contexts from the last eight bytes, then two hashed
// context maps at every bit.
#include "models/SparsePredictor.h"

namespace vokra {

SparsePredictor::SparsePredictor(CodingContext& ctx)
    : ctx_(ctx),
      pairs_(ctx, uint32_t(ctx.state.modelMemory) * 4u, kContextsPerMap),
      singles_(ctx, uint32_t(ctx.state.modelMemory), kContextsPerMap) {}

void SparsePredictor::updateAtByteBoundary() {
  const CodingContext& ctx = ctx_;
  const uint32_t c4 = ctx.state.lastBytes;  // B(1) in the low byte .. B(4)
  uint32_t b[9];
  for (uint32_t i = 1; i <= 8; ++i) b[i] = ctx.historyByte(i);

  uint32_t* cx = contexts_;
  cx[0] = c4 & 0x00FF00FFu;  // B(1), B(3)
  cx[1] = c4 & 0xFF0000FFu;  // B(1), B(4)
  cx[2] = b[1] | b[5] << 8;
  cx[3] = b[1] | b[6] << 8;
  cx[4] = c4 & 0x00FFFF00u;  // B(2), B(3)
  cx[5] = c4 & 0xFF00FF00u;  // B(2), B(4)
  cx[6] = b[3] | b[6] << 8;
  cx[7] = b[4] | b[8] << 8;
  // Equal bytes at different distances stay apart: the map spreads each value
  // with its slot number.
  for (uint32_t i = 0; i < 8; ++i) cx[8 + i] = b[i + 1];

  for (int32_t i = 0; i < kContextsPerMap; ++i) {
    pairs_.setContext(i, cx[i]);
    singles_.setContext(i, cx[kContextsPerMap + i]);
  }
}

int32_t SparsePredictor::mix(NeuralMixer& mixer) {
  pairs_.mix(mixer);
  singles_.mix(mixer);
  return 0;
}

}  // namespace vokra
