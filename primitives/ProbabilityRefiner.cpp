// Construction of a refiner: every row starts as the logistic curve.
#include "primitives/ProbabilityRefiner.h"

#include <algorithm>
#include <cstring>

namespace vokra {

ProbabilityRefiner::ProbabilityRefiner(int32_t contexts)
    : contexts_(contexts), table_(contexts * 33) {
  uint16_t* t = table_.data();
  for (int j = 0; j < 33; ++j) t[j] = uint16_t(16 * logistic((j - 16) * 128));
  // Every further row is a copy of the first, doubled block by block.
  size_t filled = 33, total = size_t(contexts_) * 33;
  while (filled < total) {
    size_t n = std::min(filled, total - filled);
    std::memcpy(t + filled, t, n * sizeof(uint16_t));
    filled += n;
  }
}

}  // namespace vokra
