// The coding session.
#include "archive/stream/Session.h"

namespace vokra {

Session::Session(int level, Reporter* reporter, int64_t memoryLimit)
    : level_(level), reporter_(reporter ? reporter : &silent_) {
  memory_.setLimit(memoryLimit);
  MemoryAccount::Binding booking(memory_);
  context_ = std::make_unique<CodingContext>(modelMemoryForLevel(level), reporter_);
  predictor_ = std::make_unique<BitPredictor>(*context_);
  text_.reporter = reporter_;
}

// The delegated constructor has finished by the time the coder starts, so if that throws, the
// destructor still runs and releases the tables.
Session::Session(int level, ByteSink& stream, Reporter* reporter, int64_t memoryLimit)
    : Session(level, reporter, memoryLimit) {
  startEncoding(stream);
}

Session::Session(int level, ByteSource& stream, Reporter* reporter, int64_t memoryLimit)
    : Session(level, reporter, memoryLimit) {
  startDecoding(stream);
}

void Session::startEncoding(ByteSink& stream) {
  coder_ = std::make_unique<ArithmeticCoder>(stream, *predictor_);
}

void Session::startDecoding(ByteSource& stream, int64_t streamLength) {
  coder_ = std::make_unique<ArithmeticCoder>(stream, *predictor_, streamLength);
}

Session::~Session() {
  MemoryAccount::Binding booking(memory_);
  coder_.reset();
  predictor_.reset();
  context_.reset();
}

bool Session::ScratchCharge::charge(int64_t bytes, bool spillable) {
  const int64_t limit = account_.limit();
  // With a limit of 0, charges are booked but not refused. When the level's reserve exceeds the
  // limit, the difference is negative and spillable buffers get no memory.
  if (limit > 0 && ((spillable && charged_ + bytes > limit - levelMemory_) ||
                    account_.allocated() + bytes > limit))
    return false;
  account_.add(bytes);
  charged_ += bytes;
  return true;
}

// Expects the byte count that charge() granted: charged_ decides how much later spillable buffers
// may keep.
void Session::ScratchCharge::discharge(int64_t bytes) {
  account_.remove(bytes);
  charged_ -= bytes;
}

FilterType Session::codeTypeByte(FilterType type) {
  // A decoder cannot know the record's type before this byte, so both directions code it under
  // None; the previous record's type must not linger.
  setFilterType(FilterType::None);
  const FilterType coded = filterTypeOf(coder_->codeByte(typeByte(type)));
  setFilterType(coded);
  return coded;
}

}  // namespace vokra
