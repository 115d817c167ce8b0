// Word model: byte-boundary update of the word and line state, then the hashed
// context map at every bit.
#include "models/WordPredictor.h"

namespace vokra {

WordPredictor::WordPredictor(CodingContext& ctx)
    : ctx_(ctx), map_(ctx, uint32_t(ctx.state.modelMemory) * 32u, kContexts) {}

void WordPredictor::updateAtByteBoundary() {
  const CodingContext& ctx = ctx_;
  const uint32_t pos = uint32_t(ctx.state.bytePosition);
  const uint32_t last = ctx.historyByte(1);
  uint32_t c = last;
  if (c >= 'A' && c <= 'Z') c += 32;
  if ((c >= 'a' && c <= 'z') || c >= 128) {
    words_[0] = words_[0] * 1052u + c;
    letters_ = letters_ * 15952u + c;
  } else {
    // Only the first non-letter after a word moves the word history.
    if (words_[0] != 0) {
      words_[4] = words_[3] * 11u;
      words_[3] = words_[2] * 7u;
      words_[2] = words_[1] * 5u;
      words_[1] = words_[0] * 3u;
      words_[0] = 0;
    }
    if (c == 10) {
      newline2_ = newline1_;
      newline1_ = int32_t(pos - 1u);
    }
  }
  // The newline positions never pass pos - 1, so the distance is at least 1.
  uint32_t col = pos - uint32_t(newline1_);
  if (col > 255) col = 255;
  const uint32_t above = ctx.history.at(uint32_t(newline2_) + col);
  const uint32_t h = words_[0] * 271u + last;

  const uint32_t* w = words_;
  contexts_[0] = h;
  contexts_[1] = w[0];
  contexts_[2] = w[1] + h;
  contexts_[3] = w[0] + 17u * w[1];
  contexts_[4] = w[2] + h;
  contexts_[5] = w[2] + w[1] + h;
  contexts_[6] = w[3] + h;
  contexts_[7] = w[4] + h;
  contexts_[8] = letters_ & 0xFFFFu;
  contexts_[9] = letters_ & 0xFFFFFu;
  contexts_[10] = above + 256u * col;
  contexts_[11] = 256u * col + last;
  contexts_[12] = 256u * last + above;
  contexts_[13] = col;
  for (int32_t i = 0; i < kContexts; ++i) map_.setContext(i, contexts_[i]);
}

int32_t WordPredictor::mix(NeuralMixer& mixer) {
  map_.mix(mixer);
  return 0;
}

}  // namespace vokra
