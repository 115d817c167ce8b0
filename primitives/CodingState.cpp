// The global coding state and history ring.
#include "primitives/CodingState.h"

#include <cstdlib>

namespace vokra {

CodingState codingState;
HistoryBuffer historyBuffer;

namespace {
void releaseHistory() { historyBuffer.release(); }
}  // namespace

void HistoryBuffer::release() {
  data_ = AlignedArray<uint8_t>();
  bytes_ = nullptr;
  mask_ = 0;
}

void HistoryBuffer::create(int32_t modelMemory) {
  static bool releaseRegistered = false;
  if (!releaseRegistered) {
    std::atexit(releaseHistory);
    releaseRegistered = true;
  }
  uint32_t n = uint32_t(modelMemory) * 8u;
  data_.allocate(int32_t(n));
  bytes_ = data_.data();
  mask_ = n - 1;
}

void resetCodingState(int32_t modelMemory) {
  codingState = CodingState();
  codingState.modelMemory = modelMemory;
  historyBuffer.create(modelMemory);
}

}  // namespace vokra
