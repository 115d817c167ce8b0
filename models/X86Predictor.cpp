// x86 code model: byte-boundary contexts from the last fourteen bytes, then the
// hashed context map at every bit.
#include "models/X86Predictor.h"

namespace vokra {

X86Predictor::X86Predictor(CodingContext& ctx)
    : ctx_(ctx), map_(ctx, uint32_t(ctx.state.modelMemory) * 2u, kContexts) {}

void X86Predictor::updateAtByteBoundary() {
  // b[0] is the ring slot the current byte will fill: it still holds the byte
  // one ring length back (0 while the stream is shorter than the ring).
  uint32_t b[kContexts + 3];
  for (uint32_t i = 0; i < kContexts + 3; ++i) b[i] = ctx_.historyByte(i);
  uint32_t prefix[kContexts + 3];
  for (uint32_t i = 2; i < kContexts + 3; ++i) prefix[i] = x86PrefixCode(b[i]);

  for (uint32_t i = 0; i < kContexts; ++i) {
    uint32_t v = prefix[i + 2] | prefix[i + 3] << 2 | b[i + 1] << 4 | (b[i] & 0xC7u) << 12;
    if (i > 4) v |= b[1] << 20;
    contexts_[i] = v;
    map_.setContext(int32_t(i), v);
  }
}

int32_t X86Predictor::mix(NeuralMixer& mixer) {
  map_.mix(mixer);
  return 0;
}

}  // namespace vokra
