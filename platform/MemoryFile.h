// Scratch files held in memory: a stream open for reading and writing whose
// bytes live in a growing buffer of its own, and a scope within which the
// calling thread's temporary files (createTemporaryFile) are such streams, so
// that work done for a caller in memory creates no file anywhere.
#pragma once

#include <cstdio>

namespace vokra {

// A new empty stream in memory, open for reading, writing and seeking, its
// buffer freed when it is closed.  Null with errno set on failure.
std::FILE* openMemoryFile();

// While one exists on a thread, that thread's temporary files are in memory.
class ScratchInMemory {
 public:
  ScratchInMemory();
  ~ScratchInMemory();
  ScratchInMemory(const ScratchInMemory&) = delete;
  ScratchInMemory& operator=(const ScratchInMemory&) = delete;
  // Whether the calling thread is within such a scope.
  static bool active();

 private:
  bool previous_;
};

}  // namespace vokra
