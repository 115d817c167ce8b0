// Bilevel image model: shifts the coded bit and the bits one, two and three rows
// up into 32-bit registers and predicts from three contexts built from them.
#include "models/BilevelImagePredictor.h"

namespace vokra {

BilevelImagePredictor::BilevelImagePredictor(CodingContext& ctx)
    : ctx_(ctx),
      history_(kHistorySize),
      maps_{AdaptiveStateMap(ctx), AdaptiveStateMap(ctx), AdaptiveStateMap(ctx)} {}

int32_t BilevelImagePredictor::predict(NeuralMixer& mixer) {
  const CodingContext& ctx = ctx_;
  const CodingState& cs = ctx.state;
  const int32_t y = cs.bit;

  // Learn from the bit just coded in the contexts that predicted it.
  for (int j = 0; j < 3; ++j) history_[contexts_[j]] = StateTable::next(history_[contexts_[j]], y);

  // Bit k (counted from the most significant) of the byte one, two and three
  // rows up and one byte to the right of the byte now being coded.
  const int k = 7 - cs.bitPosition;
  rows_[0] = 2 * rows_[0] + uint32_t(y);
  rows_[1] = 2 * rows_[1] + ((ctx.historyByte(kRowBytes - 1) >> k) & 1u);
  rows_[2] = 2 * rows_[2] + ((ctx.historyByte(2 * kRowBytes - 1) >> k) & 1u);
  rows_[3] = 2 * rows_[3] + ((ctx.historyByte(3 * kRowBytes - 1) >> k) & 1u);

  const uint32_t r0 = rows_[0], r1 = rows_[1], r2 = rows_[2], r3 = rows_[3];
  contexts_[0] = (r0 & 0x7) | ((r1 >> 4) & 0x38) | ((r2 >> 3) & 0xC0);
  contexts_[1] =
      0x100 + ((r0 & 0x1) | ((r1 >> 4) & 0x3E) | ((r2 >> 2) & 0x40) | ((r3 >> 1) & 0x80));
  contexts_[2] =
      0x200 + ((r0 & 0x3F) ^ (r1 & 0x3FFE) ^ ((r2 << 2) & 0x7F00) ^ ((r3 << 5) & 0xF800));

  for (int j = 0; j < 3; ++j) {
    int32_t p = maps_[j].predict(history_[contexts_[j]]);
    mixer.add(logit(p >> 4));
  }
  return 0;
}

}  // namespace vokra
