// Bit-history states and the probability maps that learn from them: the constant
// 256-state machine, AdaptiveStateMap (one probability per state) and
// DirectProbabilityMap (a probability per context value and partial byte).
#pragma once

#include <cstdint>

#include "primitives/CodingState.h"
#include "primitives/Primitives.h"

namespace vokra {

struct StateRow {
  uint8_t next0, next1, zeros, ones;
};
extern const StateRow kStateTable[256];

namespace StateTable {
inline uint8_t next(int state, int bit) {
  return bit ? kStateTable[state].next1 : kStateTable[state].next0;
}
inline int zeroCount(int state) { return kStateTable[state].zeros; }
inline int oneCount(int state) { return kStateTable[state].ones; }
}  // namespace StateTable

// One 16-bit probability per bit-history state, trained at rate 1/256.  Learns
// the bit just coded from the coding state of its session.
class AdaptiveStateMap {
 public:
  explicit AdaptiveStateMap(CodingContext& ctx);
  // Trains the entry returned last time toward the bit just coded, then returns
  // the entry of the given state (probability of a 1 in units of 1/65536).
  int32_t predict(int state) {
    const int32_t y = cs_.bit;
    int32_t t = table_[last_];
    table_[last_] = uint16_t(t + (((y << 16) - t + 128) >> 8));
    last_ = state;
    return table_[state];
  }
  int32_t entry(int state) const { return table_[state]; }
  static int32_t initialEntry(int state);
  // The 256 entries, for loops that run many maps at once and keep the
  // reference to the last entry themselves (the hashed context map).
  uint16_t* entries() { return table_.data(); }

 private:
  const CodingState& cs_;
  AlignedArray<uint16_t> table_;
  int32_t last_ = 0;
};

// N 16-bit probabilities (N a multiple of 256), one per context base + partial
// byte, trained at rate 1/128.  Reads the bit just coded and the partial byte
// from the coding state of its session.
class DirectProbabilityMap {
 public:
  DirectProbabilityMap(CodingContext& ctx, int32_t n);
  void setContext(uint32_t v) { base_ = (v * 256u) & uint32_t(size_ - 256); }
  int32_t predict() {
    const CodingState& cs = cs_;
    int32_t y = cs.bit;
    int32_t t = table_[last_];
    table_[last_] = uint16_t(t + (((y << 16) - t + 64) >> 7));
    last_ = base_ + uint32_t(cs.partialByte);
    return table_[last_];
  }
  uint32_t base() const { return base_; }
  int32_t entry(uint32_t i) const { return table_[i]; }

 private:
  const CodingState& cs_;
  AlignedArray<uint16_t> table_;
  int32_t size_;
  uint32_t base_ = 0;
  uint32_t last_ = 0;
};

}  // namespace vokra
