// The per-bit state that every model reads: the coding state (the bit just coded,
// the partial byte, positions, memory level, filter type) and the history ring
// holding every byte coded so far.  Both are single global instances, updated by
// the predictor once per coded bit before any model runs.
#pragma once

#include <cstdint>

#include "primitives/Primitives.h"

namespace vokra {

struct CodingState {
  int32_t bit = 0;           // the bit just coded
  int32_t partialByte = 1;   // bits of the current byte behind a leading 1
  uint32_t lastBytes = 0;    // last four whole bytes, newest in the low 8 bits
  int32_t bitPosition = 0;   // 0..7 bits of the current byte already coded
  int32_t bytePosition = 0;  // whole bytes coded since the start of the stream
  int32_t modelMemory = 0;   // 65536 << level; sizes every level-dependent table
  int32_t filterType = 0;    // 0 none, 1 x86, 2 and 3 text
};

extern CodingState codingState;

// Ring of 8 * modelMemory bytes; byte n of the stream is stored at n mod size.
class HistoryBuffer {
 public:
  // Creates (or recreates) the ring for the given modelMemory; accounted like an
  // AlignedArray.
  void create(int32_t modelMemory);
  void release();
  bool created() const { return data_.size() != 0; }
  uint32_t size() const { return uint32_t(data_.size()); }
  uint32_t mask() const { return mask_; }

  // Entry at absolute stream position n (modulo the size).
  uint8_t at(uint32_t n) const { return bytes_[n & mask_]; }
  uint8_t& at(uint32_t n) { return bytes_[n & mask_]; }
  uint8_t* data() { return bytes_; }

 private:
  AlignedArray<uint8_t> data_;
  uint8_t* bytes_ = nullptr;
  uint32_t mask_ = 0;
};

extern HistoryBuffer historyBuffer;

// The byte coded i bytes ago; historyByte(1) is the last whole byte.
inline uint8_t historyByte(uint32_t i) {
  return historyBuffer.at(uint32_t(codingState.bytePosition) - i);
}

// The coding-state step for the bit just coded (codingState.bit): shifts it into
// the partial byte and, at a byte boundary, stores the byte in the history ring.
inline void advanceCodingState() {
  CodingState& cs = codingState;
  cs.partialByte = 2 * cs.partialByte + cs.bit;
  if (cs.partialByte >= 256) {
    historyBuffer.at(uint32_t(cs.bytePosition)) = uint8_t(cs.partialByte);
    // 32-bit wrap-around, also for streams beyond 2 GiB.
    cs.bytePosition = int32_t(uint32_t(cs.bytePosition) + 1u);
    cs.lastBytes = (cs.lastBytes << 8) + uint32_t(cs.partialByte - 256);
    cs.partialByte = 1;
  }
  cs.bitPosition = (cs.bitPosition + 1) & 7;
}

// Resets the coding state and drops the history ring (used by tests that run
// several independent streams in one process).
void resetCodingState(int32_t modelMemory);

}  // namespace vokra
