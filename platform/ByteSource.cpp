// The block-buffered byte sources.
#include "platform/ByteSource.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/Outcome.h"

namespace vokra {

bool ByteSource::advance() {
  // A source at its end stays there: refill is not asked again.
  if (!refill()) {
    // Moves the finished block's length into base_, so position() stays the same at the end.
    setBlock(end_, 0);
    return false;
  }
  // A refill that succeeds with an empty block is treated as the end too.
  return next_ != end_;
}

size_t ByteSource::read(void* to, size_t n) {
  uint8_t* out = static_cast<uint8_t*>(to);
  size_t done = 0;
  while (done < n) {
    if (next_ == end_ && !advance()) break;
    const size_t take = std::min(n - done, size_t(end_ - next_));
    std::memcpy(out + done, next_, take);
    next_ += take;
    done += take;
  }
  return done;
}

// Still refills every block on the way, so passing over bytes costs their reading but no copy.
uint64_t ByteSource::skip(uint64_t n) {
  uint64_t done = 0;
  while (done < n) {
    if (next_ == end_ && !advance()) break;
    const uint64_t take = std::min(n - done, uint64_t(end_ - next_));
    next_ += take;
    done += take;
  }
  return done;
}

bool ByteSource::rewind() {
  if (!restart()) return false;
  // Cleared directly, since setBlock would add the old block's length to base_. This comes after
  // restart() so that a refusal leaves the block and position as they were.
  begin_ = next_ = end_ = nullptr;
  base_ = 0;
  return true;
}

// Tries jump first, which drops the held block even when position lies inside it. Otherwise it
// skips ahead, or rewinds and skips from the start. A failed skip leaves the source at its end:
// with 50 bytes, going from 10 to 80 passes 40 instead of 70 and returns false at position 50.
bool ByteSource::seek(uint64_t position) {
  if (jump(position)) {
    begin_ = next_ = end_ = nullptr;
    base_ = position;
    return true;
  }
  const uint64_t at = this->position();
  if (position >= at) return skip(position - at) == position - at;
  return rewind() && skip(position) == position;
}

void ByteSource::readFailed(int error) const { failWithSystemError(name_, error ? error : EIO); }

MemorySource::MemorySource(std::span<const uint8_t> bytes, std::string name)
    : ByteSource(std::move(name)), bytes_(bytes) {}

// The whole span is one block, given once; given_ keeps a later call at the end from handing out
// the same bytes again.
bool MemorySource::refill() {
  if (given_ || bytes_.empty()) return false;
  given_ = true;
  setBlock(bytes_.data(), bytes_.size());
  return true;
}

bool MemorySource::restart() {
  given_ = false;
  return true;
}

std::unique_ptr<ByteSource> MemorySource::window(uint64_t offset, uint64_t length,
                                                 std::string name) const {
  // Clamping the offset first keeps the subtraction below from wrapping. Of 100 bytes, offset 90
  // and length 50 give 10 bytes; offset 200 gives an empty window.
  const size_t from = size_t(std::min<uint64_t>(offset, bytes_.size()));
  const size_t n = size_t(std::min<uint64_t>(length, bytes_.size() - from));
  return std::make_unique<MemorySource>(bytes_.subspan(from, n), std::move(name));
}

DescriptorSource::DescriptorSource(int fd, std::string name, size_t blockSize, bool ownsFd)
    : ByteSource(std::move(name)),
      fd_(fd),
      ownsFd_(ownsFd),
      start_(lseek(fd, 0, SEEK_CUR)),
      block_(blockSize) {
  struct stat st;
  // start_ is -1 where the descriptor cannot seek, which leaves size_ at -1 and so rules out jumps
  // and windows. A 1000-byte file opened at 300 has size 700; a start past the end gives 0.
  if (start_ >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
    size_ = std::max<int64_t>(0, int64_t(st.st_size) - int64_t(start_));
}

DescriptorSource::~DescriptorSource() {
  if (ownsFd_ && fd_ >= 0) close(fd_);
}

bool DescriptorSource::refill() {
  for (;;) {
    // Moves the descriptor's own offset, which restart and jump also set, so other users of fd_
    // must not move it between reads.
    ssize_t n = ::read(fd_, block_.data(), block_.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) readFailed(errno);
    if (n == 0) return false;
    setBlock(block_.data(), size_t(n));
    return true;
  }
}

bool DescriptorSource::restart() { return start_ >= 0 && lseek(fd_, start_, SEEK_SET) == start_; }

bool DescriptorSource::jump(uint64_t position) {
  if (size_ < 0 || position > uint64_t(size_)) return false;
  // Positions count from start_, not from the file's beginning: with start_ 300, position 50 goes
  // to 350.
  const off_t to = off_t(start_ + int64_t(position));
  return lseek(fd_, to, SEEK_SET) == to;
}

std::unique_ptr<ByteSource> DescriptorSource::window(uint64_t offset, uint64_t length,
                                                     std::string name) const {
  if (size_ < 0) return nullptr;
  const uint64_t from = std::min<uint64_t>(offset, uint64_t(size_));
  const uint64_t n = std::min<uint64_t>(length, uint64_t(size_) - from);
  // The window borrows fd_, so the descriptor must stay open for as long as the window is read.
  return std::make_unique<FileWindowSource>(fd_, int64_t(start_) + int64_t(from), int64_t(n),
                                            std::move(name));
}

FileWindowSource::FileWindowSource(int fd, int64_t offset, int64_t length, std::string name,
                                   bool padding, bool ownsFd, size_t blockSize)
    : ByteSource(std::move(name)),
      fd_(fd),
      offset_(offset),
      length_(length),
      padding_(padding),
      ownsFd_(ownsFd),
      block_(blockSize) {}

FileWindowSource::~FileWindowSource() {
  if (ownsFd_ && fd_ >= 0) close(fd_);
}

// With length 100000, a 65536-byte block and 70000 bytes left in the file, full reads give 65536,
// then 4464; the next finds the file's end and, with padding, supplies 30000 zeros and adds them
// to padded_. A negative fd_ acts as a file that has already ended.
bool FileWindowSource::refill() {
  const int64_t left = length_ - read_;
  if (left <= 0) return false;
  const size_t want = size_t(std::min<int64_t>(left, int64_t(block_.size())));
  for (;;) {
    ssize_t n = fd_ < 0 ? 0 : pread(fd_, block_.data(), want, off_t(offset_ + read_));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) readFailed(errno);
    if (n == 0) {
      if (!padding_) return false;
      std::memset(block_.data(), 0, want);
      padded_ += int64_t(want);
      n = ssize_t(want);
    }
    read_ += n;
    setBlock(block_.data(), size_t(n));
    return true;
  }
}

bool FileWindowSource::jump(uint64_t position) {
  if (position > uint64_t(length_)) return false;
  // The next refill reads from here; seek drops the old block.
  read_ = int64_t(position);
  return true;
}

std::unique_ptr<ByteSource> FileWindowSource::window(uint64_t offset, uint64_t length,
                                                     std::string name) const {
  const uint64_t from = std::min<uint64_t>(offset, uint64_t(std::max<int64_t>(length_, 0)));
  const uint64_t n = std::min<uint64_t>(length, uint64_t(std::max<int64_t>(length_, 0)) - from);
  // The offset is absolute in the file, so nested windows add up: offset 450, length 100 in a
  // window at 1000 of 500 bytes gives 50 bytes from 1450.
  return std::make_unique<FileWindowSource>(fd_, offset_ + int64_t(from), int64_t(n),
                                            std::move(name));
}

bool FileWindowSource::restart() {
  read_ = 0;
  // Another pass meets the same missing bytes and would count them twice.
  padded_ = 0;
  return true;
}

CallbackSource::CallbackSource(ReadFunction read, std::string name, size_t blockSize)
    : ByteSource(std::move(name)), read_(std::move(read)), block_(blockSize) {}

bool CallbackSource::refill() {
  // advance calls refill again on each read at the end; ended_ keeps the function from being
  // called once it has returned 0.
  if (ended_) return false;
  errno = 0;
  ssize_t n = read_(block_.data(), block_.size());
  if (n < 0) readFailed(errno);
  if (n == 0) {
    ended_ = true;
    return false;
  }
  // Caps a count above the capacity, so the block never reaches past the buffer.
  setBlock(block_.data(), size_t(std::min<ssize_t>(n, ssize_t(block_.size()))));
  return true;
}

}  // namespace vokra
