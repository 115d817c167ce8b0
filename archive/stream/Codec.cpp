// The coding session.
#include "archive/stream/Codec.h"

namespace vokra {

Codec::Codec(int level, Reporter* reporter, int64_t memoryLimit)
    : level_(level), reporter_(reporter ? reporter : &silent_) {
  memory_.setLimit(memoryLimit);
  // The limit is set before this binding, so the tables made below are booked to this account and
  // held to its limit from the start.
  MemoryAccount::Binding booking(memory_);
  context_ = std::make_unique<CodingContext>(modelMemoryForLevel(level), reporter_);
  predictor_ = std::make_unique<BitPredictor>(*context_);
  text_.reporter = reporter_;
}

Codec::Codec(int level, ByteSink& stream, Reporter* reporter, int64_t memoryLimit)
    : Codec(level, reporter, memoryLimit) {
  startEncoding(stream);
}

Codec::Codec(int level, ByteSource& stream, Reporter* reporter, int64_t memoryLimit)
    : Codec(level, reporter, memoryLimit) {
  startDecoding(stream);
}

void Codec::startEncoding(ByteSink& stream) {
  coder_ = std::make_unique<ArithmeticCoder>(stream, *predictor_);
}

void Codec::startDecoding(ByteSource& stream, int64_t streamLength) {
  coder_ = std::make_unique<ArithmeticCoder>(stream, *predictor_, streamLength);
}

Codec::~Codec() {
  // Frees in the reverse of the order of making, since the coder was built on the predictor and
  // the predictor on the context; the binding books the releases to the same account.
  MemoryAccount::Binding booking(memory_);
  coder_.reset();
  predictor_.reset();
  context_.reset();
}

bool Codec::ScratchCharge::charge(int64_t bytes, bool spillable) {
  const int64_t limit = account_.limit();
  // With a limit of 100, 60 reserved for the level and 30 charged, a spillable 20 is refused (50 >
  // 40); one that cannot spill passes while the account holds at most 80. A refusal changes
  // neither counter.
  if (limit > 0 && ((spillable && charged_ + bytes > limit - levelMemory_) ||
                    account_.allocated() + bytes > limit))
    return false;
  account_.add(bytes);
  charged_ += bytes;
  return true;
}

void Codec::ScratchCharge::discharge(int64_t bytes) {
  account_.remove(bytes);
  charged_ -= bytes;
}

FilterType Codec::codeTypeByte(FilterType type) {
  setFilterType(FilterType::None);
  const FilterType coded = filterTypeOf(coder_->codeByte(typeByte(type)));
  setFilterType(coded);
  return coded;
}

}  // namespace vokra
