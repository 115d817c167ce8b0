// Streams over parts of open files, for code that reads and writes through a
// FILE*: a read-only view of a byte range of a file (read with pread, so many
// views of one descriptor may be read at once on different threads), a
// stream whose written bytes go to a function, and a byte source and sink on
// a FILE* that other code moves about between their blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/ByteSink.h"
#include "platform/ByteSource.h"

namespace vokra {

// A stream reading `length` bytes of the file open as fd, from `offset`; its
// position 0 is the range's first byte and its end the range's end.  It does
// not own fd.  Null with errno set on failure.
std::FILE* openFileWindow(int fd, int64_t offset, int64_t length);

// The bytes of an open stream from `offset` on (to its end), or bytes
// written to it from `offset` on, in blocks: each block is read or written at
// its own place, so whoever else uses the stream may move it in between.  A
// failure throws Failure naming the stream `name`.  Neither owns the stream.
class FileStreamSource final : public ByteSource {
 public:
  FileStreamSource(std::FILE* file, int64_t offset, std::string name, size_t blockSize = 65536);

 private:
  bool refill() override;
  bool restart() override;
  std::FILE* file_;
  int64_t offset_, read_ = 0;
  std::vector<uint8_t> block_;
};

class FileStreamSink final : public ByteSink {
 public:
  FileStreamSink(std::FILE* file, int64_t offset, std::string name, size_t blockSize = 65536);

 private:
  void makeRoom() override;
  std::FILE* file_;
  int64_t offset_, written_ = 0;
  std::vector<uint8_t> block_;
};

// A write-only stream whose bytes are handed to `write` in order, in pieces of
// up to `bufferSize` bytes; a false return is a write error of the stream
// (errno as `write` left it, EIO when 0).
std::FILE* openWriteFunction(WriteFunction write, size_t bufferSize = 65536);

// Writes exactly n bytes at offset (false with errno set).
bool writeAt(int fd, const void* bytes, size_t n, int64_t offset);

}  // namespace vokra
