// Match model: a rolling hash of the last few bytes indexes a table of stream
// positions; a found position is verified backwards through the history ring and
// then followed byte by byte until a predicted bit is wrong.
#include "models/MatchPredictor.h"

namespace vokra {

MatchPredictor::MatchPredictor(CodingContext& ctx)
    : ctx_(ctx),
      positions_(ctx.state.modelMemory),
      hashMask_(uint32_t(ctx.state.modelMemory) - 1) {}

void MatchPredictor::updateAtByteBoundary() {
  const CodingContext& ctx = ctx_;
  const HistoryBuffer& history = ctx.history;
  const uint32_t pos = uint32_t(ctx.state.bytePosition);
  // 7976 = 8 * 997: each step shifts old bytes up by three bits, so the hash
  // forgets a byte once it has moved past the table size.
  matchHash_ = (matchHash_ * 7976u + ctx.historyByte(1) + 1u) & hashMask_;
  if (matchLength_ > 0) {
    // The match runs on unverified; the per-bit step checks the byte.
    ++matchLength_;
    ++matchPointer_;
  } else {
    matchPointer_ = positions_[matchHash_];
    // A pointer as far back as the ring size would compare the ring with itself.
    if (matchPointer_ != 0 && pos - matchPointer_ < history.size()) {
      while (matchLength_ < kMaxLength &&
             ctx.historyByte(uint32_t(matchLength_) + 1u) ==
                 history.at(matchPointer_ - uint32_t(matchLength_) - 1u))
        ++matchLength_;
    }
  }
  positions_[matchHash_] = pos;
  // May be kMaxLength + 1 for a byte while a capped match continues.
  lengthAtByteStart_ = matchLength_;
}

int32_t MatchPredictor::predict(NeuralMixer& mixer) {
  const CodingContext& ctx = ctx_;
  const CodingState& cs = ctx.state;
  if (cs.bitPosition == 0) updateAtByteBoundary();
  if (matchLength_ > kMaxLength) matchLength_ = kMaxLength;

  int32_t sign = 0;
  if (matchLength_ > 0) {
    const int32_t predicted = ctx.history.at(matchPointer_);
    // The byte just completed must be the one predicted; within a byte neither
    // side changes, so that comparison is needed at the boundary only.
    if ((cs.bitPosition == 0 && ctx.historyByte(1) != ctx.history.at(matchPointer_ - 1u)) ||
        ((predicted + 256) >> (8 - cs.bitPosition)) != cs.partialByte) {
      matchLength_ = 0;
    } else {
      sign = ((predicted >> (7 - cs.bitPosition)) & 1) ? 1 : -1;
    }
  }
  if (cs.bitPosition == 7) {
    // One bit before the boundary the next hash is one of two neighbours: start
    // fetching their entry of the table, which the boundary reads and writes.
    const uint32_t next = matchHash_ * 7976u + 2u * uint32_t(cs.partialByte - 128) + 1u;
    __builtin_prefetch(positions_.data() + (next & hashMask_), 1);
  }
  const int32_t shortLength = matchLength_ < 32 ? matchLength_ : 32;
  mixer.add(scaledLog(matchLength_) * 4 * sign);
  mixer.add(shortLength * 64 * sign);
  return lengthAtByteStart_;
}

}  // namespace vokra
