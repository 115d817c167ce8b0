// Side-channel range coder of the line-break choices.
#include "transforms/text/RangeCoder.h"

namespace vokra {

// Codes two-way choices by narrowing a 32-bit range, for line breaks in proportion to the counts
// of a model context. The encoder adds the share below a choice to low_, the decoder subtracts it
// from code_. Both adapt the counts after coding, so the decoder must repeat the same calls in the
// same order on a model that started alike. Encoding runs from resetEncoder to finish, decoding
// from start or startEmpty.
void RangeCoder::resetEncoder() {
  low_ = 0;
  range_ = 0xFFFFFFFFu;
  cache_ = 0;
  pendingFF_ = 0;
  output_.clear();
  output_.reserve(10240);
  choices_ = 0;
}

void RangeCoder::update(EolModel& model, int32_t index, bool isBreak) {
  (isBreak ? model.breakCount : model.spaceCount)[index] += 4;
  // Holds the sum at 32767 or less, so dividing a range of at least 2^24 by it gives 512 or more,
  // never 0. Rounding up keeps both counts at 1 or above.
  if (model.spaceCount[index] + model.breakCount[index] > 0x7FFF) {
    model.spaceCount[index] = (model.spaceCount[index] + 1) / 2;
    model.breakCount[index] = (model.breakCount[index] + 1) / 2;
  }
}

void RangeCoder::shift() {
  const uint32_t carry = uint32_t(low_ >> 32);
  const uint32_t low32 = uint32_t(low_);
  // A top byte of 0xFF without a carry is only counted, since a later carry would turn it into
  // 0x00 and raise cache_ by one.
  if (low32 < 0xFF000000u || carry) {
    output_.push_back(uint8_t(cache_ + carry));
    for (; pendingFF_ > 0; --pendingFF_) output_.push_back(uint8_t(0xFF + carry));
    cache_ = uint8_t(low32 >> 24);
  } else {
    ++pendingFF_;
  }
  low_ = uint64_t(low32 << 8);
}

void RangeCoder::encodeChoice(EolModel& model, int32_t index, bool isBreak) {
  const uint32_t s = model.spaceCount[index], b = model.breakCount[index];
  const uint32_t r = range_ / (s + b);
  if (!isBreak) {
    range_ = r * s;
  } else {
    low_ += uint64_t(r) * s;
    range_ = r * b;
  }
  while (range_ < (1u << 24)) {
    shift();
    range_ <<= 8;
  }
  update(model, index, isBreak);
  ++choices_;
}

void RangeCoder::encodeStyle(bool isLf) {
  const uint32_t r = range_ >> 1;
  if (isLf) low_ += r;
  range_ = r;
  while (range_ < (1u << 24)) {
    shift();
    range_ <<= 8;
  }
  ++choices_;
}

const std::vector<uint8_t>& RangeCoder::finish() {
  if (choices_ == 0) {
    output_.clear();
    return output_;
  }
  // Five shifts push out cache_, the pending bytes and all four bytes of low_.
  for (int i = 0; i < 5; ++i) shift();
  return output_;
}

uint8_t RangeCoder::nextByte() {
  if (readPos_ < input_.size()) return input_[readPos_++];
  if (!exhausted_) reporter_->text("File is corrupted! (RangeCoder)\n");
  exhausted_ = true;
  return 0;
}

void RangeCoder::start(const uint8_t* bytes, int32_t count, Reporter& reporter) {
  reporter_ = &reporter;
  input_.assign(bytes, bytes + (count > 0 ? count : 0));
  readPos_ = 0;
  exhausted_ = false;
  code_ = 0;
  range_ = 0xFFFFFFFFu;
  // The first of the five bytes is the encoder's initial cache_ and is shifted out of the 32-bit
  // code_.
  for (int i = 0; i < 5; ++i) code_ = (code_ << 8) | nextByte();
}

// Fetches nothing yet, so the corruption message waits until a decode call shrinks range_ below
// 2^24.
void RangeCoder::startEmpty(Reporter& reporter) {
  reporter_ = &reporter;
  input_.clear();
  readPos_ = 0;
  exhausted_ = false;
  code_ = 0;
  range_ = 0xFFFFFFFFu;
}

bool RangeCoder::decodeChoice(EolModel& model, int32_t index) {
  const uint32_t s = model.spaceCount[index], b = model.breakCount[index];
  const uint32_t r = range_ / (s + b);
  bool isBreak;
  if (code_ / r < s) {
    isBreak = false;
    range_ = r * s;
  } else {
    isBreak = true;
    code_ -= r * s;
    range_ = r * b;
  }
  while (range_ < (1u << 24)) {
    code_ = (code_ << 8) | nextByte();
    range_ <<= 8;
  }
  update(model, index, isBreak);
  return isBreak;
}

bool RangeCoder::decodeStyle() {
  const uint32_t r = range_ >> 1;
  bool isLf = code_ >= r;
  if (isLf) code_ -= r;
  range_ = r;
  while (range_ < (1u << 24)) {
    code_ = (code_ << 8) | nextByte();
    range_ <<= 8;
  }
  return isLf;
}

}  // namespace vokra
