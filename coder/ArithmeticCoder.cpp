// Start and flush of the arithmetic coder.
#include "coder/ArithmeticCoder.h"

#include "predictor/BitPredictor.h"

namespace vokra {

ArithmeticCoder::ArithmeticCoder(Mode mode, std::FILE* archive, UpdateFn update)
    : mode_(mode), archive_(archive), update_(update ? update : predictorUpdate) {
  if (mode_ == Decompress)
    for (int i = 0; i < 4; ++i) code_ = (code_ << 8) + uint32_t(readByte());
}

void ArithmeticCoder::flush() {
  if (mode_ == Compress) writeByte(int(low_ >> 24));
}

}  // namespace vokra
