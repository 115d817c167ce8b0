// Record model: byte-boundary detection of the record length, then the hashed
// context map at every bit.
#include "models/RecordPredictor.h"

namespace vokra {

RecordPredictor::RecordPredictor(CodingContext& ctx)
    : ctx_(ctx),
      lastSeen_{AlignedArray<int32_t>(256), AlignedArray<int32_t>(256), AlignedArray<int32_t>(256),
                AlignedArray<int32_t>(256)},
      pairSeen_(65536),
      map_(ctx, uint32_t(ctx.state.modelMemory) * 4u, kContexts) {}

void RecordPredictor::updateAtByteBoundary() {
  const CodingContext& ctx = ctx_;
  const int32_t pos = ctx.state.bytePosition;
  const uint32_t c = ctx.historyByte(1);
  const uint32_t c2 = ctx.historyByte(2);
  const uint32_t w = c | c2 << 8;
  int32_t* p1 = lastSeen_[0].data();
  int32_t* p2 = lastSeen_[1].data();
  int32_t* p3 = lastSeen_[2].data();
  int32_t* p4 = lastSeen_[3].data();

  // A distance counts when the byte's last four gaps agree; short distances
  // must also repeat five and six records back.
  const int32_t r = pos - p1[c];
  bool confirmed = r > 1 && r == p1[c] - p2[c] && r == p2[c] - p3[c] && r == p3[c] - p4[c];
  if (confirmed && r <= 15)
    confirmed =
        ctx.historyByte(uint32_t(5 * r + 1)) == c && ctx.historyByte(uint32_t(6 * r + 1)) == c;
  if (confirmed) {
    if (r == candidates_[0]) {
      ++counts_[0];
    } else if (r == candidates_[1]) {
      ++counts_[1];
    } else if (counts_[0] > counts_[1]) {
      candidates_[1] = r;
      counts_[1] = 1;
    } else {
      candidates_[0] = r;
      counts_[0] = 1;
    }
  }
  // L1 is tried first; a switch clears both counts, so L2 cannot follow in the
  // same step.
  if (counts_[0] > kSwitchCount && recordLength_ != candidates_[0]) {
    recordLength_ = candidates_[0];
    counts_[0] = counts_[1] = 0;
  }
  if (counts_[1] > kSwitchCount && recordLength_ != candidates_[1]) {
    recordLength_ = candidates_[1];
    counts_[0] = counts_[1] = 0;
  }

  // Record lengths are confirmed distances above 1, so R >= 2.
  const uint32_t R = uint32_t(recordLength_);
  const uint32_t col = uint32_t(pos) % R;
  const uint32_t above = ctx.historyByte(R);
  const uint32_t above2 = ctx.historyByte(2u * R);
  const uint32_t shortDistance = r < 255 ? uint32_t(r) : 255u;
  const uint32_t pairDistance = uint32_t(pos) - uint32_t(pairSeen_[w]);

  contexts_[0] = c << 8 | shortDistance;
  contexts_[1] = c << 17 | c2 << 9 | uint32_t(longLog(pairDistance) >> 2);
  contexts_[2] = c << 8 | above;
  contexts_[3] = above << 10 | R | above2 << 18;
  contexts_[4] = above << 10 | R | col << 18;
  contexts_[5] = c << 10 | R | col << 18;
  contexts_[6] = col | R << 12;
  for (int32_t i = 0; i < kContexts; ++i) map_.setContext(i, contexts_[i]);

  p4[c] = p3[c];
  p3[c] = p2[c];
  p2[c] = p1[c];
  p1[c] = pos;
  pairSeen_[w] = pos;
}

int32_t RecordPredictor::mix(NeuralMixer& mixer) {
  map_.mix(mixer);
  return 0;
}

}  // namespace vokra
