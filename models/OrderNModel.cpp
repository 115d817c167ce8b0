// Byte-boundary hash update and per-bit inputs of the general model.
#include "models/OrderNModel.h"

namespace vokra {

OrderNModel::OrderNModel(CodingContext& ctx)
    : ctx_(ctx),
      map_(ctx, uint32_t(ctx.state.modelMemory) * 32u, 9),
      run1_(ctx, uint32_t(ctx.state.modelMemory)),
      run2_(ctx, uint32_t(ctx.state.modelMemory)),
      run3_(ctx, uint32_t(ctx.state.modelMemory)) {}

void OrderNModel::setContexts() {
  if (ctx_.state.bitPosition != 0) return;
  uint32_t c = ctx_.historyByte(1);
  // Going downwards, each order extends the shorter hash from before this byte; upwards would fold
  // the new byte in repeatedly. The + 1 makes zero bytes count: two give 1 * 257 + 1 = 258 at
  // order 2.
  for (int i = 14; i >= 1; --i) orderHash_[i] = orderHash_[i - 1] * 257u + c + 1u;
  // Entry 0 stays zero, so context 0 ignores history.
  for (int i = 0; i <= 6; ++i) map_.setContext(i, orderHash_[i]);
  map_.setContext(7, orderHash_[8]);
  map_.setContext(8, orderHash_[14]);
  run1_.prefetch(orderHash_[7]);
  run2_.prefetch(orderHash_[10]);
  run3_.prefetch(orderHash_[12]);
  runContextsPending_ = true;
}

int32_t OrderNModel::mix(NeuralMixer& mixer) {
  // Looked up once per byte, before the run inputs are read; the hashes hold until the next
  // boundary.
  if (runContextsPending_) {
    run1_.setContext(orderHash_[7]);
    run2_.setContext(orderHash_[10]);
    run3_.setContext(orderHash_[12]);
    runContextsPending_ = false;
  }
  int32_t known = map_.mix(mixer);
  mixer.add(run1_.runInput());
  mixer.add(run2_.runInput());
  mixer.add(run3_.runInput());
  return known;
}

}  // namespace vokra
