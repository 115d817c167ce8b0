// A table remembering, for a long context, the byte that followed it last time
// and how many times in a row it did.  Slots of 4 bytes (16-bit check, count,
// byte) in buckets of 8 kept in most-recently-used order.
#pragma once

#include <cstdint>

#include "primitives/CodingState.h"
#include "primitives/Primitives.h"

namespace vokra {

class ByteRunMap {
 public:
  ByteRunMap(CodingContext& ctx, uint32_t sizeBytes);

  // Records the byte just completed for the previous context, then finds or
  // claims the slot of cx.
  void setContext(uint32_t cx);
  // Starts fetching the bucket of cx (a setContext of cx follows soon).  Always
  // inlined: a function that only prefetches counts as pure to the compiler,
  // which drops a call of one whose result is unused.
  __attribute__((always_inline)) void prefetch(uint32_t cx) const {
    __builtin_prefetch(table_.data() + size_t((cx * 8u) & slotMask_) * 4, 1);
  }

  // The stretched input for the current bit, from the session's partial byte.
  int32_t runInput() const {
    const CodingState& cs = ctx_.state;
    const uint8_t* s = table_.data() + cursor_;
    int32_t n = s[2], b = s[3];
    int32_t bp = cs.bitPosition;
    if (((b + 256) >> (8 - bp)) != cs.partialByte) return 0;
    return (((b >> (7 - bp)) & 1) ? 8 : -8) * scaledLog(n + 1);
  }

  // Inspection, for tests.
  uint32_t cursorSlot() const { return cursor_ / 4; }
  uint8_t* table() { return table_.data(); }
  uint32_t slotMask() const { return slotMask_; }

 private:
  CodingContext& ctx_;
  AlignedArray<uint8_t> table_;
  uint32_t slotMask_;
  uint32_t cursor_ = 0;  // byte offset of the current slot
  void find(uint32_t cx);
};

}  // namespace vokra
