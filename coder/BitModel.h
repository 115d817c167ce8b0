// The coder's view of a predictor: it is told every coded bit and answers with
// the probability (0..4095, in units of 1/4096) that the next bit is a 1.
#pragma once

#include <cstdint>

namespace vokra {

class BitModel {
 public:
  virtual ~BitModel() = default;
  // Called once after every coded bit with that bit.
  virtual int32_t update(int32_t bit) = 0;
};

}  // namespace vokra
