// The binary arithmetic coder: a carry-less coder on a 32-bit interval that
// codes each bit under the 12-bit probability the predictor left, and emits (or
// reads) whole bytes as soon as their value is settled.  One per coded stream.
#pragma once

#include <cstdint>

#include "coder/BitModel.h"
#include "platform/ByteSink.h"
#include "platform/ByteSource.h"

namespace vokra {

class ArithmeticCoder {
 public:
  enum Mode : int32_t { Compress = 0, Decompress = 1 };

  // Compression: the coded stream's bytes are put to `stream` as they settle.
  // The model is told every coded bit and gives the probability of the next.
  // A write that fails throws the sink's Failure.
  ArithmeticCoder(ByteSink& stream, BitModel& model);
  // Decompression: `stream` gives the coded stream from its first byte, and
  // the first four bytes are read at once.  The stream ends after streamLength
  // bytes (data behind it, such as a trailer, is not the coder's): reads beyond
  // count as reads past the end.  A read that fails throws the source's Failure.
  ArithmeticCoder(ByteSource& stream, BitModel& model, int64_t streamLength = INT64_MAX);

  int codeBit(int bit) {
    uint32_t r = high_ - low_;
    uint32_t q = uint32_t(probability + (probability < 2048 ? 1 : 0));
    uint32_t mid = low_ + (r >> 12) * q + (((r & 4095) * q) >> 12);
    if (mode_ == Decompress) bit = code_ <= mid ? 1 : 0;
    if (bit)
      high_ = mid;
    else
      low_ = mid + 1;
    probability = model_->update(bit);
    while (((low_ ^ high_) & 0xFF000000u) == 0) {
      if (mode_ == Compress) writeByte(int(high_ >> 24));
      low_ <<= 8;
      high_ = (high_ << 8) + 255;
      if (mode_ == Decompress) code_ = (code_ << 8) + uint32_t(readByte());
    }
    return bit;
  }

  int codeByte(int c) {
    int r = 0;
    for (int i = 7; i >= 0; --i) r = 2 * r + codeBit((c >> i) & 1);
    return r;
  }

  // Compression writes the top byte of low; decompression does nothing.
  void flush();

  Mode mode() const { return mode_; }
  // The current interval, for inspection in tests.
  uint32_t low() const { return low_; }
  uint32_t high() const { return high_; }
  // Bytes the decoder read past the end of the coded stream (each read as 255).
  int64_t bytesPastEnd() const { return pastEnd_; }

  // Bytes a decoder reads past the end of a complete stream.  Every
  // normalisation shift writes one byte when compressing and reads one when
  // decompressing, and both sides shift identically; the encoder adds the one
  // flush byte and the decoder reads four bytes at its start.  So a decoder that
  // has decoded everything that was coded has read exactly 3 bytes more than the
  // stream holds; more than that means the stream was cut short.
  static constexpr int64_t kCompleteStreamOverread = 3;

  // Decompression, after every coded bit has been decoded: true when the stream
  // ended exactly as a complete stream does.  Then the decoder has read the 3
  // bytes past the end (each 255) behind the flush byte, and since both sides
  // hold the same interval, that flush byte is the top byte of low: code is
  // (low's top byte, 255, 255, 255).  A stream cut short needs more bytes or
  // ends on another byte; bytes behind the flush byte replace the 255s.  Either
  // way the last bits decoded are wrong.
  bool decodedStreamIsComplete() const {
    return pastEnd_ == kCompleteStreamOverread && code_ == ((low_ & 0xFF000000u) | 0x00FFFFFFu);
  }

  int32_t probability = 2048;

 private:
  void writeByte(int c) { sink_->put(c); }
  int readByte() {
    int c = remaining_-- > 0 ? source_->get() : -1;
    if (c < 0) {
      remaining_ = 0;
      ++pastEnd_;
      return 255;
    }
    return c;
  }

  Mode mode_;
  ByteSink* sink_ = nullptr;      // compression
  ByteSource* source_ = nullptr;  // decompression
  uint32_t low_ = 0;
  uint32_t high_ = 0xFFFFFFFFu;
  uint32_t code_ = 0;
  BitModel* model_;
  int64_t pastEnd_ = 0;
  int64_t remaining_ = INT64_MAX;
};

}  // namespace vokra
