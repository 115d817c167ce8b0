// The scratch buffer: a growing block of memory, then an unlinked temporary
// file read and written at offsets.
#include "platform/ScratchBuffer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/FileWindow.h"
#include "platform/Outcome.h"
#include "platform/Platform.h"

namespace vokra {

namespace {
constexpr size_t kFileBlock = 65536;
}

ScratchBuffer::ScratchBuffer(int64_t memoryBound)
    : bound_(memoryBound), writer_(*this), reader_(*this) {}

ScratchBuffer::~ScratchBuffer() {
  if (file_) std::fclose(file_);
}

ByteSource& ScratchBuffer::source() {
  writer_.flush();
  reader_.rewind();
  return reader_;
}

void ScratchBuffer::spill(const uint8_t* data, size_t n) {
  if (!file_) {
    file_ = createTemporaryFile();
    if (!file_) fileFailed(errno);
    block_.resize(kFileBlock);
  }
  if (n > 0 && !writeAt(fileno(file_), data, n, int64_t(inFile_))) fileFailed(errno);
  inFile_ += n;
}

void ScratchBuffer::fileFailed(int error) const {
  failWithSystemError("temporary file", error ? error : EIO);
}

ScratchBuffer::Writer::Writer(ScratchBuffer& buffer)
    : ByteSink("temporary file"), buffer_(buffer) {}

void ScratchBuffer::Writer::makeRoom() {
  ScratchBuffer& b = buffer_;
  if (!b.file_) {
    // The block is the unused tail of the memory: a full one grows it, up to
    // the bound; past it everything moves to the file.
    b.kept_ += blockUsed();
    const size_t grown = std::max<size_t>(4096, b.memory_.size() * 2);
    if (int64_t(grown) <= b.bound_) {
      b.memory_.resize(grown);
      setBlock(b.memory_.data() + b.kept_, grown - b.kept_);
      return;
    }
    b.spill(b.memory_.data(), b.kept_);
    std::vector<uint8_t>().swap(b.memory_);
    b.kept_ = 0;
  } else {
    b.spill(blockStart(), blockUsed());
  }
  setBlock(b.block_.data(), b.block_.size());
}

void ScratchBuffer::Writer::drain() {
  ScratchBuffer& b = buffer_;
  if (b.file_) {
    makeRoom();
    return;
  }
  b.kept_ += blockUsed();
  setBlock(b.memory_.data() + b.kept_, b.memory_.size() - b.kept_);
}

bool ScratchBuffer::Writer::rewrite(uint64_t position, const void* data, size_t n) {
  if (position > this->position() || n > this->position() - position) return false;
  ScratchBuffer& b = buffer_;
  if (!b.file_) {
    std::memcpy(b.memory_.data() + position, data, n);
    return true;
  }
  drain();
  if (!writeAt(fileno(b.file_), data, n, int64_t(position))) b.fileFailed(errno);
  return true;
}

ScratchBuffer::Reader::Reader(ScratchBuffer& buffer)
    : ByteSource("temporary file"), buffer_(buffer) {}

bool ScratchBuffer::Reader::refill() {
  const ScratchBuffer& b = buffer_;
  if (!b.file_) {
    if (given_ || b.kept_ == 0) return false;
    given_ = true;
    setBlock(b.memory_.data(), b.kept_);
    return true;
  }
  if (read_ >= b.inFile_) return false;
  block_.resize(kFileBlock);
  const size_t want = size_t(std::min<uint64_t>(b.inFile_ - read_, block_.size()));
  for (;;) {
    ssize_t n = pread(fileno(b.file_), block_.data(), want, off_t(read_));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) readFailed(n < 0 ? errno : EIO);
    read_ += uint64_t(n);
    setBlock(block_.data(), size_t(n));
    return true;
  }
}

bool ScratchBuffer::Reader::restart() {
  read_ = 0;
  given_ = false;
  return true;
}

}  // namespace vokra
