// One coding session: everything that changes while one coded stream is made
// or read.  It owns the memory account, the coding context (coding state,
// history ring, random sequence), the predictor with its models, the arithmetic
// coder on the stream, and the text transform's state.  Sessions share nothing
// that changes, so two of them may run at once on different threads.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "coder/ArithmeticCoder.h"
#include "coder/FilterType.h"
#include "platform/Outcome.h"
#include "predictor/BitPredictor.h"
#include "primitives/CodingState.h"
#include "primitives/Primitives.h"
#include "transforms/text/ZelCodec.h"

namespace vokra {

class Codec {
 public:
  // A fresh session at memory level 0..9 on `stream`, which is positioned at
  // the first byte of the coded stream (in decompression its first four bytes
  // are read at once).  The reporter receives the session's console texts (a
  // silent one when null).  Throws OutOfMemory when the first tables cannot be
  // had within memoryLimit bytes (0: no limit).
  Codec(int level, ArithmeticCoder::Mode mode, std::FILE* stream, Reporter* reporter = nullptr,
        int64_t memoryLimit = 0);
  // A session whose coder starts later, with start(): the coding context and
  // predictor exist from here on.
  explicit Codec(int level, Reporter* reporter = nullptr, int64_t memoryLimit = 0);
  // Starts the coder on `stream` (see above); once per session.  In
  // decompression the coded stream is streamLength bytes long.
  void start(ArithmeticCoder::Mode mode, std::FILE* stream, int64_t streamLength = INT64_MAX);
  ~Codec();
  Codec(const Codec&) = delete;
  Codec& operator=(const Codec&) = delete;

  int level() const { return level_; }
  ArithmeticCoder& coder() { return *coder_; }
  CodingContext& context() { return *context_; }
  BitPredictor& predictor() { return *predictor_; }
  MemoryAccount& memory() { return memory_; }
  ZelCodec& text() { return text_; }
  Reporter& reporter() { return *reporter_; }

  // The type byte of a record: coded with the filter type None, after which the
  // payload's filter type is set.  In compression `type` is coded; in
  // decompression the decoded byte's type is returned (and set).
  FilterType codeTypeByte(FilterType type);
  void setFilterType(FilterType type) { context_->state.filterType = type; }

  // Codes one byte (compression) or decodes one (decompression, c ignored).
  int codeByte(int c) { return coder_->codeByte(c); }
  // Compression: writes the coder's last byte.
  void flush() { coder_->flush(); }

 private:
  int level_;
  Reporter* reporter_;
  SilentReporter silent_;
  MemoryAccount memory_;
  std::unique_ptr<CodingContext> context_;
  std::unique_ptr<BitPredictor> predictor_;
  std::unique_ptr<ArithmeticCoder> coder_;
  ZelCodec text_;
};

}  // namespace vokra
