// Construction of a refiner: every row starts as the logistic curve.
#include "predictor/ProbabilityRefiner.h"

namespace vokra {

ProbabilityRefiner::ProbabilityRefiner(int32_t contexts)
    : contexts_(contexts), table_(contexts * 33) {
  uint16_t row[33];
  for (int j = 0; j < 33; ++j) row[j] = uint16_t(16 * logistic((j - 16) * 128));
  for (int32_t c = 0; c < contexts_; ++c)
    for (int j = 0; j < 33; ++j) table_[size_t(c) * 33 + j] = row[j];
}

}  // namespace vokra
