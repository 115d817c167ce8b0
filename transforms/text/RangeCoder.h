// The range coder of the line-break side channel: codes each choice (space or
// line break) under the counts of an EolModel context, and once per file the
// line-end style.  The encoder postpones 0xFF bytes until a carry decides them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/Outcome.h"
#include "transforms/text/EolModel.h"

namespace vokra {

class RangeCoder {
 public:
  // Encoder side.
  void resetEncoder();
  void encodeChoice(EolModel& model, int32_t index, bool isBreak);
  void encodeStyle(bool isLf);
  // Flushes the encoder; the side-channel bytes (empty when no choice was coded).
  const std::vector<uint8_t>& finish();
  int32_t choices() const { return choices_; }

  // Decoder side: starts on the side-channel bytes.  A read past their end sets
  // exhausted() and supplies 0; the first such read tells the reporter (which
  // must outlive the decoding) that the file is corrupted.
  void start(const uint8_t* bytes, int32_t count, Reporter& reporter);
  // A decoder without side-channel bytes: every byte it would read is a read
  // past the end (only a damaged stream asks for one).
  void startEmpty(Reporter& reporter);
  bool decodeChoice(EolModel& model, int32_t index);
  bool decodeStyle();
  bool exhausted() const { return exhausted_; }

 private:
  void shift();
  uint8_t nextByte();
  static void update(EolModel& model, int32_t index, bool isBreak);

  uint64_t low_ = 0;  // 32 bits plus the carry bit
  uint32_t range_ = 0xFFFFFFFFu;
  uint8_t cache_ = 0;
  uint32_t pendingFF_ = 0;
  std::vector<uint8_t> output_;
  int32_t choices_ = 0;

  uint32_t code_ = 0;
  std::vector<uint8_t> input_;
  size_t readPos_ = 0;
  bool exhausted_ = false;
  Reporter* reporter_ = nullptr;
};

}  // namespace vokra
