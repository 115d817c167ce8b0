// A scratch buffer: bytes written once and read back, such as a filter's trial
// output or the copy of a text record.  They are kept in memory up to a bound;
// beyond it they move to an unlinked temporary file, which goes when the buffer
// does.  A caller that must never touch the disk gives the bound kMemoryOnly.
// The memory is kept in chunks, so growing copies nothing, and is charged as
// it grows to a MemoryCharge (a session's memory account) when one is given:
// memory the charge refuses moves the bytes to the file as the bound does, or
// fails as out of memory where the buffer must stay in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/ByteSink.h"
#include "platform/ByteSource.h"
#include "platform/MemoryCharge.h"

namespace vokra {

class ScratchBuffer {
 public:
  // The bound in bytes of what is kept in memory: kMemoryOnly never spills.
  static constexpr int64_t kMemoryOnly = INT64_MAX;
  static constexpr int64_t kDefaultMemoryBound = int64_t(64) << 20;

  // Failures of the temporary file name it "temporary file"; memory that a
  // kMemoryOnly buffer cannot have fails as Status::OutOfMemory ("Out of
  // memory").  The charge outlives the buffer.
  explicit ScratchBuffer(int64_t memoryBound = kDefaultMemoryBound, MemoryCharge* charge = nullptr);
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
  // Bytes of memory held for the bytes kept in memory (what is charged).
  int64_t memoryHeld() const { return held_; }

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
    size_t chunk_ = 0;  // the next chunk to give while not spilled
    std::vector<uint8_t> block_;
  };
  struct Chunk {
    std::unique_ptr<uint8_t[]> data;
    size_t size = 0, used = 0;
  };

  // A new chunk for the writer, within the bound and what the charge allows;
  // false when the bytes must move to the file instead.
  bool grow();
  // Moves the bytes kept in memory to the file and frees their chunks.
  void spillMemory();
  // The bytes that do not fit go to the file, which is made on the first.
  void spill(const uint8_t* data, size_t n);
  [[noreturn]] void fileFailed(int error) const;

  int64_t bound_;
  MemoryCharge* charge_;
  std::vector<Chunk> chunks_;  // the bytes while not spilled, the last being written
  int64_t held_ = 0;           // the chunks' sizes together
  std::FILE* file_ = nullptr;  // the temporary file, once spilled
  uint64_t inFile_ = 0;         // bytes written to it
  std::vector<uint8_t> block_;  // the writer's block once spilled
  Writer writer_;
  Reader reader_;
};

}  // namespace vokra
