// An adaptive piecewise-linear map from a probability (in the stretched domain)
// to a refined probability, one 33-point row per small context.
#pragma once

#include <cstdint>

#include "primitives/Primitives.h"

namespace vokra {

class ProbabilityRefiner {
 public:
  explicit ProbabilityRefiner(int32_t contexts);

  // Trains the two entries used by the last refine toward the bit y.
  void train(int32_t y) {
    int32_t g = 65536 * y + 256 * y - 2 * y;
    int32_t t = table_[last_];
    table_[last_] = uint16_t(t + ((g - t) >> 8));
    t = table_[last_ + 1];
    table_[last_ + 1] = uint16_t(t + ((g - t) >> 8));
  }
  // p is a 12-bit probability, cx < contexts.
  int32_t refine(int32_t p, int32_t cx) {
    int32_t s = logit(p);
    int32_t w = s & 127;
    int32_t lo = (s + 2048) >> 7;
    last_ = lo + cx * 33;
    return (table_[last_] * (128 - w) + table_[last_ + 1] * w) >> 11;
  }
  // Starts fetching the row of context cx (a refine of cx follows soon).
  // Always inlined: a function that only prefetches counts as pure to the
  // compiler, and a call of a pure function whose result is unused is dropped.
  __attribute__((always_inline)) void prefetchRow(int32_t cx) const {
    const uint16_t* row = table_.data() + size_t(cx) * 33;
    __builtin_prefetch(row);
    __builtin_prefetch(row + 32);
  }
  int32_t entry(int32_t i) const { return table_[i]; }
  int32_t lastIndex() const { return last_; }

 private:
  int32_t last_ = 0;
  int32_t contexts_;
  AlignedArray<uint16_t> table_;
};

// The predictor's chain of four refiners.  The first refines the mixer output in
// the context of the partial byte and is averaged 3:1 with its input; the other
// three all refine that average (not each other's output), in the contexts of one,
// two and three preceding bytes, and are averaged with weights 1:2:1.  The
// refiners are created in the order first, second, third, fourth.
class RefinementChain {
 public:
  RefinementChain() : first_(256), second_(65536), third_(65536), fourth_(65536) {}

  // The rows the three large refiners read for one bit: c0 the partial byte,
  // c1..c3 the last three whole bytes.
  struct Rows {
    int32_t second, third, fourth;
  };
  static Rows rowsOf(int32_t c0, uint32_t c1, uint32_t c2, uint32_t c3) {
    return {c0 + 256 * int32_t(c1), int32_t((contextHash(c1, c2) & 0xFFFFu) ^ uint32_t(c0)),
            int32_t((contextHash(c1, c2, c3) & 0xFFFFu) ^ uint32_t(c0))};
  }

  // Starts fetching those rows (4 MB tables, read at random): called as soon as
  // the contexts are known, long before the mixer output is.
  // (Always inlined, like prefetchRow.)
  __attribute__((always_inline)) void prefetch(const Rows& rows) const {
    second_.prefetchRow(rows.second);
    third_.prefetchRow(rows.third);
    fourth_.prefetchRow(rows.fourth);
  }

  // y is the bit just coded, c0 the partial byte after it and rows those of the
  // same bit.  Returns the final probability (0..4095, not clamped).
  int32_t refine(int32_t p0, int32_t y, int32_t c0, const Rows& rows) {
    first_.train(y);
    int32_t p1 = (p0 + 3 * first_.refine(p0, c0)) >> 2;
    second_.train(y);
    int32_t q2 = second_.refine(p1, rows.second);
    third_.train(y);
    int32_t q3 = third_.refine(p1, rows.third);
    fourth_.train(y);
    int32_t q4 = fourth_.refine(p1, rows.fourth);
    return (q2 + 2 * q3 + q4 + 2) >> 2;
  }

  ProbabilityRefiner& stage(int i) {
    return i == 0 ? first_ : i == 1 ? second_ : i == 2 ? third_ : fourth_;
  }

 private:
  ProbabilityRefiner first_, second_, third_, fourth_;
};

}  // namespace vokra
