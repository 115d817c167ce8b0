// The x86 call-address transform (filter type 1).  Near CALL and JMP (E8/E9)
// carry a displacement relative to the end of the instruction, so one target
// called from many places is written as many different byte strings.  The
// encoder replaces each displacement whose top byte is 00 or FF by the absolute
// target (displacement + position after the instruction), in 25-bit arithmetic
// so the change is exactly reversible; repeated calls then become repeated bytes.
//
// Encoded stream: file size n (4 bytes, big-endian), transform length t (4 bytes,
// big-endian; an instruction is transformed only if the position after it is
// below t, which stops the transform at the first embedded JFIF image), then the
// n bytes.  The file is handled in independent 64 KiB blocks: an instruction is
// transformed only when its opcode and displacement lie in one block.
//
// decode works one byte per call with five bytes of look-ahead, so it can pull
// its input straight from the arithmetic decoder.
#pragma once

#include <cstdint>

#include "coder/Filter.h"

namespace vokra {

class X86Filter : public Filter {
 public:
  using Filter::Filter;
  // Writes the encoded stream of the first length bytes of input (read twice:
  // it is rewound between the passes) to `encoded`.  Throws the failure of
  // inputEndedEarly if the input holds fewer bytes.
  void encode(ByteSource& input, int32_t length, ByteSink& encoded) override;
  // The next byte of the original file (0..255).  Reads 8 header bytes, then
  // at most one data byte per call once its queue is full, and never more data
  // bytes than the header's size; n calls on a valid stream read n + 8 bytes.
  int decode() override;

 private:
  int32_t readPosition_ = -8;    // -8..-1 in the header, then data bytes read
  int32_t dataSize_ = 0;         // n, from header bytes 0..3
  int32_t queueCount_ = 0;       // bytes waiting in queue (0..5)
  int32_t transformLength_ = 0;  // t, from header bytes 4..7
  uint8_t queue_[5] = {};        // queue_[0] newest .. queue_[4] oldest
};

}  // namespace vokra
