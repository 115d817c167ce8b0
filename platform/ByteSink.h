// Where bytes go: a writer that takes one byte at a time into a block it
// holds and hands full blocks on, to memory, a file descriptor, a caller's
// buffer or a caller's function.  A write that fails throws Failure naming the
// sink as its maker named it.  Bytes are handed on when a block is full and at
// flush(); what is not flushed when a sink is destroyed is dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vokra {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  ByteSink(const ByteSink&) = delete;
  ByteSink& operator=(const ByteSink&) = delete;

  void put(int c) {
    if (next_ == end_) makeRoom();
    *next_++ = uint8_t(c);
  }
  void write(const void* data, size_t n);
  // Hands every byte put so far on.  Throws Failure when that fails.
  void flush();
  // Bytes put so far.
  uint64_t position() const { return base_ + uint64_t(next_ - begin_); }
  // Overwrites n bytes put earlier, from `position` (a length field that is
  // known only at the end); false, with nothing changed, where the sink has
  // handed them on for good or they were never put.
  virtual bool rewrite(uint64_t position, const void* data, size_t n);
  const std::string& name() const { return name_; }

 protected:
  explicit ByteSink(std::string name) : name_(std::move(name)) {}
  // Takes the block's bytes [begin, next) and leaves room behind them or in a
  // new block (setBlock).  Throws Failure when the bytes cannot be taken.
  virtual void makeRoom() = 0;
  // Hands the block's bytes on (default: makeRoom).
  virtual void drain() { makeRoom(); }
  // For drain and makeRoom: the bytes of the block not handed on yet.
  const uint8_t* blockStart() const { return begin_; }
  size_t blockUsed() const { return size_t(next_ - begin_); }
  // The block the next bytes go to.
  void setBlock(uint8_t* data, size_t n) {
    base_ += uint64_t(next_ - begin_);
    begin_ = next_ = data;
    end_ = data + n;
  }
  [[noreturn]] void writeFailed(int error) const;

 private:
  std::string name_;
  uint8_t* begin_ = nullptr;
  uint8_t* next_ = nullptr;
  uint8_t* end_ = nullptr;
  uint64_t base_ = 0;  // bytes handed on before the block
};

// A growing buffer in memory; bytes() is complete after flush().
class MemorySink final : public ByteSink {
 public:
  explicit MemorySink(std::string name = "memory");
  // The bytes after flush(); take() moves them out (the sink is then empty).
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  std::vector<uint8_t> take();
  bool rewrite(uint64_t position, const void* data, size_t n) override;

 private:
  void makeRoom() override;
  void drain() override;
  std::vector<uint8_t> bytes_;
  size_t kept_ = 0;  // bytes of bytes_ that hold data
};

// A caller's buffer of fixed capacity.  A byte beyond it throws Failure
// ("NAME: no room for more than N bytes") and sets overflowed().
class BufferSink final : public ByteSink {
 public:
  BufferSink(uint8_t* buffer, size_t capacity, std::string name = "buffer");
  bool overflowed() const { return overflowed_; }

 private:
  void makeRoom() override;
  void drain() override {}
  size_t capacity_;
  bool overflowed_ = false;
};

// An open file descriptor, written at its position (not owned, not closed).
class DescriptorSink final : public ByteSink {
 public:
  explicit DescriptorSink(int fd, std::string name, size_t blockSize = 65536);

 private:
  void makeRoom() override;
  int fd_;
  std::vector<uint8_t> block_;
};

// A function that takes each block; it returns false on a failure, with errno
// set (EIO when 0).
using WriteFunction = std::function<bool(const uint8_t* bytes, size_t n)>;
class CallbackSink final : public ByteSink {
 public:
  CallbackSink(WriteFunction write, std::string name, size_t blockSize = 65536);

 private:
  void makeRoom() override;
  WriteFunction write_;
  std::vector<uint8_t> block_;
};

// Counts the bytes and keeps none.
class DiscardSink final : public ByteSink {
 public:
  DiscardSink();

 private:
  void makeRoom() override;
  uint8_t block_[4096];
};

}  // namespace vokra
