// Start and flush of the arithmetic coder.
#include "coder/ArithmeticCoder.h"

namespace vokra {

// Loads a decoder's first four code bytes and ends an encoder's stream.
ArithmeticCoder::ArithmeticCoder(Mode mode, std::FILE* archive, BitModel& model,
                                 int64_t streamLength)
    : mode_(mode), archive_(archive), model_(&model), remaining_(streamLength) {
  if (mode_ == Decompress)
    for (int i = 0; i < 4; ++i) code_ = (code_ << 8) + uint32_t(readByte());
}

void ArithmeticCoder::flush() {
  // One byte is enough: low and high differ in their top byte here, so low's top byte followed by
  // 255s lies between them.
  if (mode_ == Compress) writeByte(int(low_ >> 24));
}

}  // namespace vokra
