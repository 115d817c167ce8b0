// The block-buffered byte sinks.
#include "platform/ByteSink.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/Outcome.h"

namespace vokra {

void ByteSink::write(const void* data, size_t n) {
  const uint8_t* in = static_cast<const uint8_t*>(data);
  while (n > 0) {
    // makeRoom leaves at least one free byte or throws, so each pass copies something. A block
    // filled exactly waits here until the next byte or flush().
    if (next_ == end_) makeRoom();
    const size_t take = std::min(n, size_t(end_ - next_));
    std::memcpy(next_, in, take);
    next_ += take;
    in += take;
    n -= take;
  }
}

void ByteSink::flush() { drain(); }

bool ByteSink::rewrite(uint64_t, const void*, size_t) { return false; }

void ByteSink::writeFailed(int error) const { failWithSystemError(name_, error ? error : EIO); }

MemorySink::MemorySink(std::string name) : ByteSink(std::move(name)) {}

void MemorySink::makeRoom() {
  // The block is the unused tail of the vector: a full one grows it.
  kept_ += blockUsed();
  // Doubling keeps regrowth rare: 0, 4096, 8192 bytes. The storage may move, so the block must be
  // set again from the new data().
  bytes_.resize(std::max<size_t>(4096, bytes_.size() * 2));
  setBlock(bytes_.data() + kept_, bytes_.size() - kept_);
}

void MemorySink::drain() {
  kept_ += blockUsed();
  // Adds the used bytes to base_ while begin_ and next_ still span them; the second setBlock then
  // adds nothing.
  setBlock(bytes_.data() + kept_, bytes_.size() - kept_);
  bytes_.resize(kept_);
  // The block stays valid: resize to a smaller size keeps the storage, and
  // the next byte finds no room and grows the vector again.
  setBlock(bytes_.data() + kept_, 0);
}

// Comparing n with the bytes after position avoids a sum that could wrap. With 12 bytes put,
// position 10 and n 4 give 4 > 2, so nothing changes.
bool MemorySink::rewrite(uint64_t position, const void* data, size_t n) {
  // Every byte put is in bytes_, the block being its unused tail.
  if (position > this->position() || n > this->position() - position) return false;
  std::memcpy(bytes_.data() + position, data, n);
  return true;
}

std::vector<uint8_t> MemorySink::take() {
  flush();
  std::vector<uint8_t> out = std::move(bytes_);
  bytes_.clear();
  kept_ = 0;
  setBlock(nullptr, 0);
  return out;
}

BufferSink::BufferSink(uint8_t* buffer, size_t capacity, std::string name)
    : ByteSink(std::move(name)), capacity_(capacity) {
  setBlock(buffer, capacity);
}

void BufferSink::makeRoom() {
  // Set first, because fail throws and nothing after it would run.
  overflowed_ = true;
  fail("%s: no room for more than %zu bytes\n", name().c_str(), capacity_);
}

DescriptorSink::DescriptorSink(int fd, std::string name, size_t blockSize)
    : ByteSink(std::move(name)), fd_(fd), block_(blockSize) {
  setBlock(block_.data(), block_.size());
}

void DescriptorSink::makeRoom() {
  const uint8_t* p = blockStart();
  size_t left = blockUsed();
  while (left > 0) {
    ssize_t n = ::write(fd_, p, left);
    if (n < 0 && errno == EINTR) continue;
    // A write that takes nothing counts as a failure, or the loop could spin; a partial one just
    // moves p on.
    if (n <= 0) writeFailed(n < 0 ? errno : EIO);
    p += n;
    left -= size_t(n);
  }
  setBlock(block_.data(), block_.size());
}

CallbackSink::CallbackSink(WriteFunction write, std::string name, size_t blockSize)
    : ByteSink(std::move(name)), write_(std::move(write)), block_(blockSize) {
  setBlock(block_.data(), block_.size());
}

void CallbackSink::makeRoom() {
  if (blockUsed() > 0) {
    // Clears an errno left by earlier calls; writeFailed turns 0 into EIO.
    errno = 0;
    if (!write_(blockStart(), blockUsed())) writeFailed(errno);
  }
  setBlock(block_.data(), block_.size());
}

DiscardSink::DiscardSink() : ByteSink("discarded") { setBlock(block_, sizeof block_); }

// Reusing the block still adds its used bytes to base_, so position() keeps counting.
void DiscardSink::makeRoom() { setBlock(block_, sizeof block_); }

}  // namespace vokra
