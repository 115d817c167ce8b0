// The scratch buffer: chunks of memory charged as they come, then an unlinked
// temporary file read and written at offsets.
#include "platform/ScratchBuffer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/SparseWriter.h"
#include "platform/Outcome.h"
#include "platform/Platform.h"

namespace vokra {

namespace {
constexpr size_t kFileBlock = 65536;
// The chunks double the memory held, from the first up to the largest, then
// grow by the largest: what is held is never far above what is kept.
constexpr int64_t kFirstChunk = 4096;
constexpr int64_t kLargestChunk = int64_t(1) << 20;
}  // namespace

ScratchBuffer::ScratchBuffer(int64_t memoryBound, MemoryCharge* charge)
    : bound_(memoryBound), charge_(charge), writer_(*this), reader_(*this) {}

ScratchBuffer::~ScratchBuffer() {
  if (file_) std::fclose(file_);
  if (charge_) charge_->discharge(held_);
}

ByteSource& ScratchBuffer::source() {
  writer_.flush();
  reader_.rewind();
  return reader_;
}

bool ScratchBuffer::grow() {
  const int64_t size = std::min({std::max(kFirstChunk, held_), kLargestChunk, bound_ - held_});
  if (size <= 0) return false;
  const bool spillable = bound_ != kMemoryOnly;
  if (charge_ && !charge_->charge(size, spillable)) {
    if (!spillable) fail(Status::OutOfMemory, "Out of memory\n");
    return false;
  }
  Chunk chunk;
  chunk.size = size_t(size);
  try {
    chunk.data = std::make_unique_for_overwrite<uint8_t[]>(chunk.size);
    chunks_.push_back(std::move(chunk));
  } catch (...) {
    if (charge_) charge_->discharge(size);
    throw;
  }
  held_ += size;
  return true;
}

void ScratchBuffer::spillMemory() {
  spill(nullptr, 0);  // makes the file even when nothing is kept
  for (const Chunk& chunk : chunks_) spill(chunk.data.get(), chunk.used);
  std::vector<Chunk>().swap(chunks_);
  if (charge_) charge_->discharge(held_);
  held_ = 0;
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
    // The block is the unused part of the last chunk: a full one is followed
    // by a new chunk, while the bound and the charge allow; past them
    // everything moves to the file.
    if (!b.chunks_.empty()) b.chunks_.back().used += blockUsed();
    if (b.grow()) {
      Chunk& chunk = b.chunks_.back();
      setBlock(chunk.data.get(), chunk.size);
      return;
    }
    b.spillMemory();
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
  if (b.chunks_.empty()) return;
  Chunk& chunk = b.chunks_.back();
  chunk.used += blockUsed();
  setBlock(chunk.data.get() + chunk.used, chunk.size - chunk.used);
}

bool ScratchBuffer::Writer::rewrite(uint64_t position, const void* data, size_t n) {
  if (position > this->position() || n > this->position() - position) return false;
  ScratchBuffer& b = buffer_;
  drain();
  if (!b.file_) {
    const uint8_t* from = static_cast<const uint8_t*>(data);
    uint64_t start = 0;  // of the chunk
    for (Chunk& chunk : b.chunks_) {
      if (n == 0) break;
      if (position < start + chunk.used) {
        const size_t at = size_t(position - start);
        const size_t take = std::min(n, chunk.used - at);
        std::memcpy(chunk.data.get() + at, from, take);
        from += take;
        position += take;
        n -= take;
      }
      start += chunk.used;
    }
    return true;
  }
  if (!writeAt(fileno(b.file_), data, n, int64_t(position))) b.fileFailed(errno);
  return true;
}

ScratchBuffer::Reader::Reader(ScratchBuffer& buffer)
    : ByteSource("temporary file"), buffer_(buffer) {}

bool ScratchBuffer::Reader::refill() {
  const ScratchBuffer& b = buffer_;
  if (!b.file_) {
    while (chunk_ < b.chunks_.size()) {
      const Chunk& chunk = b.chunks_[chunk_++];
      if (chunk.used == 0) continue;
      setBlock(chunk.data.get(), chunk.used);
      return true;
    }
    return false;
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
  chunk_ = 0;
  return true;
}

}  // namespace vokra
