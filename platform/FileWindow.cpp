// File windows and function-backed streams through glibc's fopencookie, and
// the byte source and sink on a FILE*.
#include "platform/FileWindow.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace vokra {

FileStreamSource::FileStreamSource(std::FILE* file, int64_t offset, std::string name,
                                   size_t blockSize)
    : ByteSource(std::move(name)), file_(file), offset_(offset), block_(blockSize) {}

bool FileStreamSource::refill() {
  // The position is set anew for each block, since other code may have moved the stream. With an
  // offset of 100 and blocks of 65536, the second block is read at 65636.
  if (fseeko(file_, off_t(offset_ + read_), SEEK_SET) != 0) readFailed(errno);
  const size_t n = std::fread(block_.data(), 1, block_.size(), file_);
  if (n == 0) {
    // fread returns 0 both at the end and on an error; only the stream's error flag tells them
    // apart.
    if (std::ferror(file_)) readFailed(errno);
    return false;
  }
  read_ += int64_t(n);
  setBlock(block_.data(), n);
  return true;
}

bool FileStreamSource::restart() {
  // Resetting the count is enough, because refill seeks before it reads.
  read_ = 0;
  return true;
}

FileStreamSink::FileStreamSink(std::FILE* file, int64_t offset, std::string name, size_t blockSize)
    : ByteSink(std::move(name)), file_(file), offset_(offset), block_(blockSize) {
  // The block is handed over at once, so the first bytes have room before makeRoom is ever called.
  setBlock(block_.data(), block_.size());
}

void FileStreamSink::makeRoom() {
  const size_t n = blockUsed();
  if (n > 0) {
    if (fseeko(file_, off_t(offset_ + written_), SEEK_SET) != 0) writeFailed(errno);
    if (std::fwrite(blockStart(), 1, n, file_) != n) writeFailed(errno);
    // The count advances only after the whole block was accepted, so it always marks where the
    // next block belongs. The bytes may still sit in the stream's own buffer until that is
    // flushed.
    written_ += int64_t(n);
  }
  setBlock(block_.data(), block_.size());
}

namespace {

struct Window {
  int fd;
  int64_t offset;
  int64_t length;
  int64_t position = 0;
};

ssize_t readWindow(void* cookie, char* buffer, size_t size) {
  Window& w = *static_cast<Window*>(cookie);
  int64_t left = w.length - w.position;
  // Seeking past the end is allowed, so `left` can be negative: length 10 and position 12 give -2,
  // which reads as the end.
  if (left <= 0) return 0;
  if (int64_t(size) > left) size = size_t(left);
  for (;;) {
    ssize_t n = w.fd < 0 ? 0 : pread(w.fd, buffer, size, off_t(w.offset + w.position));
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) w.position += n;
    return n;
  }
}

int seekWindow(void* cookie, off64_t* position, int whence) {
  Window& w = *static_cast<Window*>(cookie);
  // Positions are relative to the window, and SEEK_END counts from its length, not the file's: -4
  // in a window of 10 gives 6.
  int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? w.position : w.length;
  int64_t target = base + int64_t(*position);
  if (target < 0) {
    errno = EINVAL;
    return -1;
  }
  w.position = target;
  *position = off64_t(target);
  return 0;
}

int closeWindow(void* cookie) {
  delete static_cast<Window*>(cookie);
  return 0;
}

struct Writer {
  WriteFunction write;
};

ssize_t writeFunction(void* cookie, const char* bytes, size_t size) {
  Writer& w = *static_cast<Writer*>(cookie);
  // Cleared so that an errno left over from earlier work is not reported as the reason for this
  // failure.
  errno = 0;
  if (!w.write(reinterpret_cast<const uint8_t*>(bytes), size)) {
    if (errno == 0) errno = EIO;
    // fopencookie expects 0 from a failing write function, not a negative value.
    return 0;  // an error of the stream
  }
  return ssize_t(size);
}

int closeWriter(void* cookie) {
  delete static_cast<Writer*>(cookie);
  return 0;
}

}  // namespace

std::FILE* openFileWindow(int fd, int64_t offset, int64_t length) {
  auto window = std::make_unique<Window>(Window{fd, offset, length});
  cookie_io_functions_t io = {readWindow, nullptr, seekWindow, closeWindow};
  std::FILE* f = fopencookie(window.get(), "rb", io);
  // Once the stream exists, closeWindow deletes the window at fclose; until then the unique_ptr
  // frees it if opening fails.
  if (f) window.release();
  return f;
}

std::FILE* openWriteFunction(WriteFunction write, size_t bufferSize) {
  auto writer = std::make_unique<Writer>(Writer{std::move(write)});
  cookie_io_functions_t io = {nullptr, writeFunction, nullptr, closeWriter};
  std::FILE* f = fopencookie(writer.get(), "wb", io);
  if (!f) return nullptr;
  writer.release();
  // The buffer size has to be set before anything is written to the stream.
  std::setvbuf(f, nullptr, _IOFBF, bufferSize);
  return f;
}

bool writeAt(int fd, const void* bytes, size_t n, int64_t offset) {
  auto* p = static_cast<const char*>(bytes);
  while (n > 0) {
    ssize_t put = pwrite(fd, p, n, off_t(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      // A write of 0 bytes sets no errno, so one is supplied; retrying instead could loop forever.
      if (put == 0) errno = EIO;
      return false;
    }
    // After a partial write, pointer, count and offset move together: 3 of 10 bytes written leaves
    // 7 to go at offset + 3.
    p += put;
    n -= size_t(put);
    offset += put;
  }
  return true;
}

}  // namespace vokra
