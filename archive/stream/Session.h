// One coding session: everything that changes while one coded stream is made
// or read.  It owns the memory account, the coding context (coding state,
// history ring, random sequence), the predictor with its models, the arithmetic
// coder on the stream, and the text transform's state.  Sessions share nothing
// that changes, so two of them may run at once on different threads.
#pragma once

#include <cstdint>
#include <memory>

#include "coder/ArithmeticCoder.h"
#include "coder/FilterType.h"
#include "platform/ByteSink.h"
#include "platform/ByteSource.h"
#include "platform/MemoryCharge.h"
#include "platform/Outcome.h"
#include "predictor/BitPredictor.h"
#include "primitives/CodingState.h"
#include "primitives/Primitives.h"
#include "transforms/text/ZelCodec.h"

namespace vokra {

// The memory a session of the level needs, its tables and what it holds
// besides them: measured, about 96 bytes per byte of model memory and 20 MB.
constexpr int64_t sessionMemoryForLevel(int level) {
  return int64_t(96) * modelMemoryForLevel(level) + (int64_t(20) << 20);
}

class Session {
 public:
  // A fresh session at memory level 0..9 that encodes to `stream`, or decodes
  // the coded stream `stream` gives from its first byte (its first four bytes
  // are read at once).  The reporter receives the session's console texts (a
  // silent one when null).  Throws OutOfMemory when the first tables cannot be
  // had within memoryLimit bytes (0: no limit).  The stream outlives the
  // session's coding.
  Session(int level, ByteSink& stream, Reporter* reporter = nullptr, int64_t memoryLimit = 0);
  Session(int level, ByteSource& stream, Reporter* reporter = nullptr, int64_t memoryLimit = 0);
  // A session whose coder starts later, with startEncoding or startDecoding:
  // the coding context and predictor exist from here on.
  explicit Session(int level, Reporter* reporter = nullptr, int64_t memoryLimit = 0);
  // Starts the coder on `stream` (see above); one of them, once per session.
  // In decoding the coded stream is streamLength bytes long.
  void startEncoding(ByteSink& stream);
  void startDecoding(ByteSource& stream, int64_t streamLength = INT64_MAX);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  int level() const { return level_; }
  ArithmeticCoder& coder() { return *coder_; }
  CodingContext& context() { return *context_; }
  BitPredictor& predictor() { return *predictor_; }
  MemoryAccount& memory() { return memory_; }
  ZelCodec& text() { return text_; }
  Reporter& reporter() { return *reporter_; }
  // What the session's scratch buffers are charged to: its memory account.
  // Under a memory limit a buffer that can spill to a file keeps in memory
  // only what the limit leaves beyond sessionMemoryForLevel, so that the
  // tables the session has yet to make still fit; one that cannot is refused
  // where the limit itself would be passed.
  MemoryCharge& scratchCharge() { return scratchCharge_; }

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

  class ScratchCharge final : public MemoryCharge {
   public:
    ScratchCharge(MemoryAccount& account, int64_t levelMemory)
        : account_(account), levelMemory_(levelMemory) {}
    bool charge(int64_t bytes, bool spillable) override;
    void discharge(int64_t bytes) override;

   private:
    MemoryAccount& account_;
    int64_t levelMemory_;
    int64_t charged_ = 0;
  };
  ScratchCharge scratchCharge_{memory_, sessionMemoryForLevel(level_)};
};

}  // namespace vokra
