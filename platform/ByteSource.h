// Where bytes come from: a reader that hands out one byte at a time from a
// block it holds, refilled from memory, a file descriptor, a window of a file
// or a caller's function.  A read that fails throws Failure naming the source
// as its maker named it; the end of a source is get() == -1.  Archives are
// read from sources that can seek and know their size (memory, file windows,
// descriptors of regular files).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace vokra {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  ByteSource(const ByteSource&) = delete;
  ByteSource& operator=(const ByteSource&) = delete;

  // The next byte (0..255), or -1 at the end.
  int get() {
    if (next_ == end_ && !advance()) return -1;
    return *next_++;
  }
  // Up to n bytes into `to`; fewer only at the end.
  size_t read(void* to, size_t n);
  // Passes over up to n bytes; returns how many there were.
  uint64_t skip(uint64_t n);
  // Back to the first byte; false (and nothing changes) for a source that
  // cannot go back, such as a pipe.
  bool rewind();
  // Moves to the byte at `position`: ahead by passing over bytes (or at once
  // where the source can), back by rewinding.  False when the source has
  // fewer bytes or cannot go back.
  bool seek(uint64_t position);
  // Exactly n bytes from `position` into `to`; false when the source cannot
  // go there or ends first.
  bool readAt(uint64_t position, void* to, size_t n) { return seek(position) && read(to, n) == n; }
  // Bytes given out (or passed over) so far.
  uint64_t position() const { return base_ + uint64_t(next_ - begin_); }
  // How many bytes the source has from its first, where that is known; -1
  // where it is not (a pipe, a function).
  virtual int64_t size() const { return -1; }
  // A new source of `length` bytes of this one from `offset` (fewer where
  // this one ends first), named `name`, that reads on its own: it may be read
  // on another thread while this one is.  Null where the source cannot.
  virtual std::unique_ptr<ByteSource> window(uint64_t offset, uint64_t length,
                                             std::string name) const {
    (void)offset, (void)length, (void)name;
    return nullptr;
  }
  // The name messages use.
  const std::string& name() const { return name_; }

 protected:
  explicit ByteSource(std::string name) : name_(std::move(name)) {}
  // Makes the next bytes available with setBlock; false at the end.  Throws
  // Failure on a read error.
  virtual bool refill() = 0;
  // Prepares for reading from the first byte again (the block is reset by
  // the caller); false when the source cannot.
  virtual bool restart() { return false; }
  // Prepares for reading from `position` on at once (the block is reset by
  // the caller); false when the source cannot, or has fewer bytes.
  virtual bool jump(uint64_t position) {
    (void)position;
    return false;
  }
  // The block the next bytes are read from.
  void setBlock(const uint8_t* data, size_t n) {
    base_ += uint64_t(end_ - begin_);
    begin_ = next_ = data;
    end_ = data + n;
  }
  [[noreturn]] void readFailed(int error) const;

 private:
  bool advance();

  std::string name_;
  const uint8_t* begin_ = nullptr;
  const uint8_t* next_ = nullptr;
  const uint8_t* end_ = nullptr;
  uint64_t base_ = 0;  // bytes before the block
};

// Bytes in memory that outlive the source (not copied).
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const uint8_t> bytes, std::string name = "memory");
  int64_t size() const override { return int64_t(bytes_.size()); }
  std::unique_ptr<ByteSource> window(uint64_t offset, uint64_t length,
                                     std::string name) const override;

 private:
  bool refill() override;
  bool restart() override;
  std::span<const uint8_t> bytes_;
  bool given_ = false;
};

// The rest of an open file descriptor, read in blocks (not owned, not closed,
// unless asked).  Rewinding seeks back to where the source started; in a
// regular file the source also seeks at once, knows its size (as the file
// had when the source was made) and gives windows (read with pread).
class DescriptorSource final : public ByteSource {
 public:
  explicit DescriptorSource(int fd, std::string name, size_t blockSize = 65536,
                            bool ownsFd = false);
  ~DescriptorSource() override;
  int64_t size() const override { return size_; }
  std::unique_ptr<ByteSource> window(uint64_t offset, uint64_t length,
                                     std::string name) const override;

 private:
  bool refill() override;
  bool restart() override;
  bool jump(uint64_t position) override;
  int fd_;
  bool ownsFd_;
  off_t start_;
  int64_t size_ = -1;  // from start_, in a regular file
  std::vector<uint8_t> block_;
};

// `length` bytes of an open file from `offset`, read with pread (so windows of
// one descriptor can be read at once on several threads).  With padding, a
// file that ends early gives zeros for its missing bytes, counted in padded();
// without, the window ends where the file does.  Not owning fd unless asked.
class FileWindowSource final : public ByteSource {
 public:
  FileWindowSource(int fd, int64_t offset, int64_t length, std::string name, bool padding = false,
                   bool ownsFd = false, size_t blockSize = 65536);
  ~FileWindowSource() override;
  int64_t padded() const { return padded_; }
  // The window's length (the file may end before it).
  int64_t size() const override { return length_; }
  // Windows of it have no padding.
  std::unique_ptr<ByteSource> window(uint64_t offset, uint64_t length,
                                     std::string name) const override;

 private:
  bool refill() override;
  bool restart() override;
  bool jump(uint64_t position) override;
  int fd_;
  int64_t offset_, length_, read_ = 0, padded_ = 0;
  bool padding_, ownsFd_;
  std::vector<uint8_t> block_;
};

// Bytes from a function that fills up to `capacity` bytes and returns how
// many (0 at the end, -1 on a failure with errno set).
using ReadFunction = std::function<ssize_t(uint8_t* to, size_t capacity)>;
class CallbackSource final : public ByteSource {
 public:
  CallbackSource(ReadFunction read, std::string name, size_t blockSize = 65536);

 private:
  bool refill() override;
  ReadFunction read_;
  std::vector<uint8_t> block_;
  bool ended_ = false;
};

}  // namespace vokra
