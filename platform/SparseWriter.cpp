// Block-wise writing that leaves whole blocks of zeros as holes, and writes
// at an offset.
#include "platform/SparseWriter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vokra {

namespace {

// Collects bytes in a buffer and, when it fills, writes out the runs of non-zero blocks with
// writeAt, passing over the zero ones. The writer must be finished with finish(), which drains the
// rest and fixes the length. Offsets come from written_, not from the descriptor's position.
bool allZero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

}  // namespace

SparseWriter::SparseWriter(int fd) : fd_(fd) {
  struct stat st;
  block_ = fstat(fd, &st) == 0 && st.st_blksize > 0 ? size_t(st.st_blksize) : 4096;
  if (block_ > (size_t(1) << 20)) block_ = size_t(1) << 20;
  // Blocks of 4096 give a 256 KiB buffer of 64 blocks; for 1 MiB blocks the division gives 0, so
  // the maximum supplies one block.
  buffer_.resize(std::max<size_t>(block_, (size_t(256) << 10) / block_ * block_));
}

bool SparseWriter::write(const uint8_t* bytes, size_t n) {
  while (n > 0) {
    const size_t take = std::min(n, buffer_.size() - used_);
    std::copy(bytes, bytes + take, buffer_.begin() + ptrdiff_t(used_));
    used_ += take;
    bytes += take;
    n -= take;
    // Draining only full buffers keeps written_ a multiple of block_, so the blocks tested for
    // zeros line up with the file's.
    if (used_ == buffer_.size() && !drain()) return false;
  }
  return !failed_;
}

// Writes the buffer block by block: a run of non-zero blocks in one write,
// a block of zeros not at all.
bool SparseWriter::drain() {
  if (failed_) return false;
  size_t pos = 0;
  while (pos < used_) {
    size_t end = pos;
    while (end < used_ && !allZero(&buffer_[end], std::min(block_, used_ - end))) end += block_;
    // A partial last block can carry end past the buffered bytes.
    end = std::min(end, used_);
    if (end > pos && !writeAt(fd_, &buffer_[pos], end - pos, written_ + int64_t(pos))) {
      failed_ = true;
      return false;
    }
    pos = end;
    while (pos < used_ && allZero(&buffer_[pos], std::min(block_, used_ - pos))) pos += block_;
  }
  written_ += int64_t(used_);
  used_ = 0;
  return true;
}

bool SparseWriter::finish() {
  if (!drain()) return false;
  // Zeros at the end were never written, so without this the file would be too short.
  if (ftruncate(fd_, off_t(written_)) != 0) {
    failed_ = true;
    return false;
  }
  return true;
}

bool writeAt(int fd, const void* bytes, size_t n, int64_t offset) {
  auto* p = static_cast<const char*>(bytes);
  while (n > 0) {
    ssize_t put = pwrite(fd, p, n, off_t(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (put == 0) errno = EIO;
      return false;
    }
    p += put;
    n -= size_t(put);
    offset += put;
  }
  return true;
}

}  // namespace vokra
