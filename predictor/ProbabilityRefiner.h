// An adaptive piecewise-linear map from a probability (in the stretched domain)
// to a refined probability, one 33-point row per small context.
#pragma once

#include <cstdint>

#include "predictor/Primitives.h"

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
  void prefetchRow(int32_t cx) const {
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

}  // namespace vokra
