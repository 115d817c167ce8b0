// Specialised model: text by whole words.  Contexts from the word being typed,
// the four words before it, a long hash of recent letters, and the column in the
// current line with the byte above it in the previous line.
#pragma once

#include <cstdint>

#include "models/SplitPrediction.h"
#include "primitives/CodingState.h"
#include "primitives/HashedContextMap.h"
#include "primitives/NeuralMixer.h"

namespace vokra {

class WordPredictor : public SplitPrediction<WordPredictor> {
 public:
  static constexpr int32_t kContexts = 14;

  // Sizes its map by the model memory of ctx.
  explicit WordPredictor(CodingContext& ctx);

  // predict, in the halves of SplitPrediction.h: called once per bit after the coding state update;
  // at a byte boundary sets the 14 contexts, then adds 6 inputs per context.
  void setContexts() {
    if (ctx_.state.bitPosition == 0) updateAtByteBoundary();
  }
  int32_t mix(NeuralMixer& mixer);

  // Inspection, for tests: word hashes (0 = current word), the letter hash, the
  // positions of the last two newlines, and the values last given to the map.
  uint32_t wordHash(int i) const { return words_[i]; }
  uint32_t letterHash() const { return letters_; }
  int32_t lastNewline() const { return newline1_; }
  int32_t newlineBefore() const { return newline2_; }
  uint32_t context(int i) const { return contexts_[i]; }
  HashedContextMap& contextMap() { return map_; }

 private:
  void updateAtByteBoundary();

  CodingContext& ctx_;
  uint32_t words_[5] = {};  // W0 (current word) .. W4
  uint32_t letters_ = 0;    // T: all letters, across word boundaries
  int32_t newline1_ = -2;   // N1: position of the most recent newline
  int32_t newline2_ = -3;   // N2: position of the newline before it
  uint32_t contexts_[kContexts] = {};
  HashedContextMap map_;
};

}  // namespace vokra
