// The raw runs of the text transform, kept alike by encoder and decoder: after
// an escaped binary byte the next bytes pass through untransformed until a run
// of bytes without binary ones ends; text with many binary bytes switches to
// long runs of 128.
#pragma once

#include <cstdint>

#include "transforms/text/ZelOptions.h"

namespace vokra {

class RawRun {
 public:
  void reset(uint32_t options) {
    textOnly_ = (options & OPTION_TEXT_ONLY) != 0;
    remaining_ = 0;
    length_ = textOnly_ ? 8 : 32;
    binaryCount_ = 0;
  }

  bool active() const { return remaining_ > 0; }

  // After an escaped byte: a binary one starts a raw run.
  void afterEscape(int c) {
    if (!textOnly_ && isBinaryByte(c)) remaining_ = length_;
  }

  // Byte c at position passes within an active run; returns true when the run
  // ends with it.
  bool pass(int c, int32_t position) {
    if (!textOnly_ && isBinaryByte(c)) {
      remaining_ = length_;
      ++binaryCount_;
      return false;
    }
    if (--remaining_ != 0) return false;
    if (int64_t(binaryCount_) * 100 / (int64_t(position) + 5000) > 25) length_ = remaining_ = 128;
    return true;
  }

 private:
  bool textOnly_ = true;
  int32_t remaining_ = 0;
  int32_t length_ = 8;
  int32_t binaryCount_ = 0;
};

}  // namespace vokra
