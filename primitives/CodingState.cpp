// The coding context of one session.
#include "primitives/CodingState.h"

namespace vokra {

// Sizes the history ring at eight times the model memory, which must be a power of two because
// positions wrap by masking.
HistoryBuffer::HistoryBuffer(int32_t modelMemory) {
  uint32_t n = uint32_t(modelMemory) * 8u;
  data_.allocate(int32_t(n));
  bytes_ = data_.data();
  mask_ = n - 1;
}

CodingContext::CodingContext(int32_t modelMemory, Reporter* reporter)
    : history(modelMemory), reporter_(reporter ? reporter : &silent_) {
  state.modelMemory = modelMemory;
}

}  // namespace vokra
