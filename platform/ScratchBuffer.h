// A scratch buffer: bytes written once and read back, such as a filter's trial
// output or the copy of a text record.  They are kept in memory up to a bound;
// beyond it they move to an unlinked temporary file, which goes when the buffer
// does.  A caller that must never touch the disk gives the bound kMemoryOnly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/ByteSink.h"
#include "platform/ByteSource.h"

namespace vokra {

class ScratchBuffer {
 public:
  // The bound in bytes of what is kept in memory: kMemoryOnly never spills.
  static constexpr int64_t kMemoryOnly = INT64_MAX;
  static constexpr int64_t kDefaultMemoryBound = int64_t(64) << 20;

  // Failures of the temporary file name it "temporary file".
  explicit ScratchBuffer(int64_t memoryBound = kDefaultMemoryBound);
  ~ScratchBuffer();
  ScratchBuffer(const ScratchBuffer&) = delete;
  ScratchBuffer& operator=(const ScratchBuffer&) = delete;

  // Where the bytes are written, one after another.
  ByteSink& sink() { return writer_; }
  // The bytes written so far, read from the first: each call flushes the sink
  // and starts the source again from the first byte (the same source each
  // time, so it may be handed out before the bytes are written).  Once it has
  // been read, nothing more is written until the next call.
  ByteSource& source();
  // Bytes written (put to the sink) so far.
  uint64_t size() const { return writer_.position(); }
  // True once the bytes have moved to the temporary file.
  bool spilled() const { return file_ != nullptr; }

 private:
  class Writer final : public ByteSink {
   public:
    explicit Writer(ScratchBuffer& buffer);
    bool rewrite(uint64_t position, const void* data, size_t n) override;

   private:
    void makeRoom() override;
    void drain() override;
    ScratchBuffer& buffer_;
  };
  class Reader final : public ByteSource {
   public:
    explicit Reader(ScratchBuffer& buffer);

   private:
    bool refill() override;
    bool restart() override;
    ScratchBuffer& buffer_;
    uint64_t read_ = 0;
    bool given_ = false;
    std::vector<uint8_t> block_;
  };

  // The bytes that do not fit go to the file, which is made on the first.
  void spill(const uint8_t* data, size_t n);
  [[noreturn]] void fileFailed(int error) const;

  int64_t bound_;
  std::vector<uint8_t> memory_;  // kept_ bytes hold data while not spilled
  size_t kept_ = 0;
  std::FILE* file_ = nullptr;   // the temporary file, once spilled
  uint64_t inFile_ = 0;         // bytes written to it
  std::vector<uint8_t> block_;  // the writer's block once spilled
  Writer writer_;
  Reader reader_;
};

}  // namespace vokra
