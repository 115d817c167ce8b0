// Start and flush of the arithmetic coder.
#include "coder/ArithmeticCoder.h"

namespace vokra {

ArithmeticCoder::ArithmeticCoder(ByteSink& stream, BitModel& model)
    : mode_(Compress), sink_(&stream), model_(&model) {}

ArithmeticCoder::ArithmeticCoder(ByteSource& stream, BitModel& model, int64_t streamLength)
    : mode_(Decompress), source_(&stream), model_(&model), remaining_(streamLength) {
  // The first byte ends up on top; bytes missing from a very short stream read as 255.
  for (int i = 0; i < 4; ++i) code_ = (code_ << 8) + uint32_t(readByte());
}

void ArithmeticCoder::flush() {
  // Followed by the decoder's 255s, this byte gives a code within the final interval.
  if (mode_ == Compress) writeByte(int(low_ >> 24));
}

}  // namespace vokra
