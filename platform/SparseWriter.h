// Writing a new file from the start so that it comes out sparse: every run of
// zeros covering whole blocks of the file system (st_blksize, aligned to the
// file's start) is passed over instead of written, and the file is given its
// length at the end, so those blocks stay holes.  The bytes read back are
// exactly the bytes put.  And the plain write at an offset it and others use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vokra {

class SparseWriter {
 public:
  // fd is a new, empty file open for writing, which the writer does not close.
  explicit SparseWriter(int fd);
  SparseWriter(const SparseWriter&) = delete;
  SparseWriter& operator=(const SparseWriter&) = delete;

  // False with errno set when a write fails (every later call fails too).
  bool put(uint8_t byte) {
    buffer_[used_++] = byte;
    return used_ < buffer_.size() || drain();
  }
  bool write(const uint8_t* bytes, size_t n);
  // Writes what is buffered and sets the file's length; false with errno set.
  bool finish();
  int64_t length() const { return written_ + int64_t(used_); }

 private:
  bool drain();
  int fd_;
  size_t block_;
  std::vector<uint8_t> buffer_;  // a whole number of blocks
  size_t used_ = 0;
  int64_t written_ = 0;  // bytes before the buffer's first
  bool failed_ = false;
};

// Writes exactly n bytes at offset (false with errno set).
bool writeAt(int fd, const void* bytes, size_t n, int64_t offset);

}  // namespace vokra
