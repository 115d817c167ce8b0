// Scratch files in memory through glibc's fopencookie.
#include "platform/MemoryFile.h"

#include <sys/types.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace vokra {

namespace {

struct Buffer {
  std::vector<char> bytes;
  size_t position = 0;
};

ssize_t readBuffer(void* cookie, char* out, size_t size) {
  Buffer& b = *static_cast<Buffer*>(cookie);
  // The position may lie beyond the end after a seek; without this test the unsigned subtraction
  // below would wrap to a huge count.
  if (b.position >= b.bytes.size()) return 0;
  const size_t n = std::min(size, b.bytes.size() - b.position);
  std::memcpy(out, b.bytes.data() + b.position, n);
  b.position += n;
  return ssize_t(n);
}

ssize_t writeBuffer(void* cookie, const char* in, size_t size) {
  Buffer& b = *static_cast<Buffer*>(cookie);
  try {
    // The buffer grows only when the write passes its end, and a gap left by a seek is filled with
    // zeros: 4 bytes held, position 6 and 3 bytes written give 9, with bytes 4 and 5 zero.
    if (b.bytes.size() < b.position + size) b.bytes.resize(b.position + size);
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return -1;
  }
  std::memcpy(b.bytes.data() + b.position, in, size);
  b.position += size;
  return ssize_t(size);
}

int seekBuffer(void* cookie, off64_t* offset, int whence) {
  Buffer& b = *static_cast<Buffer*>(cookie);
  off64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? off64_t(b.position)
                                                             : off64_t(b.bytes.size());
  const off64_t target = base + *offset;
  if (target < 0) {
    errno = EINVAL;
    return -1;
  }
  // Seeking allocates nothing; only a later write extends the buffer.
  b.position = size_t(target);
  *offset = target;
  return 0;
}

int closeBuffer(void* cookie) {
  delete static_cast<Buffer*>(cookie);
  return 0;
}

// Each thread has its own flag, starting false, so a thread started inside a scope is not itself
// within it.
thread_local bool scratchInMemory = false;

}  // namespace

std::FILE* openMemoryFile() {
  std::unique_ptr<Buffer> buffer(new (std::nothrow) Buffer);
  if (!buffer) {
    errno = ENOMEM;
    return nullptr;
  }
  cookie_io_functions_t io = {readBuffer, writeBuffer, seekBuffer, closeBuffer};
  std::FILE* f = fopencookie(buffer.get(), "w+b", io);
  // From here closeBuffer owns the buffer and frees it at fclose.
  if (f) buffer.release();
  return f;
}

// Saving the earlier value lets scopes nest: when an inner one ends, the flag returns to true for
// the outer. They must therefore end in reverse order, on the thread that made them.
ScratchInMemory::ScratchInMemory() : previous_(scratchInMemory) { scratchInMemory = true; }
ScratchInMemory::~ScratchInMemory() { scratchInMemory = previous_; }
bool ScratchInMemory::active() { return scratchInMemory; }

}  // namespace vokra
